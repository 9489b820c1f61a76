// OctreeDriver: the results of the histogram pass. The weighted counts
// become, by the request's mode, the displayed histogram with the average
// intensity of each channel, new window sliders (automatic window), new
// threshold sliders (automatic threshold), or the list of intensities
// present for meshing by intensity.
#include "volumerender/OctreeDriver.h"

#include "volumerender/RenderSchemes.h"
#include "volumerender/StatisticsResults.h"
#include "volumerender/VolumeRenderHost.h"

#include <json/json.h>

#include <algorithm>
#include <array>

namespace {

// Values of m_statsMode. ReadHistogram handles one mode per call and always leaves kHistogramMode
// behind once it has counts to read.
constexpr int32_t kHistogramMode = 0;
constexpr int32_t kAutoWindowMode = 1;
constexpr int32_t kAutoThresholdMode = 2;
constexpr int32_t kMeshByIntensityMode = 3;
constexpr int kNarrationPlaying = 2;
constexpr int kDisplayBins = 256;

} // namespace

// The buffer holds one counter per block, channel and bin, followed by one extra word per block.
// With 3 blocks, 2 channels and 256 bins that is 1536 counters and 3 words, so block b's extra
// word sits at 1536 + b.
void OctreeDriver::ReadHistogram()
{
    // Meshing needs a bin for each 16-bit intensity; the other modes work on 256 bins.
    const uint64_t resolution = m_statsMode == kMeshByIntensityMode ? 65536 : kDisplayBins;
    // Each bin is a glm::vec4, so at most four channels fit.
    const uint64_t channels = static_cast<uint64_t>(std::clamp(static_cast<int>(m_project.GetChannelCount()), 1, 4));
    const uint64_t blocks = m_drawList.size();
    const uint64_t total = blocks * channels * resolution;
    if (total == 0) {
        // Nothing was drawn: every result stays and the request waits.
        m_statsBuffer.Release();
        m_maskBlockScales.reset();
        return;
    }
    m_statsReadback.resize(static_cast<size_t>(total + blocks));
    m_statsBuffer.Read(m_statsReadback.data(), total + blocks);
    m_statsBuffer.Release();

    m_histogram.assign(static_cast<size_t>(resolution), glm::vec4(0.0f));
    double statsValue = 0.0;
    for (uint64_t b = 0; b < blocks; ++b)
        statsValue += static_cast<double>(m_statsReadback[total + b]) * m_maskBlockScales[b];
    std::array<double, 4> totals{0.0, 0.0, 0.0, 0.0};
    const uint64_t perBlock = channels * resolution;
    // The word index encodes block, channel and bin. With 2 channels of 256 bins, perBlock is 512
    // and word 1300 falls in block 2, with remainder 276, hence channel 1, bin 20.
    for (uint64_t w = 0; w < total; ++w) {
        const uint32_t count = m_statsReadback[w];
        if (count == 0)
            continue;
        const uint64_t b = w / perBlock;
        const int c = static_cast<int>((w % perBlock) / resolution);
        const double value = static_cast<double>(count) * m_maskBlockScales[b];
        m_histogram[w % resolution][c] += static_cast<float>(value);
        totals[static_cast<size_t>(c)] += value;
    }
    // The scaled per-block sum becomes a ratio to channel 0's weighted count; with no such count
    // it stays undivided.
    if (totals[0] != 0.0)
        statsValue /= totals[0];
    m_statsValue = static_cast<float>(statsValue);
    m_statsReadback.clear();
    m_maskBlockScales.reset();

    IVolumeRenderProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    if (m_statsMode == kMeshByIntensityMode) {
        m_segmentIDs.clear();
        // Bin 0 is skipped and only channel 0 is looked at. The list comes out ascending without
        // duplicates, and the largest index, 65535, still fits the cast.
        for (uint64_t r = 1; r < resolution; ++r)
            if (m_histogram[r].x > 0.0f)
                m_segmentIDs.push_back(static_cast<uint16_t>(r));
        // The request is closed and the list marked ready before the project is called, so that
        // CreateMeshByIntensity already finds this state.
        m_statsMode = kHistogramMode;
        m_statsReady = false;
        m_statsRequested = false;
        m_segmentIDsReady = true;
        if (project)
            project->CreateMeshByIntensity();
        return;
    }

    // Counts become fractions of their channel, bin 0 included in the total. A channel without
    // counts keeps its zeros.
    for (uint64_t c = 0; c < channels; ++c) {
        if (totals[c] == 0.0)
            continue;
        for (int r = 0; r < kDisplayBins; ++r)
            m_histogram[static_cast<size_t>(r)][static_cast<int>(c)] /= static_cast<float>(totals[c]);
    }
    // The mask statistics are taken from the fractions, before the display
    // scale below.
    std::vector<glm::vec4> fractions = m_histogram;

    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (m_statsMode == kAutoWindowMode || m_statsMode == kAutoThresholdMode) {
        // Channels beyond the count keep these values in the vectors handed to the sliders.
        glm::vec4 low(-4.0f), high(0.0f);
        for (uint64_t c = 0; c < channels; ++c) {
            const int channel = static_cast<int>(c);
            if (m_statsMode == kAutoWindowMode) {
                const glm::ivec2 bins = StatisticsResults::AutomaticWindowBins(m_histogram, channel, m_autoWindowFractions);
                low[channel] = StatisticsResults::SliderValueOfBin(bins.x);
                high[channel] = StatisticsResults::SliderValueOfBin(bins.y);
            } else {
                int bin = 0;
                // A fraction of exactly 1 in bin 0 means the channel holds nothing else, so there
                // is nothing to separate and the threshold stays at bin 0.
                if (m_histogram[0][channel] != 1.0f) {
                    std::vector<double> counts;
                    counts.reserve(kDisplayBins - 1);
                    for (int r = 1; r < kDisplayBins; ++r)
                        counts.push_back(m_histogram[static_cast<size_t>(r)][channel]);
                    bin = StatisticsResults::AutoThresholdBin(counts);
                }
                low[channel] = StatisticsResults::SliderValueOfBin(bin);
            }
        }
        if (render) {
            if (m_statsMode == kAutoWindowMode) {
                StatisticsResults::SetWindowSliders(*render, static_cast<int>(channels), low, high);
            } else {
                // One threshold can't serve several channels: it is then set to -4 and 0, and the
                // channels' own values go to the RGBA sliders.
                StatisticsResults::SetVec2Slider(*render, "Threshold",
                                                 channels == 1 ? glm::vec2(low.x, 0.0f) : glm::vec2(-4.0f, 0.0f));
                if (render->IsOptionEnabled("COLORRGB")) {
                    StatisticsResults::SetVec4Slider(*render, "RGBA Threshold Low", low);
                    StatisticsResults::SetVec4Slider(*render, "RGBA Threshold High", glm::vec4(0.0f));
                }
            }
        }
        // The request stays: the next frame measures the plain histogram of
        // the new settings.
        m_statsMode = kHistogramMode;
        m_statsReady = false;
        if (m_core) {
            m_core->RebuildTopStateShaderSliders();
            // While a narration plays, the sliders are rebuilt but no uniforms are sent out.
            if (render && m_core->GetNarrationPlayerState() != kNarrationPlaying) {
                Json::StreamWriterBuilder writer;
                writer["indentation"] = "";
                const std::string document = Json::writeString(writer, render->Serialize());
                if (project && project->GetIsAttached())
                    m_core->UpdateAttachedShaderUniforms(document);
                else
                    m_core->UpdateShaderUniforms(document);
            }
        }
    } else {
        // Bin 0 adds nothing to the sum but counts in the fractions: half the weight in bin 0 and
        // half in bin 100 average 50. An absent channel is marked with -1.
        for (int c = 0; c < 4; ++c) {
            float average = 0.0f;
            for (int r = 1; r < kDisplayBins; ++r)
                average += static_cast<float>(r) * m_histogram[static_cast<size_t>(r)][c];
            m_averageIntensity[c] = static_cast<uint64_t>(c) < channels ? average : -1.0f;
        }
        // This must follow the averages, which need plain fractions.
        for (glm::vec4& bin : m_histogram)
            for (int c = 0; c < 4; ++c)
                bin[c] = StatisticsResults::DisplayedHistogramValue(bin[c]);
        m_statsReady = true;
        m_statsRequested = false;
    }

    // Meshing has returned before this point, so a pending option outlasts it. Otherwise the flag
    // is cleared even without a project to take the fractions.
    if (m_statsOption) {
        if (project)
            project->UpdateMaskMVD(m_maskID, fractions);
        m_statsOption = false;
    }
}
