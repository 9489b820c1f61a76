// The user pictogram and the party hat: figures made of skeleton spheres and
// cylinders, drawn into a GeometryRenderer like any other glowing shape.
#include "render/GeometryRenderer.h"

#include "render/TextureManager.h"

#include <algorithm>
#include <initializer_list>

namespace {

// Features float just in front of the face plate, which faces -z.
constexpr float kFeatureDepth = -0.0072f;

struct LocalPoint {
    float x, y, z;
};

// A figure is drawn for a transform whose columns are its axes, used
// unnormalised so that the transform's scale scales the figure.
class FigureFrame {
public:
    explicit FigureFrame(const glm::mat4& transform)
        : m_origin(transform[3]), m_x(transform[0]), m_y(transform[1]), m_z(transform[2])
    {
    }
    glm::vec3 operator()(const LocalPoint& p) const { return m_origin + p.x * m_x + p.y * m_y + p.z * m_z; }

private:
    glm::vec3 m_origin, m_x, m_y, m_z;
};

glm::ivec4 FigureColour(const glm::ivec3& colour)
{
    return glm::ivec4(colour / 2, 255);
}

glm::ivec4 DarkColour(const glm::ivec4& figure)
{
    return glm::ivec4(glm::ivec3(figure) / 5, 255);
}

void AddPoints(GeometryRenderer& renderer, const FigureFrame& frame, std::initializer_list<LocalPoint> points,
               float size, const glm::ivec4& colour)
{
    for (const LocalPoint& p : points)
        renderer.AddVertex(frame(p), size, colour);
}

// One skeleton strip: spheres at the points joined by cylinders.
void Strip(GeometryRenderer& renderer, const FigureFrame& frame, std::initializer_list<LocalPoint> points, float size,
           const glm::ivec4& colour)
{
    AddPoints(renderer, frame, points, size, colour);
    renderer.CommitSWCStrip();
}

} // namespace

void GeometryRenderer::DrawFigureHat(const glm::mat4& transform, const glm::ivec4& colour, float tilt)
{
    const FigureFrame frame(transform);
    const float c = tilt;
    const LocalPoint tip{-1.55f * c, 0.225f, kFeatureDepth};
    // The cone's radius grows from the tip to the base.
    AddVertex(frame(tip), 0.0032f, colour);
    AddVertex(frame({-c, 0.075f, kFeatureDepth}), 0.0632f, colour);
    CommitSWCCylinderStrip();
    for (const LocalPoint& tuft : {LocalPoint{-1.5f * c, 0.255f, kFeatureDepth},
                                   LocalPoint{0.008f - 1.5f * c, 0.245f, kFeatureDepth},
                                   LocalPoint{-0.02f - 1.5f * c, 0.245f, kFeatureDepth}})
        Strip(*this, frame, {tip, tuft}, 0.0032f, colour);
}

void GeometryRenderer::DrawPartyHat(const glm::ivec3& colour, const glm::mat4& transform)
{
    DrawFigureHat(transform, FigureColour(colour), 0.0f);
}

