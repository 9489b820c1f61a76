// Writes the session tool's radial-menu icons that no other set holds, in
// the size and on the disc of the icons InitialsIcon.h draws, with a white
// pictogram: "confetti.pvr" (party mode: a party popper, its cone at the
// lower left, with pieces of confetti flying out to the upper right),
// "micOn.pvr" (unmute: a microphone on its stand) and "micOff.pvr" (mute:
// the same microphone struck through). Disc and pictogram are anti-aliased
// by each texel's coverage (4 x 4 samples).
//
// The files are the same on every run and are committed.
//
// Usage: make_multiplayer_tool_icons <texture folder>
#include "InitialsIcon.h"

#include <cmath>
#include <functional>

namespace {

using InitialsIcon::kSize;

using InitialsIcon::DistanceToSegment;
using InitialsIcon::Point;

float Cross(Point o, Point a, Point b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

bool InTriangle(Point p, Point a, Point b, Point c)
{
    const float ab = Cross(a, b, p), bc = Cross(b, c, p), ca = Cross(c, a, p);
    return (ab >= 0.0f && bc >= 0.0f && ca >= 0.0f) || (ab <= 0.0f && bc <= 0.0f && ca <= 0.0f);
}

// The popper's cone, its tip at the lower left and its mouth open towards
// the upper right, and the pieces: dots and short dashes beyond the mouth.
bool InConfetti(Point p)
{
    if (InTriangle(p, {14.0f, 50.0f}, {22.0f, 26.0f}, {38.0f, 42.0f}))
        return true;
    const Point dots[] = {{34.0f, 18.0f}, {46.0f, 24.0f}, {42.0f, 34.0f}, {50.0f, 38.0f}, {28.0f, 14.0f}};
    for (const Point& dot : dots)
        if (std::hypot(p.x - dot.x, p.y - dot.y) <= 2.6f)
            return true;
    const Point dashes[][2] = {{{38.0f, 12.0f}, {42.0f, 16.0f}}, {{50.0f, 28.0f}, {54.0f, 26.0f}},
                               {{30.0f, 24.0f}, {32.0f, 20.0f}}, {{44.0f, 44.0f}, {48.0f, 46.0f}}};
    for (const auto& dash : dashes)
        if (DistanceToSegment(p, dash[0], dash[1]) <= 1.4f)
            return true;
    return false;
}

// The microphone: a capsule (a rounded bar), the cradle arc below it, the
// stem and the foot.
bool InMicrophone(Point p)
{
    if (DistanceToSegment(p, {32.0f, 18.0f}, {32.0f, 30.0f}) <= 6.5f)
        return true;
    const float r = std::hypot(p.x - 32.0f, p.y - 30.0f);
    if (p.y >= 30.0f && std::fabs(r - 11.0f) <= 1.5f)
        return true;
    return DistanceToSegment(p, {32.0f, 41.0f}, {32.0f, 48.0f}) <= 1.5f ||
           DistanceToSegment(p, {25.0f, 49.0f}, {39.0f, 49.0f}) <= 1.5f;
}

// The microphone with a stroke from the upper left to the lower right,
// kept apart from it by a gap of the disc's colour.
bool InMutedMicrophone(Point p)
{
    const float stroke = DistanceToSegment(p, {16.0f, 14.0f}, {48.0f, 50.0f});
    if (stroke <= 2.0f)
        return true;
    return stroke > 4.0f && InMicrophone(p);
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<TextureTool::FolderTexture> textures = {
        {"confetti.pvr", kSize, [] { return InitialsIcon::DrawPictogram(InConfetti, 210, 80, 160); }},
        {"micOn.pvr", kSize, [] { return InitialsIcon::DrawPictogram(InMicrophone, 50, 160, 90); }},
        {"micOff.pvr", kSize, [] { return InitialsIcon::DrawPictogram(InMutedMicrophone, 190, 60, 60); }},
    };
    return TextureTool::FolderToolMain(argc, argv, textures);
}
