// UserCoordinateFrameTransformation: the placement transform of a project,
// kept as separate translation, rotation and uniform scale, optionally
// relative to a user coordinate frame (an origin and a rotation in the room).
// With the user frame in use the project stands at a fixed origin and is held
// with its lowest corner at or above the floor height.
//
// No matrix is cached: every getter recomputes from the fields, so readers
// always see the latest placement.
//
// Ownership: created and owned by its project; copyable (a copy has the same
// values). Thread safety: none; application thread only.
#pragma once

#include "volumerender/ITransformation.h"

class UserCoordinateFrameTransformation : public ITransformation {
public:
    // Height of the default placement's centre and the lowest height a
    // placement may reach with the user frame on.
    static constexpr float kDefaultHeight = 1.2f;
    static constexpr float kFloorHeight = 0.8f;

    UserCoordinateFrameTransformation() = default;
    UserCoordinateFrameTransformation(const UserCoordinateFrameTransformation& other) = default;
    UserCoordinateFrameTransformation& operator=(const UserCoordinateFrameTransformation& other) = default;
    ~UserCoordinateFrameTransformation() override = default;

    Box GetBox() const override { return m_box; }
    void SetBox(const Box& box) override { m_box = box; }
    void SetPosition(const glm::vec3& position) override;
    void SetRotation(const glm::mat4& rotation) override;
    void SetScale(float scale) override;
    void SetFrameOrigin(const glm::vec3& origin) override { m_frameOrigin = origin; }
    void SetFrameRotation(const glm::mat4& rotation) override { m_frameRotation = rotation; }
    void SetVoxelScale(const glm::vec3& voxelScale) override { m_voxelScale = voxelScale; }
    glm::vec3 GetVoxelScale() const override { return m_voxelScale; }
    glm::vec3 GetPosition() const override;
    glm::mat4 GetRotation() const override;
    float GetScale() const override { return m_scale.x; }
    glm::vec3 GetFrameOrigin() const override { return m_frameOrigin; }
    glm::mat4 GetFrameRotation() const override { return m_frameRotation; }
    void DrawBox(GeometryRenderer& renderer, const glm::ivec4& colour) const override;
    glm::mat4 GetTransform() const override;
    glm::mat4 GetCorrectedTransform() const override;
    void SetWorldTransform(const glm::mat4& matrix) override;
    void SetTransform(const glm::mat4& matrix) override;
    glm::mat4 GetInverseTransform() const override;
    glm::mat4 GetInverseCorrectedTransform() const override;
    glm::mat4 GetLocalTransform() const override;
    void ResetPlacement() override;
    Ray WorldRayToFrame(const Ray& ray) const override;
    glm::vec3 WorldToModel(const glm::vec3& point) const override;
    glm::vec3 ModelToWorld(const glm::vec3& point) const override;
    glm::vec3 WorldToFrame(const glm::vec3& point) const override;
    float WorldLengthToModel(float length) const override;
    float GetNormalizingScale() const override;
    void Rotate(const glm::mat4& rotation) override;
    bool SetUseUserFrame(bool useUserFrame) override;

    bool GetUseUserFrame() const { return m_useUserFrame; }
    // The stored parts, relative to the user frame.
    const glm::vec3& GetTranslation() const { return m_translation; }
    const glm::mat4& GetLocalRotation() const { return m_rotation; }

private:
    // Splits a matrix into translation, rotation and the mean uniform scale.
    void Decompose(const glm::mat4& matrix);
    // Maps world points into the user frame.
    glm::mat4 GetWorldToFrame() const;

    Box m_box{glm::vec3(-1.0f), glm::vec3(1.0f)};
    glm::vec3 m_voxelScale{1.0f};
    glm::vec3 m_translation{0.0f};
    glm::mat4 m_rotation{1.0f};
    glm::vec3 m_scale{1.0f};
    glm::vec3 m_frameOrigin{0.0f};
    glm::mat4 m_frameRotation{1.0f};
    bool m_useUserFrame = false;
};
