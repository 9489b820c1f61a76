#include "analysis/MVDVisualization.h"

#include "projectstore/DBAccessor.h"

#include "render/GeometryRenderer.h"
#include "render/TextEngine.h"
#include "render/Texture.h"

#include "foundation/ObjectScene.h"

#include "support/GLContextFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cstring>

namespace {

// The plot's host with a real glow renderer and object scene, recorded label
// requests and publications, and a shared state the test sets.
class RecordingPlotHost : public MVD::IPlotHost {
public:
    struct LabelRequest {
        std::string text;
        glm::vec4 background;
        int style;
    };

    GeometryRenderer* GetGeometryRenderer() override { return &renderer; }
    ObjectScene* GetObjectScene() override { return &scene; }
    std::shared_ptr<SB::Texture> GetLabelTexture(const std::string& text, const glm::vec4&,
                                                 const glm::vec4& background, int styleId,
                                                 const glm::ivec2&) override
    {
        labels.push_back({text, background, styleId});
        return makeTextures ? SB::Texture::Create() : nullptr;
    }
    glm::mat4 GetSharedTransform() const override { return sharedTransform; }
    glm::ivec4 GetSharedAxisIndex() const override { return sharedAxes; }
    void SendTransform(const glm::mat4& transform) override { sentTransforms.push_back(transform); }
    void SendAxisIndex(const glm::ivec4& axes) override { sentAxes.push_back(axes); }

    GeometryRenderer renderer{0};
    ObjectScene scene;
    std::vector<LabelRequest> labels;
    bool makeTextures = false;
    glm::mat4 sharedTransform{0.0f};
    glm::ivec4 sharedAxes{0};
    std::vector<glm::mat4> sentTransforms;
    std::vector<glm::ivec4> sentAxes;
};

// A dataset of the given column types ('i', 'f', 's'); row r's cells are
// cells(r, column).
MVD::Dataset MakeDataset(const std::string& types, int rows,
                         const std::function<std::string(int, int)>& cells)
{
    std::vector<std::shared_ptr<MVD::Column>> columns;
    for (size_t c = 0; c < types.size(); ++c) {
        const int32_t code = types[c] == 'f' ? 0 : types[c] == 'i' ? 1 : 2;
        columns.push_back(MVD::MakeColumn(code, std::string(1, static_cast<char>('a' + c))));
    }
    MVD::Dataset dataset("t", columns);
    for (int r = 0; r < rows; ++r) {
        std::vector<std::string> row;
        for (size_t c = 0; c < types.size(); ++c)
            row.push_back(cells(r, static_cast<int>(c)));
        dataset.AddRow(std::to_string(r), row);
    }
    return dataset;
}

// Row r holds r in every numeric column and "s<r>" in text columns.
MVD::Dataset Counting(const std::string& types, int rows)
{
    return MakeDataset(types, rows, [&](int r, int c) {
        return types[c] == 's' ? "s" + std::to_string(r) : std::to_string(r);
    });
}

const glm::ivec4 kDefaultColour(255, 30, 10, 255);

glm::ivec4 ColourOf(const GlowVertex& v)
{
    return glm::ivec4(v.r, v.g, v.b, v.a);
}

// The sphere vertices of the last frame.
std::vector<GlowVertex> Spheres(const GeometryRenderer& renderer)
{
    std::vector<GlowVertex> spheres;
    for (int32_t index : renderer.GetSphereIndices())
        spheres.push_back(renderer.GetVertices()[index]);
    return spheres;
}

class MVDPlotTest : public ::testing::Test {
protected:
    void Frame(MVD::Visualization& plot)
    {
        m_host.renderer.Clear(false);
        m_host.labels.clear();
        plot.Update();
    }

    RecordingPlotHost m_host;
};

} // namespace

