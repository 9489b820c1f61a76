// CutPlaneToolScene: the scene of the cut plane tool. It draws the
// controller as DefaultToolScene does, runs the touchpad wheel of 25
// wrapping items (no inertia) whose steps the logic turns into slab widths,
// and renders the raw-data patch: a square of the volume around the cut
// plane, rendered off-screen into a 512 x 512 picture and shown as a data
// slice of the current project.
//
// The wheel turns only with slab clipping on for the hand of the touching
// controller; then the scene consumes every touch of that hand, otherwise it
// passes touches on (to the radial menu).
//
// Ownership: owned by its tool; the project and its renderers are looked up
// on each use. Thread safety: application thread; DrawPatch with the GL
// context current (the picture's framebuffer is made at its first use, as
// the tool list is read before any context exists).
#pragma once

#include "tools/DefaultToolScene.h"
#include "tools/components/ScrollWheel.h"

#include "render/FBO.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

class CutPlaneToolScene : public DefaultToolScene {
public:
    static constexpr int kWheelItems = 25;
    static constexpr int kPatchSize = 512;

    explicit CutPlaneToolScene(Tool* tool);

    // DefaultToolScene::Init, then the wheel of 25 items without inertia.
    void Init(const pugi::xml_node& element) override;
    bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // One step of the wheel; the item before it becomes the previous one.
    void Update(float seconds) override;

    int GetCurrentItem() const { return m_currentItem; }
    int GetPreviousItem() const { return m_previousItem; }
    const ScrollWheel& GetWheel() const { return m_wheel; }

    // Renders the patch of edge `size` around `centre` in the plane of
    // `orientation`'s first and third axes (model space of the current
    // project) into the picture, and shows the picture as a data slice of
    // the project. The caller's framebuffer bindings are kept.
    void DrawPatch(const glm::vec3& centre, const glm::mat4& orientation, float size);
    // The picture; not created before the first DrawPatch.
    const SB::FBO& GetPatchFramebuffer() const { return m_patchFramebuffer; }

    // The view matrix that maps the patch (world corners of the model-space
    // square of edge `size` around `centre`, placed by `modelToWorld`) onto
    // the clip square, keeping 1 % of the edge on either side of the plane.
    static glm::mat4 PatchView(const glm::mat4& modelToWorld, const glm::vec3& centre, const glm::mat4& orientation,
                               float size);

private:
    bool SlabClipping(const ControllerPtr& controller) const;

    ScrollWheel m_wheel{};
    int m_currentItem = 0;
    int m_previousItem = 0;
    SB::FBO m_patchFramebuffer;
};
