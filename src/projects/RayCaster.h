// RayCaster: the measuring object of a project, which casts rays through a
// box of the volume to find the surfaces of a layer of sample material.
// Only its construction and per-frame step are declared so far; the data
// model, the measurements and the drawing come with the ray caster's own
// work, which fills these bodies.
//
// Ownership: the project holds it through a shared pointer.
//
// Thread safety: application thread only.
#pragma once

class IProjectCore;

class RayCaster {
public:
    explicit RayCaster(IProjectCore* core);
    ~RayCaster();

    // The per-frame step: does nothing yet.
    void Update(float dt);

private:
    IProjectCore* m_core;
};