TEST_F(MVDPlotTest, SlotsFollowTheColumnsAndPlacePointsInTheUnitCube)
{
    // Two columns: no z and no colour slot; every point in the plane z = 0
    // in the default colour, and no colour bar.
    MVD::Visualization plot(&m_host, MakeDataset("if", 3, [](int r, int c) {
                                return c == 0 ? std::to_string(r * 10) : std::to_string(r) + ".5";
                            }));
    EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(0, 1, -1, -1));
    Frame(plot); // the dataset is new: the frame rebuilds
    ASSERT_EQ(plot.GetPoints().size(), 3u);
    const glm::vec3 expected[] = {{0, 0, 0}, {0.5f, 0.5f, 0}, {1, 1, 0}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(plot.GetPoints()[i].m_position, expected[i]) << i;
        EXPECT_EQ(plot.GetPoints()[i].m_colour, kDefaultColour) << i;
    }
    const std::vector<GlowVertex> spheres = Spheres(m_host.renderer);
    ASSERT_EQ(spheres.size(), 3u);
    for (const GlowVertex& sphere : spheres) {
        EXPECT_EQ(sphere.z, 0.0f);
        EXPECT_EQ(ColourOf(sphere), kDefaultColour);
    }
    for (const GlowVertex& v : m_host.renderer.GetVertices())
        EXPECT_NE(ColourOf(v), glm::ivec4(0, 0, 255, 255)) << "no colour bar without a colour column";
    EXPECT_FALSE(plot.GetDataset().IsChanged());

    // A text column on x: categories b, a, c sit at x = 0.5, 0 and 1, the
    // colour column spreads red to green.
    MVD::Visualization texts(&m_host, MakeDataset("siif", 3, [](int r, int c) {
                                 return c == 0 ? std::string(1, "bac"[r]) : std::to_string(r);
                             }));
    EXPECT_EQ(texts.GetAxisIndex(), glm::ivec4(0, 1, 2, 3));
    texts.Rebuild();
    ASSERT_EQ(texts.GetPoints().size(), 3u);
    EXPECT_EQ(texts.GetPoints()[0].m_position.x, 0.5f);
    EXPECT_EQ(texts.GetPoints()[1].m_position.x, 0.0f);
    EXPECT_EQ(texts.GetPoints()[2].m_position.x, 1.0f);
    EXPECT_EQ(texts.GetPoints()[0].m_colour, glm::ivec4(255, 0, 0, 255));
    EXPECT_EQ(texts.GetPoints()[1].m_colour, glm::ivec4(0, 0, 255, 255));
    EXPECT_EQ(texts.GetPoints()[2].m_colour, glm::ivec4(0, 255, 0, 255));
}

TEST_F(MVDPlotTest, RampAndSizesFollowTheirFormulas)
{
    struct RampCase {
        float value, min, max;
        glm::ivec4 colour;
    };
    const RampCase ramps[] = {
        {0.0f, 0.0f, 10.0f, {255, 0, 0, 255}},  // minimum: red
        {5.0f, 0.0f, 10.0f, {0, 0, 255, 255}},  // middle: blue
        {10.0f, 0.0f, 10.0f, {0, 255, 0, 255}}, // maximum: green
        {2.5f, 0.0f, 10.0f, {127, 0, 127, 255}},
        {3.0f, 3.0f, 3.0f, {255, 0, 0, 255}},   // empty range: red
    };
    for (const RampCase& c : ramps)
        EXPECT_EQ(MVD::Visualization::RampColour(c.value, c.min, c.max), c.colour) << c.value;

    struct SizeCase {
        size_t points;
        float base, highlight;
    };
    const SizeCase sizes[] = {{1, 0.025f, 0.0275f}, {10, 0.01f, 0.011f}, {200, 0.002f, 0.008f}};
    for (const SizeCase& c : sizes) {
        EXPECT_FLOAT_EQ(MVD::Visualization::BaseSize(c.points), c.base) << c.points;
        EXPECT_FLOAT_EQ(MVD::Visualization::HighlightSize(c.points), c.highlight) << c.points;
    }

    // The frame draws the base size and gives the objects the highlight size.
    MVD::Visualization plot(&m_host, Counting("iii", 1));
    Frame(plot);
    ASSERT_EQ(Spheres(m_host.renderer).size(), 1u);
    EXPECT_FLOAT_EQ(Spheres(m_host.renderer)[0].size, 0.025f);
    EXPECT_FLOAT_EQ(plot.GetPoints()[0].m_object->GetRadius(), 0.0275f);
}

