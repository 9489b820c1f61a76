// Tablet: the hand-held menu panel of the VR interface. For now only what the
// volume renderer and the projects ask of it: whether it is shown and on
// which page (what SetShown and SetCurrentPage stored, until the tablet
// itself is built) and a record of the statistics shown.
//
// Ownership: one per application, owned by Core.
//
// Thread safety: application thread only.
#pragma once

#include "app/VirtualDisplay.h"

#include "volumerender/VolumeRenderHost.h"

#include <string>
#include <vector>

class Tablet : public ITablet {
public:
    bool IsShown() override { return m_shown; }
    void SetShown(bool shown) { m_shown = shown; }
    int GetCurrentPage() override { return m_page; }
    void SetCurrentPage(int page) { m_page = page; }

    // --- Statistics shown (stand-in: the calls in order and the last values) ---
    void ShowHistogram(const std::vector<glm::vec4>& histogram, const glm::mat4& colorMatrix) override
    {
        m_calls.emplace_back("ShowHistogram");
        m_histogram = histogram;
        m_colorMatrix = colorMatrix;
    }
    void ShowAverageIntensity(const glm::vec4& averages, const glm::mat4& colorMatrix) override
    {
        m_calls.emplace_back("ShowAverageIntensity");
        m_averageIntensity = averages;
        m_colorMatrix = colorMatrix;
    }
    void ShowPorosity(float value) override
    {
        m_calls.emplace_back("ShowPorosity");
        m_porosity = value;
    }
    void ShowColocalisation(const glm::vec2& fractions) override
    {
        m_calls.emplace_back("ShowColocalisation");
        m_colocalisation = fractions;
    }
    // --- Pointer (stand-in: every controller meets the hit the test set;
    // nothing is hit until then, and the cursor calls are recorded) ---
    MenuViewIntersection IntersectController(const std::shared_ptr<VRController>& controller)
    {
        (void)controller;
        return m_controllerHit;
    }
    void SetControllerHit(const MenuViewIntersection& hit) { m_controllerHit = hit; }
    void CursorDown(const MenuViewIntersection& hit) { RecordCursor("CursorDown", hit); }
    void CursorMove(const MenuViewIntersection& hit) { RecordCursor("CursorMove", hit); }
    void CursorUp(const MenuViewIntersection& hit) { RecordCursor("CursorUp", hit); }
    const MenuViewIntersection& GetLastCursorHit() const { return m_lastCursorHit; }

    const std::vector<std::string>& GetCalls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }

    std::vector<glm::vec4> m_histogram;
    glm::mat4 m_colorMatrix{1.0f};
    glm::vec4 m_averageIntensity{0.0f};
    float m_porosity = 0.0f;
    glm::vec2 m_colocalisation{0.0f};

private:
    void RecordCursor(const char* call, const MenuViewIntersection& hit)
    {
        m_calls.emplace_back(call);
        m_lastCursorHit = hit;
    }

    MenuViewIntersection m_controllerHit;
    MenuViewIntersection m_lastCursorHit;
    bool m_shown = false;
    int m_page = kHistogramPage;
    std::vector<std::string> m_calls;
};
