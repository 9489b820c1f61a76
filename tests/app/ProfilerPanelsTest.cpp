// The profiler window's panels: the thread-pool buttons, the graphs' history,
// the layout file, and the windows drawn by a Dear ImGui context without a
// display (their positions from the default layout and the saved one).
#include "app/hud/ProfilerDraw.h"
#include "app/hud/ProfilerPanels.h"

#include "support/TempDir.h"

#include "foundation/FileSystem.h"
#include "foundation/Profiler.h"
#include "foundation/ProfilerLog.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path)
{
    return SB::FileSystem::OpenFile(SB::Path(path), SB::IFile::FILE_READ, SB::Location::WorkingDir).ReadAsString();
}

} // namespace

// Checks the row length against a table and then against the definition of an integer square root.
// Five buttons, for example, give two per row and the pattern ".+.+.", that is rows of 2, 2 and 1.
TEST(ProfilerPanels, ThreadButtonsRunInRowsOfTheFloorOfTheSquareRoot)
{
    struct Case {
        size_t count;
        int perRow;
        const char* sameLine; // one character per button: '.' starts a row, '+' follows on it
    };
    // The counts sit around the perfect squares: 3 still gives one per row and 4 gives two, 8
    // still gives two and 9 gives three. Zero threads give zero per row and no buttons.
    const Case cases[] = {
        {0, 0, ""},      {1, 1, "."},       {3, 1, "..."},        {4, 2, ".+.+"},
        {5, 2, ".+.+."}, {8, 2, ".+.+.+.+"}, {9, 3, ".++.++.++"}, {10, 3, ".++.++.++."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProfilerPanels::ButtonsPerRow(c.count), c.perRow) << c.count;
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < c.count; ++i)
            ids.push_back(uint32_t(100 + i));
        std::string rows;
        for (const auto& button : ProfilerPanels::LayOutThreadButtons(ids, {}))
            rows += button.sameLine ? '+' : '.';
        EXPECT_EQ(rows, c.sameLine) << c.count;
    }
    // The result r must satisfy r * r <= n < (r + 1) * (r + 1), checked in whole numbers so that
    // no rounding enters. For n = 8, r = 2 holds because 4 <= 8 < 9.
    for (size_t n = 1; n < 2000; ++n) {
        const int perRow = ProfilerPanels::ButtonsPerRow(n);
        ASSERT_TRUE(size_t(perRow) * size_t(perRow) <= n && size_t(perRow + 1) * size_t(perRow + 1) > n) << n;
    }
}

TEST(ProfilerPanels, ThreadButtonsShowTheStateAndAThreadWithoutOneWaits)
{
    // Thread 4 is left out on purpose of the lookup: it has a button below but no entry here, and
    // must come out as "Waiting".
    const std::map<uint32_t, uint8_t> states = {{1, Profiler::THREAD_WORKING}, {2, Profiler::THREAD_THROTTLED},
                                                {3, Profiler::THREAD_WAITING}};
    const auto buttons = ProfilerPanels::LayOutThreadButtons({1, 2, 3, 4}, states);
    ASSERT_EQ(buttons.size(), 4u);
    const char* labels[] = {"Working", "Throttled", "Waiting", "Waiting"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(buttons[i].threadId, uint32_t(i + 1));
        EXPECT_STREQ(buttons[i].label, labels[i]) << i;
    }
    // The parentheses around the array keep the preprocessor from splitting its commas into
    // further macro arguments.
    EXPECT_EQ(ProfilerPanels::StateColour(Profiler::THREAD_WORKING), (std::array<float, 4>{0.512f, 0.948f, 0.462f, 1}));
    EXPECT_EQ(ProfilerPanels::StateColour(Profiler::THREAD_THROTTLED), (std::array<float, 4>{0.587f, 0.6f, 0.085f, 1}));
    EXPECT_EQ(ProfilerPanels::StateColour(Profiler::THREAD_WAITING), (std::array<float, 4>{0.255f, 0.255f, 0.255f, 1}));
}

