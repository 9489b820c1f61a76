// ITransformation: the placement of a project in the shared world: where its
// data box stands, how it is turned and how large it is shown, plus the
// fixed correction from data units to voxel proportions. Tools move projects
// through it; the octree driver reads the data box and the model matrix from
// it every frame; annotation managers convert points with it.
//
// Box is the data box of a placement, in model space (data units); the
// octree driver splits its blocks' boxes in the same space.
//
// Ownership: the project owns its transformation; everyone else holds a
// plain pointer. The frame operations have neutral bodies here (no user
// frame); everything else is implemented by UserCoordinateFrameTransformation.
//
// Thread safety: none; used on the application thread only.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

class GeometryRenderer;

// An axis-aligned box: six floats, the minimum corner then the maximum one.
struct Box {
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
};
static_assert(sizeof(Box) == 6 * sizeof(float), "a box is six packed floats");

// A point of a box normalised to `data`: (p - data.min) / (data.max -
// data.min) per axis; an axis along which the data box is flat maps to 0.
inline glm::vec3 NormalisedInBox(const glm::vec3& p, const Box& data)
{
    const glm::vec3 extent = data.max - data.min;
    glm::vec3 result(0.0f);
    for (int axis = 0; axis < 3; ++axis)
        result[axis] = extent[axis] != 0.0f ? (p[axis] - data.min[axis]) / extent[axis] : 0.0f;
    return result;
}

class ITransformation {
public:
    // A ray as a point and a direction.
    struct Ray {
        glm::vec3 point{0.0f};
        glm::vec3 direction{0.0f};
    };

    virtual ~ITransformation();

    virtual Box GetBox() const = 0;
    virtual void SetBox(const Box& box) = 0;
    // World position, world rotation and uniform scale of the placement.
    virtual void SetPosition(const glm::vec3& position) = 0;
    virtual void SetRotation(const glm::mat4& rotation) = 0;
    virtual void SetScale(float scale) = 0;
    // The user coordinate frame; without one these do nothing.
    virtual void SetFrameOrigin(const glm::vec3& origin);
    virtual void SetFrameRotation(const glm::mat4& rotation);
    virtual void SetVoxelScale(const glm::vec3& voxelScale) = 0;
    virtual glm::vec3 GetVoxelScale() const = 0;
    virtual glm::vec3 GetPosition() const = 0;
    virtual glm::mat4 GetRotation() const = 0;
    virtual float GetScale() const = 0;
    // (0, 0, 0) and the identity without a user frame.
    virtual glm::vec3 GetFrameOrigin() const;
    virtual glm::mat4 GetFrameRotation() const;
    // The data box as a wire box into `renderer` (not shared with other users).
    virtual void DrawBox(GeometryRenderer& renderer, const glm::ivec4& colour) const = 0;
    // Placement without the voxel-scale correction.
    virtual glm::mat4 GetTransform() const = 0;
    // The model matrix: data units to world.
    virtual glm::mat4 GetCorrectedTransform() const = 0;
    // Decomposes a world matrix taken relative to the user frame.
    virtual void SetWorldTransform(const glm::mat4& matrix) = 0;
    // Decomposes a matrix, then keeps the box above the floor when the user
    // frame is in use.
    virtual void SetTransform(const glm::mat4& matrix) = 0;
    virtual glm::mat4 GetInverseTransform() const = 0;
    virtual glm::mat4 GetInverseCorrectedTransform() const = 0;
    // The placement relative to the user frame.
    virtual glm::mat4 GetLocalTransform() const = 0;
    // The box scaled to a largest extent of 1 at the default place.
    virtual void ResetPlacement() = 0;
    virtual Ray WorldRayToFrame(const Ray& ray) const = 0;
    // A world ray in model space: the point moved by the inverse model
    // matrix, the direction turned and scaled by it (not normalised).
    Ray WorldToProjectRay(const glm::vec3& point, const glm::vec3& direction) const;
    virtual glm::vec3 WorldToModel(const glm::vec3& point) const = 0;
    virtual glm::vec3 ModelToWorld(const glm::vec3& point) const = 0;
    // The point itself without a user frame.
    virtual glm::vec3 WorldToFrame(const glm::vec3& point) const;
    virtual float WorldLengthToModel(float length) const = 0;
    // 1 / the largest extent of the box; 0.01 for a box without extent.
    virtual float GetNormalizingScale() const = 0;
    // Turns the placement by `rotation` in its own frame.
    virtual void Rotate(const glm::mat4& rotation) = 0;
    // Returns whether the value changed; a change resets the placement.
    virtual bool SetUseUserFrame(bool useUserFrame) = 0;

protected:
    ITransformation() = default;
    ITransformation(const ITransformation&) = default;
    ITransformation& operator=(const ITransformation&) = default;
};
