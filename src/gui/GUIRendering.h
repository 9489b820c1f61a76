// The render resources of GUI elements: the sprite quad every drawn element
// and tick mark is made of, and materials of the GUI programs.
//
// Ownership: the returned proxy owns its new sprite; programs stay the shader
// cache's, materials are shared by whoever holds them.
//
// Thread safety: the thread that owns the GL context (the sprite is uploaded).
#pragma once

#include "render/RenderProxy.h"

#include <memory>
#include <string>

namespace SB {
class Material;
}

// A proxy whose mesh is a new sprite from (-1, -1) to (1, 1), texture
// coordinates (0, 0) at its top-left corner, and no material.
SB::RenderProxy MakeGUISpriteProxy();

// A new material named `name` of a new definition of that name, drawing with
// the shader manager's program "<program>.vs" + "<program>.fs".
std::shared_ptr<SB::Material> MakeGUIMaterial(const std::string& program, const std::string& name);
