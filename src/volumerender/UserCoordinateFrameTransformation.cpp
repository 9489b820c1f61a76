/*
 * Composes a project's stored translation, rotation and scale into matrices from model to room,
 * and splits incoming matrices back into those parts. GetLocalTransform joins the parts,
 * GetTransform puts the frame origin in front while the user frame is on, and
 * GetCorrectedTransform adds the voxel scale. SetTransform and SetWorldTransform both store their
 * result through Decompose. ResetPlacement and the floor limit in SetTransform read m_box, so a
 * new box has to be set before them to count.
 */
#include "volumerender/UserCoordinateFrameTransformation.h"

#include "render/GeometryRenderer.h"
#include "foundation/Assert.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>

namespace {

glm::mat4 Translation(const glm::vec3& v)
{
    return glm::translate(glm::mat4(1.0f), v);
}

glm::mat4 Scaling(const glm::vec3& v)
{
    return glm::scale(glm::mat4(1.0f), v);
}

glm::vec3 MapPoint(const glm::mat4& m, const glm::vec3& p)
{
    // With w = 1 the translation applies; the result's w is dropped without a divide, which suits
    // affine matrices only.
    return glm::vec3(m * glm::vec4(p, 1.0f));
}

// Where the user frame puts a freshly placed project in the room.
constexpr glm::vec3 kUserFrameOrigin(0.0f, 0.3f, 1.3f);

} // namespace

void UserCoordinateFrameTransformation::SetPosition(const glm::vec3& position)
{
    m_translation = position - m_frameOrigin;
}

void UserCoordinateFrameTransformation::SetRotation(const glm::mat4& rotation)
{
    // Takes the frame's rotation off on the left, so that GetRotation, which multiplies it back
    // on, returns the rotation passed in.
    m_rotation = glm::inverse(m_frameRotation) * rotation;
}

void UserCoordinateFrameTransformation::SetScale(float scale)
{
    m_scale = glm::vec3(scale);
}

glm::vec3 UserCoordinateFrameTransformation::GetPosition() const
{
    return m_frameOrigin + m_translation;
}

glm::mat4 UserCoordinateFrameTransformation::GetRotation() const
{
    return m_frameRotation * m_rotation;
}

void UserCoordinateFrameTransformation::DrawBox(GeometryRenderer& renderer, const glm::ivec4& colour) const
{
    // A box this large fills the room and would only hide everything else.
    if (glm::length(m_box.max - m_box.min) * m_scale.x >= 100.0f)
        return;
    if (m_box.min == m_box.max)
        return;
    // The matrix only sizes the dashes here: the box itself goes out in its own coordinates with
    // an identity matrix. At a scale of 0.5 and a voxel scale of 1, a dash of 0.1 in the room
    // becomes 0.2 box units.
    const glm::mat4 model = GetCorrectedTransform();
    const bool valid = !std::isnan(model[0][0]) && !std::isnan(model[1][1]) && !std::isnan(model[2][2]);
    VXASSERT(valid, "GetCorrectedTransform returned NaNs");
    if (!valid)
        return;
    // Dashes a tenth of a world unit long, whatever the placement's scale.
    const float dashLength = glm::length(glm::inverse(model) * glm::vec4(0.1f, 0.0f, 0.0f, 0.0f));
    renderer.DrawWireBox(nullptr, m_box.min, m_box.max, glm::mat4(1.0f), dashLength, 0.005f, colour);
}

glm::mat4 UserCoordinateFrameTransformation::GetTransform() const
{
    const glm::mat4 frame = m_useUserFrame ? Translation(m_frameOrigin) : glm::mat4(1.0f);
    return frame * GetLocalTransform();
}

glm::mat4 UserCoordinateFrameTransformation::GetCorrectedTransform() const
{
    // The voxel scale stands rightmost, so it acts first, along the data's own axes, before the
    // rotation.
    return GetTransform() * Scaling(m_voxelScale);
}

void UserCoordinateFrameTransformation::SetWorldTransform(const glm::mat4& matrix)
{
    // Unlike SetTransform, this path takes a room matrix and applies no floor limit.
    Decompose(GetWorldToFrame() * matrix);
}

void UserCoordinateFrameTransformation::SetTransform(const glm::mat4& matrix)
{
    Decompose(matrix);
    if (!m_useUserFrame)
        return;
    const glm::mat4 transform = GetTransform();
    float lowest = INFINITY;
    for (int corner = 0; corner < 8; ++corner) {
        const glm::vec3 p((corner & 1) ? m_box.max.x : m_box.min.x, (corner & 2) ? m_box.max.y : m_box.min.y,
                          (corner & 4) ? m_box.max.z : m_box.min.z);
        lowest = std::min(lowest, MapPoint(transform, p).z);
    }
    // A lowest corner at 0.5 gives a lift of 0.3. GetTransform adds the frame as a pure
    // translation, so raising the local transform raises the corners by the same amount.
    const float lift = kFloorHeight - lowest;
    if (lift > 0.0f)
        Decompose(Translation(glm::vec3(0.0f, 0.0f, lift)) * GetLocalTransform());
}