TEST_F(MVDPlotTest, PointsBecomePickableObjectsThatPulseOnlyInSmallPlots)
{
    for (int rows : {29, 30}) {
        SCOPED_TRACE(rows);
        ObjectScene& scene = m_host.scene;
        MVD::Visualization plot(&m_host, Counting("ifs", rows));
        plot.Rebuild();
        ASSERT_EQ(scene.GetObjects().size(), static_cast<size_t>(rows));
        for (const MVD::Point& point : plot.GetPoints()) {
            ASSERT_TRUE(point.m_object);
            EXPECT_EQ(point.m_object->m_hapticFeedback, rows < 30);
            EXPECT_EQ(point.m_object->m_priority, 1);
        }
        // A rebuild replaces the objects instead of adding more.
        plot.Rebuild();
        EXPECT_EQ(scene.GetObjects().size(), static_cast<size_t>(rows));
        plot.RemovePointObjects();
        EXPECT_TRUE(scene.GetObjects().empty());
    }
}

TEST_F(MVDPlotTest, RowsMissingAUsedValueAreNeitherDrawnNorPickable)
{
    MVD::Visualization plot(&m_host, MakeDataset("ifs", 3, [](int r, int c) {
                                if (r == 1 && c == 0)
                                    return std::string("n/a");
                                if (r == 2 && c == 1)
                                    return std::string();
                                return std::to_string(r + 1);
                            }));
    Frame(plot);
    ASSERT_EQ(plot.GetPoints().size(), 3u);
    EXPECT_TRUE(plot.GetPoints()[0].m_object);
    EXPECT_FALSE(plot.GetPoints()[1].m_object);
    EXPECT_FALSE(plot.GetPoints()[2].m_object);
    EXPECT_EQ(m_host.scene.GetObjects().size(), 1u);
    ASSERT_EQ(Spheres(m_host.renderer).size(), 1u);
    EXPECT_EQ(Spheres(m_host.renderer)[0].x, 0.0f);
}

