// Histogram: a GUI element that hands a histogram to its program, which
// draws it (the shipped "GUIHistogram" program draws bars of up to 256
// bins). Its owner computes the bins, normalised as the program expects,
// and sets them whenever they change; right before each draw the element
// uploads the bins (one vec4 array upload to "u_histogram[0]"), the colour
// matrix ("u_colorMatrix") and the x thresholds ("u_xThresholds") to the
// program of its material, each only where the program has it. It reacts to
// no input.
//
// A clone is a plain GUIElement: it uploads nothing of its own.
//
// Ownership: those of GUIElement. Thread safety: application thread only;
// Draw needs the GL context.
#pragma once

#include "gui/GUIElement.h"

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <vector>

class Histogram : public GUIElement {
public:
    // Bins a histogram shows before its owner sets any.
    static constexpr size_t kDefaultBinCount = 256;

    Histogram() = default;

    void Draw(const glm::mat4& viewProjection, bool recurse) override;

    // Any number of bins; a program reads as many as its array holds.
    void SetHistogram(std::vector<glm::vec4> bins) { m_bins = std::move(bins); }
    const std::vector<glm::vec4>& GetHistogram() const { return m_bins; }
    void SetColorMatrix(const glm::mat4& matrix) { m_colorMatrix = matrix; }
    const glm::mat4& GetColorMatrix() const { return m_colorMatrix; }
    void SetThresholds(const glm::vec2& thresholds) { m_thresholds = thresholds; }
    const glm::vec2& GetThresholds() const { return m_thresholds; }

private:
    std::vector<glm::vec4> m_bins = std::vector<glm::vec4>(kDefaultBinCount, glm::vec4(0.0f));
    glm::mat4 m_colorMatrix{1.0f};
    glm::vec2 m_thresholds{0.0f, 1.0f};
};