glm::mat4 UserCoordinateFrameTransformation::GetInverseTransform() const
{
    return glm::inverse(GetTransform());
}

glm::mat4 UserCoordinateFrameTransformation::GetInverseCorrectedTransform() const
{
    return glm::inverse(GetCorrectedTransform());
}

glm::mat4 UserCoordinateFrameTransformation::GetLocalTransform() const
{
    return Translation(m_translation) * m_rotation * Scaling(m_scale);
}

void UserCoordinateFrameTransformation::ResetPlacement()
{
    const float f = GetNormalizingScale();
    if (m_useUserFrame) {
        // The model origin lands on kUserFrameOrigin. The default box of -1 to 1 gets f = 0.5 and
        // so reaches down to about 1.3 - 0.5 = 0.8, the floor height.
        m_translation = glm::vec3(0.0f);
    } else {
        // The box, scaled to a largest extent of 1, centred above the origin.
        const glm::vec3 centre = (m_box.min + m_box.max) * 0.5f;
        m_translation = glm::vec3(-centre.x * f, -centre.y * f, kDefaultHeight - centre.z * f);
    }
    m_rotation = glm::mat4(1.0f);
    m_scale = glm::vec3(f);
    SetFrameOrigin(m_useUserFrame ? kUserFrameOrigin : glm::vec3(0.0f));
}

ITransformation::Ray UserCoordinateFrameTransformation::WorldRayToFrame(const Ray& ray) const
{
    const glm::mat4 toFrame = GetWorldToFrame();
    Ray result;
    result.point = glm::vec3(toFrame * glm::vec4(ray.point, 1.0f));
    // With w = 0 the frame's origin does not shift the direction.
    result.direction = glm::vec3(toFrame * glm::vec4(ray.direction, 0.0f));
    return result;
}

glm::vec3 UserCoordinateFrameTransformation::WorldToModel(const glm::vec3& point) const
{
    return MapPoint(GetInverseCorrectedTransform(), point);
}

glm::vec3 UserCoordinateFrameTransformation::ModelToWorld(const glm::vec3& point) const
{
    return MapPoint(GetCorrectedTransform(), point);
}

glm::vec3 UserCoordinateFrameTransformation::WorldToFrame(const glm::vec3& point) const
{
    return MapPoint(GetWorldToFrame(), point);
}

float UserCoordinateFrameTransformation::WorldLengthToModel(float length) const
{
    // Column 0 of the inverse is one room unit along x in model units, so with unequal voxel
    // scales the result holds for lengths along that axis.
    return length * glm::length(GetInverseCorrectedTransform()[0]);
}

float UserCoordinateFrameTransformation::GetNormalizingScale() const
{
    const glm::vec3 extent = m_box.max - m_box.min;
    const float scale = 1.0f / std::max(extent.x, std::max(extent.y, extent.z));
    // A box without extent divides by zero; the fixed scale keeps infinity out of the placement.
    return std::isinf(scale) ? 0.01f : scale;
}

void UserCoordinateFrameTransformation::Rotate(const glm::mat4& rotation)
{
    // Multiplied on the right, so the new rotation acts in the project's own axes, before the
    // stored one.
    m_rotation = m_rotation * rotation;
}

bool UserCoordinateFrameTransformation::SetUseUserFrame(bool useUserFrame)
{
    if (useUserFrame == m_useUserFrame)
        return false;
    m_useUserFrame = useUserFrame;
    // A real switch discards the current placement and frame origin; the return value tells the
    // caller that this happened.
    ResetPlacement();
    return true;
}

void UserCoordinateFrameTransformation::Decompose(const glm::mat4& matrix)
{
    // The mean of the row lengths of the 3 x 3 part: a non-uniform scale is
    // kept as its mean.
    float s = 0.0f;
    for (int row = 0; row < 3; ++row)
        s += glm::length(glm::vec3(matrix[0][row], matrix[1][row], matrix[2][row]));
    s /= 3.0f;
    // A matrix without a usable scale would leave a non-finite rotation that
    // poisons every later transform; the placement stays as it was instead.
    const bool usable = s > 0.0f && std::isfinite(s);
    VXASSERT(usable, "UserCoordinateFrameTransformation::Decompose: matrix without a usable scale (%g)",
             static_cast<double>(s));
    if (!usable)
        return;
    // The fields are written only after the scale check, so a rejected matrix leaves them
    // untouched.
    m_translation = glm::vec3(matrix[3]);
    m_scale = glm::vec3(s);
    m_rotation = glm::mat4(1.0f);
    // The whole 3 x 3 part is divided by the mean, so rotation times scale gives the input back. A
    // diagonal of 1, 2, 3 has s = 2 and leaves 0.5, 1, 1.5 in m_rotation.
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            m_rotation[column][row] = matrix[column][row] / s;
}

glm::mat4 UserCoordinateFrameTransformation::GetWorldToFrame() const
{
    // The inverse subtracts the origin first and then undoes the frame's rotation, whether or not
    // m_useUserFrame is set.
    return glm::inverse(Translation(m_frameOrigin) * m_frameRotation);
}
