// Writes the radial-menu icons of the transformation tool, in the size and
// on the disc of the icons InitialsIcon.h draws, with a white pictogram
// instead of initials:
//   "Transformation_Teleport.pvr"       a jump arc landing on a ring on the floor
//   "Transformation_LaserPointer.pvr"   a beam leaving a handle, with its spot
//   "Transformation_SurfaceOnly_ON.pvr" a closed surface alone (move surfaces only)
//   "Transformation_SurfaceOnly_OFF.pvr" the surface inside its data box (move everything)
// Disc and pictogram are anti-aliased by each texel's coverage (4 x 4
// samples).
//
// The files are the same on every run and are committed.
//
// Usage: make_transformation_tool_icons <texture folder>
#include "InitialsIcon.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

using InitialsIcon::kSize;

using InitialsIcon::DistanceToSegment;
using InitialsIcon::Point;

// An ellipse outline of half axes (rx, ry) about `centre`, `width` wide.
bool OnEllipse(Point p, Point centre, float rx, float ry, float width)
{
    const float u = (p.x - centre.x) / rx, v = (p.y - centre.y) / ry;
    const float r = std::sqrt(u * u + v * v);
    // The distance to the outline, roughly, in texels.
    return std::fabs(r - 1.0f) * std::min(rx, ry) <= width * 0.5f;
}

// A parabola from the left up and over to a ring lying on the floor.
bool InTeleport(Point p)
{
    if (OnEllipse(p, {44.0f, 46.0f}, 8.0f, 3.0f, 2.5f))
        return true;
    // y = 46 - h x (1 - x) over x in [0, 1], from (14, 46) to (44, 46).
    for (int i = 0; i < 24; ++i) {
        const float t0 = i / 24.0f, t1 = (i + 1) / 24.0f;
        const Point a{14.0f + 30.0f * t0, 46.0f - 96.0f * t0 * (1.0f - t0)};
        const Point b{14.0f + 30.0f * t1, 46.0f - 96.0f * t1 * (1.0f - t1)};
        // A dashed arc: every other piece.
        if (i % 3 != 2 && DistanceToSegment(p, a, b) <= 1.6f)
            return true;
    }
    return false;
}

// A handle at the lower left, a beam to the upper right, a spot at its end.
bool InLaserPointer(Point p)
{
    if (DistanceToSegment(p, {13.0f, 51.0f}, {22.0f, 42.0f}) <= 4.0f)
        return true;
    if (DistanceToSegment(p, {22.0f, 42.0f}, {46.0f, 18.0f}) <= 1.2f)
        return true;
    return std::hypot(p.x - 47.0f, p.y - 17.0f) <= 4.0f;
}

// A closed surface: a lumpy outline, and a highlight that makes it round.
bool InSurface(Point p, float scale)
{
    const Point centre{32.0f, 32.0f};
    const float dx = (p.x - centre.x) / scale, dy = (p.y - centre.y) / scale;
    const float a = std::atan2(dy, dx);
    const float r = std::hypot(dx, dy);
    const float outline = 15.0f + 2.5f * std::sin(3.0f * a) + 1.5f * std::cos(2.0f * a);
    if (std::fabs(r - outline) <= 1.5f / scale)
        return true;
    return std::hypot(dx + 5.0f, dy + 5.0f) <= 3.0f;
}

bool InSurfaceOnly(Point p)
{
    return InSurface(p, 1.0f);
}

// The surface, smaller, inside the corners of its box.
bool InSurfaceInBox(Point p)
{
    if (InSurface(p, 0.7f))
        return true;
    constexpr float lo = 14.0f, hi = 50.0f, arm = 9.0f, w = 1.5f;
    for (const float cx : {lo, hi})
        for (const float cy : {lo, hi}) {
            const float sx = cx == lo ? 1.0f : -1.0f, sy = cy == lo ? 1.0f : -1.0f;
            if (DistanceToSegment(p, {cx, cy}, {cx + sx * arm, cy}) <= w ||
                DistanceToSegment(p, {cx, cy}, {cx, cy + sy * arm}) <= w)
                return true;
        }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<TextureTool::FolderTexture> textures = {
        {"Transformation_Teleport.pvr", kSize, [] { return InitialsIcon::DrawPictogram(InTeleport, 60, 120, 190); }},
        {"Transformation_LaserPointer.pvr", kSize, [] { return InitialsIcon::DrawPictogram(InLaserPointer, 190, 60, 60); }},
        {"Transformation_SurfaceOnly_ON.pvr", kSize, [] { return InitialsIcon::DrawPictogram(InSurfaceOnly, 60, 150, 90); }},
        {"Transformation_SurfaceOnly_OFF.pvr", kSize, [] { return InitialsIcon::DrawPictogram(InSurfaceInBox, 120, 120, 130); }},
    };
    return TextureTool::FolderToolMain(argc, argv, textures);
}
