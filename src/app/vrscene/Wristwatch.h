// Wristwatch: the clock worn on the left hand controller in VR. It shows the
// local time as hours and minutes on the four seven-segment digit faces of
// its model ("segDisplay_0" to "segDisplay_3", tens of the hour first); a
// face shows a digit by taking that digit's texture as the first texture of
// its proxy's material. The tool chain places it every frame, the
// application updates its digits and draws it with the tool scenes, and the
// VR selector fits its offset to the head set's controllers.
//
// Ownership: the application core owns the one wristwatch; the watch owns
// its model and shares the digit textures with the texture manager.
//
// Thread safety: application thread only (GL context for Init and Draw).
#pragma once

#include "render/RenderQueue.h"
#include "render/SceneNode.h"
#include "render/Texture.h"

#include <glm/mat4x4.hpp>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class Core;

class Wristwatch {
public:
    // Hour (0-23) and minute (0-59) of the local time.
    using Clock = std::function<std::pair<int, int>()>;

    explicit Wristwatch(Core* core = nullptr);
    ~Wristwatch();
    Wristwatch(const Wristwatch&) = delete;
    Wristwatch& operator=(const Wristwatch&) = delete;

    // Loads "7_segment_0.pvr" to "7_segment_9.pvr" (sRGB) and the model
    // "models/Wristwatch/Wristwatch.bdae" with the core's material factory.
    // Missing files are logged; the watch then shows what it has.
    void Init();
    // Puts the time on the digit faces, replacing a face's texture only
    // when its digit changes.
    void Update();
    // The model's root becomes `pose` times the controller offset.
    void SetTransform(const glm::mat4& pose);
    const glm::mat4& GetTransform() const { return m_transform; }
    // The offset from the controller for a head-set vendor (0 HTC, 1 Oculus;
    // any other none).
    void SetControllerOffset(int vendor);
    const glm::mat4& GetControllerOffset() const { return m_offset; }
    // Draws the model with the application camera.
    void Draw();

    // Tests put the watch on a clock of their own; the default reads the
    // local time.
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    SB::SceneNode* GetModel() const { return m_model.get(); }
    const std::shared_ptr<SB::Texture>& GetDigitTexture(int digit) const;

private:
    void ShowDigit(int face, int digit);

    Core* m_core;
    std::unique_ptr<SB::SceneNode> m_model;
    std::unique_ptr<SB::RenderQueue> m_queue;
    std::vector<std::shared_ptr<SB::Texture>> m_digits;
    glm::mat4 m_offset{1.0f};
    glm::mat4 m_transform{1.0f};
    int m_hour = 0;
    int m_minute = 0;
    Clock m_clock;
};
