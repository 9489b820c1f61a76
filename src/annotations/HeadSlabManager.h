// HeadSlabManager: the head-slab state of a project.
// This is the least the projects need until the annotation tools are built;
// it is to be replaced, not wrapped, when they are.
//
// Ownership: the project holds it through a shared pointer.
//
// Thread safety: application thread only.
#pragma once

class HeadSlabManager {};
