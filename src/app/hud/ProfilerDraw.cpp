/*
 * Turns one snapshot of the profiler's records and one set of figures into Dear ImGui windows,
 * rebuilt on every call of Draw. Two things last between frames, the graphs' sample history and
 * the log's text filter, and both live in Impl; the rest is read from the arguments. The layout of
 * thread buttons, their colours and the sampling come from ProfilerPanels, so the code here mainly
 * issues drawing calls. ApplyTheme is separate and changes only the current context's style.
 */
#include "app/hud/ProfilerDraw.h"

#include "foundation/ProfilerLog.h"

#include <imgui.h>

#include <string>

namespace {

using ProfilerPanels::GraphHistory;

void DrawStats(const ProfilerPanels::Figures& figures)
{
    // Begin returns false for a collapsed or fully clipped window, but Dear ImGui still wants the
    // matching End, which is why End stands outside the test.
    if (ImGui::Begin("Stats")) {
        // Labels in one column, values in the next.
        constexpr float kValueColumn = 260.0f;
        // Leaves the cursor on the label's line at the value column, so the Text call that follows
        // each use lands beside the label.
        auto line = [](const char* label) {
            ImGui::TextUnformatted(label);
            ImGui::SameLine(kValueColumn);
        };
        line("Drawcall count");
        ImGui::Text("%d", figures.drawCalls);
        line("Triangles");
        ImGui::Text("%d", figures.triangles);
        line("FPS");
        ImGui::Text("%f", double(figures.fps));
        line("VRAM Free, MB");
        ImGui::Text("%d / %d", figures.vramFree, figures.vramTotal);
        line("RAM Physical Free, MB");
        ImGui::Text("%d / %d", figures.physicalFree, figures.physicalTotal);
        line("RAM used by current process , MB");
        ImGui::Text("%d", figures.processUsed);
        line("RAM reserved, MB");
        ImGui::Text("%d", figures.reserved);
        line("Cache size reserved, MB");
        ImGui::Text("%d", figures.cacheLimit);
    }
    ImGui::End();
}

void DrawGraphs(GraphHistory& graphs, const ProfilerPanels::Figures& figures, double now)
{
    // Sampled before the window is tested, so the history goes on growing while "Graphs" is
    // collapsed.
    graphs.Sample(now, figures);
    if (ImGui::Begin("Graphs")) {
        struct Plot {
            const char* label;
            GraphHistory::Series series;
            float max;
            float height;
        };
        // The four RAM plots share this upper bound, so they can be compared as fractions of their
        // heights: with 32768 MB in total, 8192 MB reaches a quarter of the height in each.
        const auto physical = float(figures.physicalTotal);
        const Plot plots[] = {
            {"FPS", GraphHistory::Fps, 90.0f, 80.0f},
            {"Free VRAM", GraphHistory::FreeVram, float(figures.vramTotal), 80.0f},
            {"Free Physical RAM", GraphHistory::FreePhysical, physical, 120.0f},
            {"Used by current process RAM", GraphHistory::ProcessUsed, physical, 150.0f},
            {"Reserved RAM", GraphHistory::Reserved, physical, 150.0f},
            {"Cache", GraphHistory::CacheLimit, physical, 150.0f},
        };
        // The write index is passed as the plot's offset: the slot to be overwritten next holds
        // the oldest sample, so the curve runs from oldest on the left to newest on the right. A
        // width of 0 leaves the width to Dear ImGui.
        for (const Plot& plot : plots)
            ImGui::PlotLines(plot.label, graphs.Values(plot.series), GraphHistory::kSamples, graphs.WriteIndex(),
                             nullptr, 0.0f, plot.max, ImVec2(0.0f, plot.height));
    }
    ImGui::End();
}

void DrawThreadGroups(const Profiler::Snapshot& snapshot)
{
    for (const auto& [name, threadIds] : snapshot.threadGroups) {
        // Dear ImGui finds a window's saved position by its title, so the trailing space matters:
        // the sections in kDefaultLayout carry it too, and without it their positions would not
        // apply.
        const std::string title = "Threadpool " + name + " ";
        if (ImGui::Begin(title.c_str())) {
            for (const ProfilerPanels::ThreadButton& button :
                 ProfilerPanels::LayOutThreadButtons(threadIds, snapshot.threadStates)) {
                if (button.sameLine)
                    ImGui::SameLine();
                const auto colour = ProfilerPanels::StateColour(button.state);
                const ImVec4 rgba(colour[0], colour[1], colour[2], colour[3]);
                // All three button states get the same colour, so hovering or pressing does not
                // hide the thread's state. The pop below must match these three pushes.
                ImGui::PushStyleColor(ImGuiCol_Button, rgba);
                ImGui::PushStyleColor(ImGuiCol_ButtonHovered, rgba);
                ImGui::PushStyleColor(ImGuiCol_ButtonActive, rgba);
                // Buttons are labelled with the state's name, which several threads can share.
                // Dear ImGui derives identities from labels, so the thread's id is pushed to keep
                // them apart.
                ImGui::PushID(int(button.threadId));
                ImGui::Button(button.label, ImVec2(60.0f, 60.0f));
                ImGui::PopID();
                ImGui::PopStyleColor(3);
            }
        }
        ImGui::End();
    }
}

void DrawLog(const ProfilerLog::Copy& log, ImGuiTextFilter& filter)
{
    // Applies only while Dear ImGui has no saved size for "Logs", so a size the user has chosen
    // stays.
    ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_FirstUseEver);
    if (!ImGui::Begin("Logs")) {
        ImGui::End();
        return;
    }
    // Both presses are only remembered here. They are carried out inside the child window, so that
    // a copy takes the log's lines and not the captions of this row.
    const bool clear = ImGui::Button("Clear");
    ImGui::SameLine();
    const bool copy = ImGui::Button("Copy");
    ImGui::SameLine();
    // A negative width ends the field 100 pixels before the right edge, which leaves room for its
    // label.
    filter.Draw("Filter", -100.0f);
    ImGui::Separator();
    ImGui::BeginChild("scrolling", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_HorizontalScrollbar);
    // Empties the process-wide log, while the text drawn below still comes from the snapshot
    // passed in; the change shows with a later snapshot.
    if (clear)
        ProfilerLog::GetInstance().Clear();
    // Captures the text submitted from here to LogFinish, so with an active filter only the
    // matching lines reach the clipboard.
    if (copy)
        ImGui::LogToClipboard();
    const char* text = log.text.data();
    if (filter.IsActive()) {
        size_t start = 0;
        auto show = [&](size_t end) {
            if (filter.PassFilter(text + start, text + end))
                ImGui::TextUnformatted(text + start, text + end);
        };
        // Each entry is the offset of a line's terminator, left out of the line and skipped by the
        // + 1. For "ab\ncd" the entry 2 shows [0, 2) and moves the start to 3.
        for (int32_t end : log.lineEnds) {
            show(size_t(end));
            start = size_t(end) + 1;
        }
        // The last line may have no terminator yet: in that example [3, 5) is shown here. A text
        // that ends with a terminator leaves nothing over.
        if (start < log.text.size())
            show(log.text.size());
    } else {
        ImGui::TextUnformatted(text, text + log.text.size());
    }
    if (copy)
        ImGui::LogFinish();
    // Must follow the text and precede EndChild: it scrolls the current window, the child, so that
    // the cursor's position after the last line sits at the bottom edge.
    if (ProfilerLog::GetInstance().TakeScrollToBottom())
        ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    ImGui::End();
}

} // namespace