TEST_F(MVDPlotTest, HoverDimsTheOthersAndReleasesPinAndUnpin)
{
    TextEngine::GetInstance().AddStyle("ScaleBar", 12, 0, 0);
    const int scaleBar = TextEngine::GetInstance().GetStyleId("ScaleBar");
    MVD::Visualization plot(&m_host, Counting("ifs", 4));
    Frame(plot);
    InteractivePoint& second = *plot.GetPoints()[1].m_object;

    second.SetHovered(true, true);
    EXPECT_EQ(plot.GetHoverRecord(true).m_key, "1");
    Frame(plot);
    const float base = MVD::Visualization::BaseSize(4);
    std::vector<GlowVertex> spheres = Spheres(m_host.renderer);
    ASSERT_EQ(spheres.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        if (i == 1) {
            EXPECT_EQ(ColourOf(spheres[i]), plot.GetPoints()[1].m_colour);
            EXPECT_FLOAT_EQ(spheres[i].size, MVD::Visualization::HighlightSize(4));
        } else {
            EXPECT_EQ(ColourOf(spheres[i]), glm::ivec4(100, 100, 100, 100)) << i;
            EXPECT_FLOAT_EQ(spheres[i].size, 0.25f * base) << i;
        }
    }
    const auto pointLabel = std::find_if(m_host.labels.begin(), m_host.labels.end(),
                                         [](const auto& l) { return l.background.a == 1.0f; });
    ASSERT_NE(pointLabel, m_host.labels.end());
    EXPECT_EQ(pointLabel->style, scaleBar);
    EXPECT_EQ(pointLabel->text, "<c#FFFF00FF>*a: </c>1\n<c#FFFF00FF>*b: </c>1\n<c#FFFF00FF>*c: </c>s1\n");

    // Release on it: pinned, only it is drawn, hovers are ignored.
    second.Deactivate();
    EXPECT_EQ(plot.GetPinnedRecord().m_key, "1");
    plot.GetPoints()[2].m_object->SetHovered(true, false);
    EXPECT_FALSE(plot.GetHoverRecord(false).HasKey());
    Frame(plot);
    ASSERT_EQ(Spheres(m_host.renderer).size(), 1u);
    EXPECT_FLOAT_EQ(Spheres(m_host.renderer)[0].size, MVD::Visualization::HighlightSize(4));

    // The next release unpins, the one after pins again.
    second.Deactivate();
    EXPECT_FALSE(plot.GetPinnedRecord().HasKey());
    second.Deactivate();
    EXPECT_EQ(plot.GetPinnedRecord().m_key, "1");
    // Releasing another object after it unpins for good.
    second.Unselect();
    EXPECT_FALSE(plot.GetPinnedRecord().HasKey());
    second.Deactivate();
    EXPECT_FALSE(plot.GetPinnedRecord().HasKey());

    // Leaving the handle ends the hand's hover on the points.
    plot.GetPoints()[3].m_object->SetHovered(true, true);
    EXPECT_EQ(plot.GetHoverRecord(true).m_key, "3");
    plot.GetHandle()->SetHovered(true, true);
    plot.GetHandle()->SetHovered(false, true);
    EXPECT_FALSE(plot.GetHoverRecord(true).HasKey());
    EXPECT_FALSE(plot.GetPoints()[3].m_object->IsHovered(true));
}

TEST_F(MVDPlotTest, LabelsListEveryColumnAndMarkTheUsedOnes)
{
    MVD::Visualization plot(&m_host, MakeDataset("ifss", 2, [](int r, int c) {
                                const char* cells[2][4] = {{"7", "0.1", "x", "p"}, {"-2", "12345678", "y", "q"}};
                                return std::string(cells[r][c]);
                            }));
    plot.SetAxisColumn(-1, 1);
    plot.SetAxisColumn(0, 3);
    plot.Rebuild();
    EXPECT_EQ(plot.BuildPointLabel(plot.GetPoints()[0]),
              "<c#FFFF00FF>*a: </c>7\nb: 0.1\n<c#FFFF00FF>*c: </c>x\nd: p\n");
    EXPECT_EQ(plot.BuildPointLabel(plot.GetPoints()[1]),
              "<c#FFFF00FF>*a: </c>-2\nb: 1.23457e+07\n<c#FFFF00FF>*c: </c>y\nd: q\n");
    MVD::Point stranger;
    stranger.m_key = "9";
    EXPECT_EQ(plot.BuildPointLabel(stranger), "<c#FFFF00FF>*a: </c>\nb: \n<c#FFFF00FF>*c: </c>\nd: \n");
}

TEST_F(MVDPlotTest, AxisColumnsOutsideTheDatasetAreRefused)
{
    MVD::Visualization plot(&m_host, Counting("iiii", 3));
    struct Case {
        int column, slot;
    };
    for (const Case& c : {Case{5, 0}, Case{4, 1}, Case{-2, 2}, Case{1, 4}, Case{1, -1}}) {
        plot.SetAxisColumn(c.column, c.slot);
        EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(0, 1, 2, 3)) << c.column << " on " << c.slot;
    }
    EXPECT_TRUE(m_host.sentAxes.empty());
    plot.SetAxisColumn(-1, 3);
    plot.SetAxisColumn(3, 0);
    EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(3, 1, 2, -1));
    ASSERT_EQ(m_host.sentAxes.size(), 2u);
    EXPECT_EQ(m_host.sentAxes.back(), glm::ivec4(3, 1, 2, -1));
    plot.SetShared(false);
    plot.SetAxisColumn(0, 0);
    EXPECT_EQ(m_host.sentAxes.size(), 2u);
}

