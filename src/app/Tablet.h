// Tablet: the hand-held menu panel of the VR interface. For now only what the
// volume renderer and the projects ask of it: whether it is shown and on
// which page (what SetShown and SetCurrentPage stored, until the tablet
// itself is built) and a record of the statistics shown.
//
// Ownership: one per application, owned by Core.
//
// Thread safety: application thread only.
#pragma once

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
    const std::vector<std::string>& GetCalls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }

    std::vector<glm::vec4> m_histogram;
    glm::mat4 m_colorMatrix{1.0f};
    glm::vec4 m_averageIntensity{0.0f};
    float m_porosity = 0.0f;
    glm::vec2 m_colocalisation{0.0f};

private:
    bool m_shown = false;
    int m_page = kHistogramPage;
    std::vector<std::string> m_calls;
};