// A sample is taken only when the time is strictly past the due time, which then moves on by 0.1.
// Starting at 5.0, the call at 5.01 samples and sets 5.1, so 5.09 is too early and 5.11 is not.
TEST(ProfilerPanels, GraphsSampleEveryTenthOfASecondIntoRingsOf400)
{
    ProfilerPanels::GraphHistory graphs;
    ProfilerPanels::Figures figures;
    figures.fps = 1.0f;
    figures.reserved = 7;
    EXPECT_FALSE(graphs.Sample(5.0, figures)) << "the first frame only starts the clock";
    EXPECT_FALSE(graphs.Sample(5.0, figures));
    EXPECT_TRUE(graphs.Sample(5.01, figures));
    EXPECT_EQ(graphs.WriteIndex(), 1);
    EXPECT_EQ(graphs.Values(ProfilerPanels::GraphHistory::Fps)[0], 1.0f);
    EXPECT_EQ(graphs.Values(ProfilerPanels::GraphHistory::Reserved)[0], 7.0f);
    EXPECT_FALSE(graphs.Sample(5.09, figures)) << "the next sample is due after 5.1";
    EXPECT_TRUE(graphs.Sample(5.11, figures));
    // A slow frame takes one sample; the schedule catches up a step a frame.
    EXPECT_TRUE(graphs.Sample(9.0, figures));
    EXPECT_TRUE(graphs.Sample(9.0, figures));
    EXPECT_EQ(graphs.WriteIndex(), 4);
    // Four samples are already stored, so these 396 fill slots 4 to 399 and value i lands in slot
    // i + 4; slot 399 therefore holds 395. The time is far enough ahead that the schedule is still
    // behind on the last call.
    for (int i = 0; i < 396; ++i) {
        figures.fps = float(i);
        ASSERT_TRUE(graphs.Sample(1000.0, figures));
    }
    EXPECT_EQ(graphs.WriteIndex(), 0) << "the index wraps at 400";
    EXPECT_EQ(graphs.Values(ProfilerPanels::GraphHistory::Fps)[399], 395.0f);
}

TEST(ProfilerPanels, TheLayoutFileIsTheDefaultsFollowedByWhatItHeld)
{
    LumivoxTest::TempDir folder;
    const auto path = folder / "sub" / "imgui.ini";
    // Neither the folder nor the file exists yet, so nothing follows the defaults and their
    // newline.
    ASSERT_TRUE(ProfilerPanels::PrepareLayoutFile(path.string())) << "the folder is made";
    EXPECT_EQ(ReadFile(path), std::string(ProfilerPanels::kDefaultLayout) + "\n");
    const std::string saved = "[Window][Stats]\nPos=5,6\nSize=7,8\nCollapsed=0\n";
    // Truncating drops the defaults written above, leaving only the saved section. The temporary
    // stream closes at the end of the statement, so the text is on disk before the file is
    // prepared again.
    std::ofstream(path, std::ios::trunc) << saved;
    ASSERT_TRUE(ProfilerPanels::PrepareLayoutFile(path.string()));
    EXPECT_EQ(ReadFile(path), std::string(ProfilerPanels::kDefaultLayout) + "\n" + saved);

    // A plain file now stands where the layout's folder would have to be.
    std::ofstream(folder / "file") << "x";
    EXPECT_FALSE(ProfilerPanels::PrepareLayoutFile((folder / "file" / "imgui.ini").string()))
        << "a folder that cannot be made";
}