TEST_F(MVDPlotTest, StoredAxisSlotsLoadWithinTheDataset)
{
    LumivoxTest::TempDir dir;
    ProjectIO::DBAccessor db;
    db.SetPath(dir.Path() / "db");
    ASSERT_TRUE(db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
    std::string key;
    ASSERT_TRUE(db.ExperimentKey("mvdAxisIndex", key));

    struct Case {
        const char* types;
        glm::ivec4 stored;
        glm::ivec4 loaded;
    };
    const Case cases[] = {
        {"iiii", {0, 0, 0, 0}, {0, 1, 2, 3}},   // zeros: absent
        {"iiii", {5, 1, 0, -1}, {0, 1, 0, -1}}, // 5: the slot's own column
        {"iiii", {-7, 3, 3, 3}, {0, 3, 3, 3}},  // a negative other than -1 too
        {"ii", {3, 3, 3, 3}, {0, 1, -1, -1}},   // no own column: -1
    };
    for (const Case& c : cases) {
        std::string bytes(16, '\0');
        std::memcpy(bytes.data(), &c.stored[0], 16);
        ASSERT_TRUE(db.PutRaw(key, bytes));
        MVD::Visualization plot(&m_host, Counting(c.types, 2));
        plot.LoadAxisIndex(db);
        EXPECT_EQ(plot.GetAxisIndex(), c.loaded) << c.types;
    }
    db.CloseDB();
}

TEST_F(MVDPlotTest, SessionSharingIgnoresZerosAndForeignColumns)
{
    MVD::Visualization plot(&m_host, Counting("iiii", 5));
    plot.GetHandle()->SetMatrix(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)));
    const glm::mat4 placed = plot.GetHandle()->GetMatrix();

    // A fresh shared state (all zeros) is neither taken nor snapped to.
    Frame(plot);
    EXPECT_EQ(plot.GetHandle()->GetMatrix(), placed);
    EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(0, 1, 2, 3));
    EXPECT_TRUE(m_host.sentTransforms.empty());

    // A hover survives frames whose shared axes fit to the current slots.
    plot.GetPoints()[0].m_object->SetHovered(true, true);
    m_host.sharedAxes = glm::ivec4(9, 9, 9, 9);
    Frame(plot);
    EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(0, 1, 2, 3));
    EXPECT_TRUE(plot.GetHoverRecord(true).HasKey());

    // Other shared axes are taken, within the dataset, with a rebuild.
    m_host.sharedAxes = glm::ivec4(3, 7, -1, -5);
    Frame(plot);
    EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(3, 1, -1, 3));
    EXPECT_FALSE(plot.GetHoverRecord(true).HasKey());

    // A shared transform is taken while the handle is not held...
    m_host.sharedTransform = glm::translate(glm::mat4(1.0f), glm::vec3(4, 5, 6));
    Frame(plot);
    EXPECT_EQ(plot.GetHandle()->GetMatrix(), m_host.sharedTransform);
    EXPECT_EQ(plot.ToWorld(glm::vec3(1, 0, 0)), glm::vec3(5, 5, 6));

    // ...and a grabbed handle publishes its own until it is let go.
    std::shared_ptr<InteractiveObject> handle = plot.GetHandle();
    handle->m_activated = true;
    handle->m_moved = true;
    handle->SetMatrix(placed);
    Frame(plot);
    EXPECT_EQ(handle->GetMatrix(), placed);
    ASSERT_EQ(m_host.sentTransforms.size(), 1u);
    EXPECT_TRUE(handle->m_moved);
    handle->m_activated = false;
    Frame(plot);
    EXPECT_EQ(m_host.sentTransforms.size(), 2u);
    EXPECT_FALSE(handle->m_moved);

    // Not shared: the session's axes are left alone.
    plot.SetShared(false);
    m_host.sharedAxes = glm::ivec4(2, 2, 2, 2);
    Frame(plot);
    EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(3, 1, -1, 3));
}