void GeometryRenderer::DrawUserFigure(const glm::ivec3& colour, const glm::mat4& transform, float voiceLevel,
                                      bool full, int emotion)
{
    enum Emotion { kNeutral = 0, kHappy = 1, kSad = 2, kAngry = 3, kParty = 4, kLate = 5 };
    const FigureFrame frame(transform);
    const glm::ivec4 figure = FigureColour(colour);
    const glm::ivec4 dark = DarkColour(figure);

    // Head: the front loop, its edges to the smaller rear loop, the rear loop.
    const LocalPoint a{-0.18f, -0.12f, 0.0f}, b{-0.18f, 0.12f, 0.0f}, c{0.18f, 0.12f, 0.0f}, d{0.18f, -0.12f, 0.0f};
    const LocalPoint ra{-0.12f, -0.06f, 0.12f}, rb{-0.12f, 0.06f, 0.12f}, rc{0.12f, 0.06f, 0.12f},
        rd{0.12f, -0.06f, 0.12f};
    constexpr float kOutline = 0.006f;
    Strip(*this, frame, {a, b, c, d, a}, kOutline, figure);
    const LocalPoint front[4] = {a, b, c, d};
    const LocalPoint rear[4] = {ra, rb, rc, rd};
    for (int i = 0; i < 4; ++i) {
        AddVertex(frame(front[i]), kOutline, figure);
        AddVertex(frame(rear[i]), kOutline, dark);
        CommitSWCStrip();
    }
    Strip(*this, frame, {ra, rb, rc, rd, ra}, kOutline, dark);
    if (!full)
        return;

    // The face plate: the plane program spans a, b, d to the whole front.
    AddPoints(*this, frame, {a, b, d}, kOutline, figure);
    SetBillboardTexture(TextureManager::GetInstance().GetTexture("vxGuyFace.pvr", 1), glm::ivec4(0));
    CommitTriangles();

    // Clamped into [0, 1]; a level that is not a number counts as silence.
    const float v = voiceLevel > 0.0f ? std::min(voiceLevel, 1.0f) : 0.0f;
    const float depth = 0.03f + 0.06f * v; // how far the open mouth drops
    constexpr float kLine = 0.0032f;
    const float z = kFeatureDepth;

    if (emotion == kParty) {
        constexpr float kArcDepth = -0.0144f;
        Strip(*this, frame,
              {{-0.019667f, 0.0325f, kArcDepth}, {-0.026333f, 0.04f, kArcDepth}, {-0.039667f, 0.04f, kArcDepth},
               {-0.046333f, 0.0325f, kArcDepth}},
              kLine, figure);
        Strip(*this, frame,
              {{0.046333f, 0.0325f, kArcDepth}, {0.039667f, 0.04f, kArcDepth}, {0.026333f, 0.04f, kArcDepth},
               {0.019667f, 0.0325f, kArcDepth}},
              kLine, figure);
    } else if (emotion == kLate) {
        constexpr float kCross = 0.003f;
        Strip(*this, frame, {{-0.045f, 0.018f, z}, {-0.021f, 0.042f, z}}, kCross, figure);
        Strip(*this, frame, {{-0.021f, 0.018f, z}, {-0.045f, 0.042f, z}}, kCross, figure);
        Strip(*this, frame, {{0.021f, 0.018f, z}, {0.045f, 0.042f, z}}, kCross, figure);
        Strip(*this, frame, {{0.045f, 0.018f, z}, {0.021f, 0.042f, z}}, kCross, figure);
    } else {
        AddPoints(*this, frame, {{-0.033f, 0.03f, z}, {0.033f, 0.03f, z}}, 0.012f, figure);
        CommitSWCSpheres();
    }

    switch (emotion) {
    case kHappy:
    case kParty:
        Strip(*this, frame,
              {{0.048f, -0.0225f, z}, {0.024f, -0.03f, z}, {-0.024f, -0.03f, z}, {-0.048f, -0.0225f, z},
               {-0.024f, -depth, z}, {0.024f, -depth, z}, {0.048f, -0.0225f, z}},
              kLine, figure);
        if (emotion == kParty)
            DrawFigureHat(transform, figure, 0.125f);
        break;
    case kSad:
    case kAngry: {
        const float l = 0.05f - 0.004999999f * v;
        const float m = 1.25f * l;
        const float outer = emotion == kSad ? l : m;
        const float inner = emotion == kSad ? m : l;
        Strip(*this, frame, {{-0.0495f, outer, z}, {-0.0165f, inner, z}}, kLine, figure);
        Strip(*this, frame, {{0.0495f, outer, z}, {0.0165f, inner, z}}, kLine, figure);
        AddPoints(*this, frame,
                  {{0.048f, -0.0375f, z}, {0.024f, -0.03f, z}, {-0.024f, -0.03f, z}, {-0.048f, -0.0375f, z}}, kLine,
                  figure);
        // A raised voice opens the frown below.
        if (v > 0.1f)
            AddPoints(*this, frame, {{-0.048f, -depth, z}, {0.048f, -depth, z}, {0.048f, -0.0375f, z}}, kLine, figure);
        CommitSWCStrip();
        break;
    }
    default:
        Strip(*this, frame,
              {{0.036f, -0.03f, z}, {-0.036f, -0.03f, z}, {-0.024f, -depth, z}, {0.024f, -depth, z},
               {0.036f, -0.03f, z}},
              kLine, figure);
        break;
    }
}
