// Writes the radial-menu icons of the measuring tool, in the size and on
// the disc of the icons InitialsIcon.h draws, with a white pictogram instead
// of initials: "Measure_Ruler.pvr" (back to distance mode: a ruler with
// tick marks) and "Measure_Angle.pvr" (angle mode: two rays from a vertex
// with the arc between them). Disc and pictogram are anti-aliased by each
// texel's coverage (4 x 4 samples).
//
// The files are the same on every run and are committed.
//
// Usage: make_measuring_tool_icons <texture folder>
#include "InitialsIcon.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

using InitialsIcon::kSize;

using InitialsIcon::DistanceToSegment;
using InitialsIcon::Point;

// A ruler lying across the disc, its upper edge notched by ticks, every
// other one longer.
bool InRuler(Point p)
{
    if (p.x < 11.0f || p.x > 53.0f || p.y < 24.0f || p.y > 40.0f)
        return false;
    for (int tick = 0; tick < 7; ++tick) {
        const float x = 14.0f + 6.0f * tick;
        const float depth = tick % 2 == 0 ? 8.0f : 5.0f;
        if (p.x >= x && p.x < x + 2.0f && p.y < 24.0f + depth)
            return false;
    }
    return true;
}

// Two rays from a vertex at the lower left, 50 degrees apart, and the arc
// that marks the angle between them.
bool InAngle(Point p)
{
    constexpr float kPi = 3.14159265f;
    const Point vertex{15.0f, 46.0f};
    const float opening = 50.0f * kPi / 180.0f;
    const Point along{vertex.x + 38.0f, vertex.y};
    const Point up{vertex.x + 38.0f * std::cos(opening), vertex.y - 38.0f * std::sin(opening)};
    if (DistanceToSegment(p, vertex, along) <= 1.75f || DistanceToSegment(p, vertex, up) <= 1.75f)
        return true;
    const float r = std::hypot(p.x - vertex.x, p.y - vertex.y);
    const float a = std::atan2(vertex.y - p.y, p.x - vertex.x);
    return std::fabs(r - 17.0f) <= 1.25f && a >= 0.0f && a <= opening;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<TextureTool::FolderTexture> textures = {
        {"Measure_Ruler.pvr", kSize, [] { return InitialsIcon::DrawPictogram(InRuler, 200, 140, 40); }},
        {"Measure_Angle.pvr", kSize, [] { return InitialsIcon::DrawPictogram(InAngle, 70, 110, 190); }},
    };
    return TextureTool::FolderToolMain(argc, argv, textures);
}