TEST_F(MVDPlotTest, FramesDrawGridAxesAndPointsInOrderAndHiddenPlotsWait)
{
    MVD::Visualization plot(&m_host, Counting("ifss", 3));
    plot.SetVisible(false);
    Frame(plot);
    EXPECT_TRUE(m_host.renderer.GetVertices().empty());
    EXPECT_TRUE(plot.GetDataset().IsChanged()) << "a hidden plot rebuilds nothing";
    EXPECT_FALSE(plot.GetHandle()->m_enabled);

    plot.SetVisible(true);
    Frame(plot);
    const std::vector<GlowVertex>& v = m_host.renderer.GetVertices();
    // 75 grid segments, then the three axes, then the colour bar, then the
    // three spheres (labels need textures, which this host does not make).
    ASSERT_EQ(v.size(), 150u + 6u + 3u + 3u);
    for (size_t i = 0; i < 150; ++i) {
        ASSERT_FLOAT_EQ(v[i].size, 0.001f) << i;
        ASSERT_EQ(ColourOf(v[i]), glm::ivec4(35, 35, 35, 35)) << i;
    }
    // Segments: 75 of the grid, 5 of the strip through the three axes, 2 of
    // the colour bar.
    EXPECT_EQ(m_host.renderer.GetCylinderIndices().size(), 2u * (75u + 5u + 2u));
    for (size_t i = 150; i < 156; ++i)
        EXPECT_EQ(ColourOf(v[i]), glm::ivec4(10, 10, 10, 255)) << i;
    EXPECT_EQ(ColourOf(v[156]), glm::ivec4(0, 255, 0, 255));
    EXPECT_EQ(ColourOf(v[158]), glm::ivec4(255, 0, 0, 255));
    EXPECT_EQ(Spheres(m_host.renderer).size(), 3u);

    // Axis labels: a numeric axis shows its name and maximum, a text axis
    // its categories, the colour bar name, maximum and minimum.
    std::vector<std::string> texts;
    for (const auto& label : m_host.labels)
        texts.push_back(label.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "2", "b", "2.000", "s0", "s1", "s2", "s0", "s1", "s2"}));

    // Clear empties the columns and the scene, and leaves the changed flag.
    plot.Clear();
    EXPECT_TRUE(m_host.scene.GetObjects().empty());
    EXPECT_TRUE(plot.GetPoints().empty());
    for (const auto& column : plot.GetDataset().GetColumns())
        EXPECT_EQ(column->GetSize(), 0u);
    EXPECT_FALSE(plot.GetDataset().IsChanged());
}

TEST(MVDPlotGLTest, AxisTicksOfATextColumnSitAtItsCategories)
{
    LumivoxTest::OffscreenGLContext context;
    ASSERT_TRUE(context.Valid()) << context.Error();
    RecordingPlotHost host;
    host.makeTextures = true;
    MVD::Visualization plot(&host, MakeDataset("sii", 3, [](int r, int c) {
                                return c == 0 ? std::string(1, "bac"[r]) : std::to_string(r);
                            }));
    plot.SetAxisColumn(-1, 1);
    plot.SetAxisColumn(-1, 2);
    plot.Update();
    // Billboards in order: a, b, c on x at 0, 0.5, 1 (y = z = -0.01).
    const auto& billboards = host.renderer.GetBillboards();
    ASSERT_EQ(billboards.size(), 3u);
    const float ticks[] = {0.0f, 0.5f, 1.0f};
    for (size_t i = 0; i < 3; ++i) {
        const GlowVertex& v = host.renderer.GetVertices()[billboards[i].vertexIndex];
        EXPECT_FLOAT_EQ(v.x, ticks[i]) << i;
        EXPECT_FLOAT_EQ(v.y, -0.01f) << i;
    }
    EXPECT_EQ(host.labels[0].text, "a");
    EXPECT_EQ(host.labels[2].text, "c");
}