// Dear ImGui without a display: the windows of two frames, laid out from the
// layout file as the profiler writes it.
class ProfilerDrawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new context becomes current only if none is, so TearDown has to destroy this one
        // before the next test creates its own.
        m_context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1800.0f, 950.0f);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        // Called for its side effect: it builds the font atlas, which NewFrame needs when no
        // renderer does so. The pixels are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        m_iniPath = (m_folder / "imgui.ini").string();
        // Dear ImGui keeps the pointer, not a copy, so the string is a member that outlives the
        // context. The file is read at the first NewFrame, so a test must write its layout before
        // calling Frames.
        io.IniFilename = m_iniPath.c_str();
    }
    void TearDown() override { ImGui::DestroyContext(m_context); }

    // Draws the same snapshot in each frame, with the time starting again from 0 on every call.
    void Frames(ProfilerDraw& draw, const Profiler::Snapshot& snapshot, int count)
    {
        ProfilerPanels::Figures figures;
        for (int i = 0; i < count; ++i) {
            ImGui::NewFrame();
            draw.Draw(snapshot, figures, 0.1 * i);
            ImGui::Render();
        }
    }

    static void ExpectPlaced(const char* name, ImVec2 pos, ImVec2 size)
    {
        ImGuiWindow* window = ImGui::FindWindowByName(name);
        ASSERT_NE(window, nullptr) << name;
        EXPECT_EQ(window->Pos.x, pos.x) << name;
        EXPECT_EQ(window->Pos.y, pos.y) << name;
        EXPECT_EQ(window->Size.x, size.x) << name;
        EXPECT_EQ(window->Size.y, size.y) << name;
    }

    LumivoxTest::TempDir m_folder;
    std::string m_iniPath;
    ImGuiContext* m_context = nullptr;
};

TEST_F(ProfilerDrawTest, WindowsStartFromTheDefaultLayoutAndSavedPositionsOverrideIt)
{
    // This section ends up behind the defaults once the file is prepared, and the later entry wins
    // for "Graphs".
    std::ofstream(m_iniPath) << "[Window][Graphs]\nPos=111,222\nSize=300,200\nCollapsed=0\n";
    ASSERT_TRUE(ProfilerPanels::PrepareLayoutFile(m_iniPath));
    Profiler::Snapshot snapshot;
    snapshot.threadGroups = {{"LZ4 Compression", {1, 2, 3, 4, 5}}, {"Project IO", {6}}, {"ConversionDriver", {7}}};
    snapshot.threadStates = {{1, Profiler::THREAD_WORKING}};
    snapshot.log.text = "first line\nsecond line\n";
    // The offsets of the two newlines: "first line" fills 0 to 9, and "second line" fills 11 to
    // 21.
    snapshot.log.lineEnds = {10, 22};
    ProfilerDraw draw;
    // Dear ImGui works out a window's content size from the frame before, so a single frame would
    // not do for the checks at the end.
    Frames(draw, snapshot, 3);

    ExpectPlaced("Stats", {25, 34}, {650, 227});
    ExpectPlaced("Graphs", {111, 222}, {300, 200});
    // The trailing space belongs to the window's name, by which both this lookup and the layout
    // file find it.
    ExpectPlaced("Threadpool LZ4 Compression ", {27, 278}, {297, 298});
    ExpectPlaced("Threadpool Project IO ", {343, 277}, {183, 96});
    ExpectPlaced("Threadpool ConversionDriver ", {25, 594}, {300, 298});
    ImGuiWindow* logs = ImGui::FindWindowByName("Logs");
    ASSERT_NE(logs, nullptr);
    EXPECT_EQ(logs->Size.x, 500.0f);
    EXPECT_EQ(logs->Size.y, 400.0f);

    // Five 60 x 60 buttons in rows of two: two columns, three rows.
    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    ImGuiWindow* pool = ImGui::FindWindowByName("Threadpool LZ4 Compression ");
    EXPECT_EQ(pool->ContentSize.x, 2 * 60.0f + spacing.x);
    EXPECT_EQ(pool->ContentSize.y, 3 * 60.0f + 2 * spacing.y);
}

