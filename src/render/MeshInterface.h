// SB::IMesh: the drawing interface of a piece of GPU geometry, as a render
// proxy holds and drives it. SB::Mesh (an instanced triangle mesh) and
// SB::Sprite (a textured rectangle) implement it, so a proxy drives both the
// same way; operations that make no sense for a sprite do nothing there.
//
// Ownership: a mesh or sprite is always held by a shared pointer created
// from its concrete type, whose own destructor runs; the interface cannot be
// deleted through.
//
// Thread safety: none; used on the thread that owns the GL context.
#pragma once

namespace SB {

class CollisionModel;
class Shader;

class IMesh {
public:
    // Draws with `shader`, which the caller has made current.
    virtual void Draw(const Shader& shader) = 0;
    // A caller-owned array of instance-count column-major 4x4 float matrices
    // (64 bytes each); it must live until UploadInstanceMatrices.
    virtual void SetInstanceMatrices(const float* matrices) = 0;
    // A caller-owned array of instance-count RGBA float colours (16 bytes each).
    virtual void SetInstanceColors(const float* colors) = 0;
    virtual void SetInstanceCount(int count) = 0;
    // Creates the GL objects and uploads the raw arrays; with freeRawData the
    // raw arrays are dropped afterwards. meshFlag is handed along by the scene
    // graph and has no effect here.
    virtual void Upload(bool freeRawData, bool meshFlag) = 0;
    virtual void UploadInstanceMatrices() = 0;
    virtual void UploadInstanceColors() = 0;
    // The owned collision model, or null.
    virtual CollisionModel* GetCollisionModel() = 0;
    // True for an SB::Mesh, false for an SB::Sprite.
    virtual bool IsMesh() const = 0;

protected:
    ~IMesh() = default;
};

} // namespace SB