struct ProfilerDraw::Impl {
    GraphHistory graphs;
    ImGuiTextFilter filter;
};

ProfilerDraw::ProfilerDraw() : m_impl(std::make_unique<Impl>()) {}

// Defaulted here and not in the header, because unique_ptr needs the complete Impl to delete it.
ProfilerDraw::~ProfilerDraw() = default;

const ProfilerPanels::GraphHistory& ProfilerDraw::GetGraphs() const
{
    return m_impl->graphs;
}

void ProfilerDraw::Draw(const Profiler::Snapshot& snapshot, const ProfilerPanels::Figures& figures, double now)
{
    DrawStats(figures);
    DrawGraphs(m_impl->graphs, figures, now);
    DrawThreadGroups(snapshot);
    DrawLog(snapshot.log, m_impl->filter);
}

void ProfilerDraw::ApplyTheme()
{
    struct Entry {
        ImGuiCol colour;
        ImVec4 value;
    };
    // The first 42 colours, in Dear ImGui's order.
    const Entry theme[] = {
        {ImGuiCol_Text, {0.80f, 0.80f, 0.83f, 1.00f}},
        {ImGuiCol_TextDisabled, {0.24f, 0.23f, 0.29f, 1.00f}},
        {ImGuiCol_WindowBg, {0.05f, 0.05f, 0.06f, 1.00f}},
        {ImGuiCol_ChildBg, {0.07f, 0.07f, 0.09f, 1.00f}},
        {ImGuiCol_PopupBg, {0.07f, 0.07f, 0.09f, 1.00f}},
        {ImGuiCol_Border, {0.80f, 0.80f, 0.83f, 0.88f}},
        {ImGuiCol_BorderShadow, {0.92f, 0.91f, 0.88f, 0.00f}},
        {ImGuiCol_FrameBg, {0.18f, 0.18f, 0.18f, 1.00f}},
        {ImGuiCol_FrameBgHovered, {0.24f, 0.24f, 0.26f, 1.00f}},
        {ImGuiCol_FrameBgActive, {0.56f, 0.56f, 0.58f, 1.00f}},
        {ImGuiCol_TitleBg, {0.10f, 0.09f, 0.12f, 1.00f}},
        {ImGuiCol_TitleBgActive, {0.07f, 0.30f, 0.10f, 1.00f}},
        {ImGuiCol_TitleBgCollapsed, {0.10f, 0.09f, 0.12f, 0.75f}},
        {ImGuiCol_MenuBarBg, {0.10f, 0.09f, 0.12f, 1.00f}},
        {ImGuiCol_ScrollbarBg, {0.10f, 0.09f, 0.12f, 1.00f}},
        {ImGuiCol_ScrollbarGrab, {0.80f, 0.80f, 0.83f, 0.31f}},
        {ImGuiCol_ScrollbarGrabHovered, {0.56f, 0.56f, 0.58f, 1.00f}},
        {ImGuiCol_ScrollbarGrabActive, {0.06f, 0.05f, 0.07f, 1.00f}},
        {ImGuiCol_CheckMark, {0.06f, 1.00f, 0.00f, 0.77f}},
        {ImGuiCol_SliderGrab, {0.18f, 0.57f, 0.22f, 1.00f}},
        {ImGuiCol_SliderGrabActive, {0.06f, 1.00f, 0.00f, 0.77f}},
        {ImGuiCol_Button, {0.09f, 0.35f, 0.12f, 1.00f}},
        {ImGuiCol_ButtonHovered, {0.18f, 0.57f, 0.22f, 1.00f}},
        {ImGuiCol_ButtonActive, {0.56f, 0.56f, 0.58f, 1.00f}},
        {ImGuiCol_Header, {0.09f, 0.35f, 0.12f, 1.00f}},
        {ImGuiCol_HeaderHovered, {0.18f, 0.57f, 0.22f, 1.00f}},
        {ImGuiCol_HeaderActive, {0.06f, 0.05f, 0.07f, 1.00f}},
        {ImGuiCol_Separator, {0.43f, 0.43f, 0.50f, 0.50f}},
        {ImGuiCol_SeparatorHovered, {0.18f, 0.57f, 0.22f, 0.78f}},
        {ImGuiCol_SeparatorActive, {0.06f, 1.00f, 0.00f, 1.00f}},
        {ImGuiCol_ResizeGrip, {0.00f, 0.00f, 0.00f, 0.00f}},
        {ImGuiCol_ResizeGripHovered, {0.18f, 0.57f, 0.22f, 1.00f}},
        {ImGuiCol_ResizeGripActive, {0.06f, 1.00f, 0.00f, 1.00f}},
        {ImGuiCol_Tab, {0.09f, 0.35f, 0.12f, 0.86f}},
        {ImGuiCol_TabHovered, {0.18f, 0.57f, 0.22f, 0.80f}},
        {ImGuiCol_TabActive, {0.12f, 0.45f, 0.16f, 1.00f}},
        {ImGuiCol_TabUnfocused, {0.07f, 0.10f, 0.15f, 0.97f}},
        {ImGuiCol_TabUnfocusedActive, {0.09f, 0.26f, 0.12f, 1.00f}},
        {ImGuiCol_PlotLines, {0.40f, 0.39f, 0.38f, 0.63f}},
        {ImGuiCol_PlotLinesHovered, {0.25f, 1.00f, 0.00f, 1.00f}},
        {ImGuiCol_PlotHistogram, {0.40f, 0.39f, 0.38f, 0.63f}},
        {ImGuiCol_PlotHistogramHovered, {0.25f, 1.00f, 0.00f, 1.00f}},
    };
    // Catches a row lost or added by mistake, but not one colour listed twice in place of another.
    static_assert(sizeof(theme) / sizeof(theme[0]) == 42, "the theme covers the first 42 colours");
    ImGuiStyle& style = ImGui::GetStyle();
    // Rows are stored by their own index, so their order has no effect; colours without a row keep
    // the values they had.
    for (const Entry& entry : theme)
        style.Colors[entry.colour] = entry.value;
}