TEST_F(ProfilerDrawTest, TheThemeColoursTheFirst42ColoursAndHidesTheResizeGrip)
{
    // A copy, taken before ApplyTheme changes the current style in place.
    ImGuiStyle defaults = ImGui::GetStyle();
    ProfilerDraw::ApplyTheme();
    const ImGuiStyle& style = ImGui::GetStyle();
    auto equal = [](ImVec4 a, ImVec4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; };
    EXPECT_TRUE(equal(style.Colors[ImGuiCol_Text], ImVec4(0.8f, 0.8f, 0.83f, 1.0f)));
    EXPECT_TRUE(equal(style.Colors[ImGuiCol_WindowBg], ImVec4(0.05f, 0.05f, 0.06f, 1.0f)));
    EXPECT_TRUE(equal(style.Colors[ImGuiCol_CheckMark], ImVec4(0.06f, 1.0f, 0.0f, 0.77f)));
    EXPECT_TRUE(equal(style.Colors[ImGuiCol_Button], ImVec4(0.09f, 0.35f, 0.12f, 1.0f)));
    EXPECT_TRUE(equal(style.Colors[ImGuiCol_ButtonActive], ImVec4(0.56f, 0.56f, 0.58f, 1.0f)));
    EXPECT_EQ(style.Colors[ImGuiCol_ResizeGrip].w, 0.0f);
    // Indices start at 0, so index 41 is the last themed colour and 42 the first untouched one. A
    // library version that reorders its colours fails here.
    EXPECT_EQ(ImGuiCol_PlotHistogramHovered, 41) << "the 42nd colour in this version's order";
    EXPECT_TRUE(equal(style.Colors[42], defaults.Colors[42])) << "colours past the 42nd stay";
}

// "Clear" empties the process-wide log; "Copy" puts the shown text on the
// clipboard. The buttons are clicked where Dear ImGui lays them out: the
// first two items of "Logs", on one line.
TEST_F(ProfilerDrawTest, LogButtonsClearTheLogAndCopyItsText)
{
    ProfilerLog& log = ProfilerLog::GetInstance();
    log.AppendText("alpha line\nbeta line\n");
    Profiler::Snapshot snapshot;
    // The log is shared by the whole process and may hold earlier text, which is why the copied
    // text is searched rather than compared whole.
    Profiler::GetInstance().TakeSnapshot(snapshot);
    ProfilerDraw draw;
    Frames(draw, snapshot, 2);

    ImGuiWindow* logs = ImGui::FindWindowByName("Logs");
    ASSERT_NE(logs, nullptr);
    const ImGuiStyle& style = ImGui::GetStyle();
    // The first item starts inside the padding below the title bar; 4 pixels more in each
    // direction land within the button.
    const ImVec2 clear(logs->Pos.x + style.WindowPadding.x + 4.0f,
                       logs->Pos.y + logs->TitleBarHeight() + style.WindowPadding.y + 4.0f);
    const float clearWidth = ImGui::CalcTextSize("Clear").x + 2.0f * style.FramePadding.x;
    // Moving right by the width of "Clear" and one item gap keeps the same 4 pixels inside the
    // next button.
    const ImVec2 copy(clear.x + clearWidth + style.ItemSpacing.x, clear.y);
    auto click = [&](ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        // One frame each to hover, press and release, since a button reports its click on release.
        for (bool down : {false, true, false}) {
            io.MouseDown[0] = down;
            Frames(draw, snapshot, 1);
        }
    };

    // Copy comes first, while the log still has text; the check after it shows that copying leaves
    // the log alone.
    click(copy);
    const std::string copied = ImGui::GetClipboardText();
    EXPECT_NE(copied.find("alpha line"), std::string::npos) << copied;
    EXPECT_NE(copied.find("beta line"), std::string::npos) << copied;
    EXPECT_FALSE(log.GetText().empty());

    click(clear);
    EXPECT_EQ(log.GetText(), "");
    EXPECT_TRUE(log.GetLineEnds().empty());
}
