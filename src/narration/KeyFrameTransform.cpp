/*
 * Converts poses between matrices and the key-frame record, blends two records, and streams them
 * in their stored order. The same transfer functions serve reading and writing, so the order of
 * their calls is the file format.
 */
#include "narration/KeyFrameTransform.h"

#include <glm/gtc/matrix_transform.hpp>

namespace {

void TransferQuat(SB::SerialisationStream& stream, glm::quat& q)
{
    SB::TransferField(stream, q.x);
    SB::TransferField(stream, q.y);
    SB::TransferField(stream, q.z);
    SB::TransferField(stream, q.w);
}

void TransferVec3(SB::SerialisationStream& stream, glm::vec3& v)
{
    SB::TransferField(stream, v.x);
    SB::TransferField(stream, v.y);
    SB::TransferField(stream, v.z);
}

} // namespace

KeyFrameTransform KeyFrameTransform::Decompose(const glm::mat4& matrix)
{
    KeyFrameTransform record;
    record.position = glm::vec3(matrix[3]);
    // Only the first column is measured, so the scale is taken to be uniform: columns of length 2
    // give scale 2 and a rotation of unit columns. A zero scale skips the division, which would
    // give NaNs.
    record.scale = glm::length(matrix[0]);
    glm::mat3 rotation(matrix);
    if (record.scale != 0.0f)
        rotation /= record.scale;
    record.rotation = glm::quat_cast(rotation);
    return record;
}

glm::mat4 KeyFrameTransform::Compose(bool withScale) const
{
    glm::mat4 matrix = glm::translate(glm::mat4(1.0f), position) * glm::mat4_cast(rotation);
    // glm::scale multiplies on the right, so points are scaled before they are rotated and moved:
    // with position (1, 0, 0), no rotation and scale 2, the point (1, 0, 0) lands on (3, 0, 0).
    if (withScale)
        matrix = glm::scale(matrix, glm::vec3(scale));
    return matrix;
}

void SerialiseFields(SB::SerialisationStream& stream, KeyFrameTransform& value)
{
    TransferVec3(stream, value.position);
    TransferQuat(stream, value.rotation);
    SB::TransferField(stream, value.scale);
    TransferVec3(stream, value.secondPosition);
    TransferQuat(stream, value.secondRotation);
    SB::TransferField(stream, value.secondScale);
}

// `s` is not clamped here; 0 gives `from` and 1 gives `to`. Scales 1 and 3 at 0.25 blend to 1.5.
KeyFrameTransform InterpolateKeyFrameTransform(const KeyFrameTransform& from, const KeyFrameTransform& to, float s)
{
    KeyFrameTransform blend;
    blend.position = from.position + (to.position - from.position) * s;
    blend.rotation = glm::slerp(from.rotation, to.rotation, s);
    blend.scale = s * to.scale + (1.0f - s) * from.scale;
    blend.secondPosition = from.secondPosition + (to.secondPosition - from.secondPosition) * s;
    blend.secondRotation = glm::slerp(from.secondRotation, to.secondRotation, s);
    blend.secondScale = s * to.secondScale + (1.0f - s) * from.secondScale;
    return blend;
}

void SerialiseFields(SB::SerialisationStream& stream, CameraKeyFrame& frame)
{
    SerialiseFields(stream, frame.value);
    SB::TransferField(stream, frame.hold);
}
