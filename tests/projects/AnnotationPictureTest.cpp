// Annotations as a user sees them at the shipped settings: a 512-voxel
// volume placed in the room as opening it places it, with counting points, a
// measurement, a label and an onion series, drawn through the project's own
// renderer and placement into a 640 x 480 picture seen from a metre away.
#include "ProjectDrawTestSupport.h"
#include "VoxelProjectTestSupport.h"

#include "render/TextTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "annotations/CountingPointManager.h"
#include "annotations/LabelManager.h"
#include "annotations/MeasuringToolManager.h"
#include "annotations/OnionTrackingManager.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include "render/FBO.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/ShaderManager.h"
#include "render/TextEngine.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/Palette.h"
#include "foundation/Raster.h"
#include "imagefiles/ImageWriters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

using namespace LumivoxTest;

namespace {

class AnnotationPictureTest : public ProjectGLTest {
protected:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;

    void SetUp() override
    {
        ProjectGLTest::SetUp();
        if (HasFatalFailure())
            return;
        ConfigManager::ResetConfig();
        m_vertexArray = std::make_unique<ScopedVertexArray>();
        ASSERT_EQ(m_target.Init(kWidth, kHeight, true, false, true, false), 0);
        TextEngine& text = TextEngine::GetInstance();
        text.Init({DejaVuSans()});
        text.AddStyle("Large", 28, 0, 0);
        text.AddStyle("ScaleBar", 10, 0, 0);
        m_textProgram = BuildProgram(ReadResource("shaders/textShader.vs"), ReadResource("shaders/textShader.fs"));
        text.SetShader(m_textProgram.get());
        m_labels.Init();
        m_db.SetPath(m_folder.Path() / "labels");
        ASSERT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
    }
    void TearDown() override
    {
        m_db.CloseDB();
        TextEngine::GetInstance().Free();
        TextEngine::GetInstance().SetShader(nullptr);
        m_target.Unbind();
        m_vertexArray.reset();
        ProjectGLTest::TearDown();
    }

    // The camera 60 centimetres in front of the placed volume's centre (as
    // close as a user stands to a volume a metre wide), looking at it along
    // +y with z up.
    void LookAt(const glm::vec3& centre)
    {
        m_camera.SetPerspective(60.0f, static_cast<float>(kWidth) / static_cast<float>(kHeight));
        m_camera.SetNearFar(0.05f, 10.0f);
        m_camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        m_camera.SetPosition(centre - glm::vec3(0.0f, 0.6f, 0.0f));
        m_camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
        m_camera.UpdateProjection();
    }
    // One frame: the project's update, then its renderer drawn with its
    // placement, as the application draws it.
    std::vector<uint8_t> Frame(VoxelProject& project)
    {
        project.Update(1.0f / 60.0f);
        m_target.Bind();
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClearDepth(1.0);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        project.GetGrFront()->Draw(&m_camera, project.GetTransformation()->GetCorrectedTransform());
        return ReadPixels(kWidth, kHeight);
    }
    glm::ivec2 PixelOf(VoxelProject& project, const glm::vec3& model) const
    {
        const glm::vec4 world = project.GetTransformation()->GetCorrectedTransform() * glm::vec4(model, 1.0f);
        const glm::vec4 clip = *m_camera.GetProjectionMatrix() * *m_camera.GetViewMatrix() * world;
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return glm::ivec2(glm::floor((ndc * 0.5f + 0.5f) * glm::vec2(kWidth, kHeight)));
    }
    // Pixels within `radius` of `centre` that `matches` accepts.
    static int Count(const std::vector<uint8_t>& pixels, glm::ivec2 centre, int radius,
                     const std::function<bool(const uint8_t*)>& matches)
    {
        int count = 0;
        for (int y = std::max(0, centre.y - radius); y <= std::min(kHeight - 1, centre.y + radius); ++y)
            for (int x = std::max(0, centre.x - radius); x <= std::min(kWidth - 1, centre.x + radius); ++x)
                if (matches(&pixels[static_cast<size_t>((y * kWidth + x) * 4)]))
                    ++count;
        return count;
    }
    // A pixel of that colour's hue: lit (its brightest channel at least
    // `floor`), and each channel in the colour's proportions.
    static std::function<bool(const uint8_t*)> Hue(const glm::ivec3& colour, int floor = 60)
    {
        return [colour, floor](const uint8_t* p) {
            const int brightest = std::max({p[0], p[1], p[2]});
            if (brightest < floor)
                return false;
            const int top = std::max({colour.r, colour.g, colour.b});
            for (int c = 0; c < 3; ++c)
                if (std::abs(p[c] * top / brightest - colour[c]) > 70)
                    return false;
            return true;
        };
    }
    static bool Lit(const uint8_t* p) { return p[0] > 40 || p[1] > 40 || p[2] > 40; }
    // The picture as a PNG file in the test's own folder, for a person
    // stepping through the test to look at.
    void Keep(const std::vector<uint8_t>& pixels, const char* name)
    {
        Raster picture = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(kWidth, kHeight, 1));
        ASSERT_TRUE(picture.Valid());
        std::memcpy(picture.GetData(), pixels.data(), pixels.size());
        const std::vector<uint8_t> png = Raster2PNG(picture);
        std::ofstream(m_folder.Path() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }

    TempDir m_folder;
    ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", (m_folder.Path() / "home").string()};
    SB::FBO m_target;
    SB::Camera m_camera;
    std::unique_ptr<ScopedVertexArray> m_vertexArray;
    std::unique_ptr<SB::Shader> m_textProgram;
    LabelTextureFactory m_labels;
    ProjectIO::DBAccessor m_db;
};

TEST_F(AnnotationPictureTest, EachAnnotationCoversPixelsOfItsColourWhereItIsPlaced)
{
    ASSERT_EQ(ConfigManager::GetFloatVariable("radiusMultiplier"), 1.0f) << "not the shipped setting";
    TestVoxelProject project(m_core.get(), false);
    project.Init();
    project.BindProject(MakeGeneratedProject(1, 1, m_folder));
    ASSERT_NE(project.GetTransformation(), nullptr);
    // Opening a 512-voxel volume places it a metre wide in the room.
    ITransformation& placement = *project.GetTransformation();
    placement.SetBox(Box{glm::vec3(-256.0f), glm::vec3(256.0f)});
    placement.ResetPlacement();
    LookAt(glm::vec3(placement.GetCorrectedTransform() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)));
    // The scale bar as opening the volume makes it, moved from the volume's
    // corner (beside the camera) into the picture, below the marks.
    project.GetMeasuringToolManager()->InitScaleBar(glm::vec3(256.0f));
    project.GetMeasuringToolManager()->SetScaleBarPosition(glm::vec3(-30.0f, 0.0f, -150.0f));

    const std::vector<uint8_t> empty = Frame(project);
    const glm::vec3 counted[] = {{-160, 0, 140}, {-110, 0, 140}, {-160, 0, 90}};
    const glm::vec3 measured[] = {{40, 0, 150}, {200, 0, 150}};
    const glm::vec3 labelled(-140, 0, -120);
    const glm::vec3 tracked(140, 0, -120);
    for (const glm::vec3& place : {counted[0], measured[0], labelled, tracked})
        ASSERT_EQ(Count(empty, PixelOf(project, place), 12, Lit), 0) << "something is drawn there already";

    CountingPointManager& counting = *project.GetCountingPointManager();
    for (const glm::vec3& point : counted)
        counting.InsertPoint(point, 0);
    project.GetMeasuringToolManager()->AddMeasurement({measured[0], measured[1]}, {0.0f, 160.0f});
    std::string key;
    ASSERT_TRUE(m_db.ExperimentKey(ProjectIO::LabelKey("nucleus"), key));
    m_db.PutSerializedString(key, "nucleus");
    LabelManager& labels = *project.GetLabelManager();
    labels.InjectDB(m_db, &m_labels);
    ASSERT_FALSE(labels.GetLabels().empty());
    // The size a label is placed at: a millimetre per pixel of its text.
    labels.AddLabelInstance(0, labelled, 0.001f);
    project.GetOnionTrackingManager()->CreatePointSeries(project.GetCurrentFrameId(), tracked, glm::ivec3(0, 255, 0));

    const std::vector<uint8_t> shown = Frame(project);
    Keep(shown, "annotation_picture.png");
    const glm::ivec3 pointColour = CountingPointManager::GetColorByID(0);
    for (const glm::vec3& point : counted)
        EXPECT_GE(Count(shown, PixelOf(project, point), 6, Hue(pointColour)), 5)
            << "the counting point at " << point.x << "," << point.z << " is too small to see";
    // The dashes between the two ends, away from the end points: a line a
    // millimetre wide glows faintly.
    const glm::ivec3 lineColour(GetPaletteColorIntRGBA(0));
    int dashes = 0;
    for (float t = 0.25f; t <= 0.75f; t += 0.05f)
        dashes += Count(shown, PixelOf(project, glm::mix(measured[0], measured[1], t)), 2, Hue(lineColour, 15));
    EXPECT_GE(dashes, 8) << "the measurement's dashes are too thin to see";
    EXPECT_GE(Count(shown, PixelOf(project, measured[1]), 6, Hue(lineColour)), 5) << "its end point";
    const int text = Count(shown, PixelOf(project, labelled), 40, [](const uint8_t* p) {
        return p[0] > 120 && p[1] > 120 && p[2] > 120;
    });
    EXPECT_GE(text, 50) << "the label's text is too small to read";
    EXPECT_GE(Count(shown, PixelOf(project, tracked), 6, Hue(glm::ivec3(0, 255, 0))), 2)
        << "the onion series' point is too small to see";
    // The scale bar's red, green and blue axes from its origin.
    const glm::vec3 origin = project.GetMeasuringToolManager()->GetScaleBarPosition();
    const float length = project.GetMeasuringToolManager()->GetScaleBarLength();
    const glm::ivec3 axisColours[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int axis = 0; axis < 3; axis += 2) {
        glm::vec3 middle = origin;
        middle[axis] += 0.5f * length;
        EXPECT_GE(Count(shown, PixelOf(project, middle), 3, Hue(axisColours[axis])), 2)
            << "scale bar axis " << axis << " is too thin to see";
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
