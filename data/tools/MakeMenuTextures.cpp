// Writes the main menu's pictures into a folder (the data folder's
// "Textures"), each 64 x 64 texels of uncompressed RGBA8:
//   "folderClosed.pvr"              a closed folder on a transparent ground;
//   "folderClosedSynced.pvr"        the same folder with a round blue badge
//                                   holding a broken white ring (synced);
//   "defaultProjectThumbnail.pvr"   the tile of a project without a picture:
//                                   a shaded cube on a dark opaque ground.
// Edges are anti-aliased by averaging 4 x 4 samples per texel. The files are
// the same on every run and are committed.
//
// Usage: make_menu_textures <folder>
#include "TextureTool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 64;
constexpr int kSamples = 4;
constexpr float kPi = 3.14159265f;

// A colour with straight alpha (0 to 1); channels 0 to 255.
struct Paint {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};

// What is seen at a point of the picture (y grows downwards).
using Picture = std::function<Paint(float x, float y)>;

std::vector<uint8_t> Render(const Picture& picture)
{
    std::vector<uint8_t> texels;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            // Averaged with premultiplied alpha, so that a transparent
            // ground does not darken the edges.
            Paint sum;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    const Paint p = picture(x + (sx + 0.5f) / kSamples, y + (sy + 0.5f) / kSamples);
                    sum.r += p.r * p.a;
                    sum.g += p.g * p.a;
                    sum.b += p.b * p.a;
                    sum.a += p.a;
                }
            const float alpha = sum.a / (kSamples * kSamples);
            const float unpremultiply = sum.a > 0.0f ? 1.0f / sum.a : 0.0f;
            texels.push_back(SB::PVRWriter::ToByte(sum.r * unpremultiply));
            texels.push_back(SB::PVRWriter::ToByte(sum.g * unpremultiply));
            texels.push_back(SB::PVRWriter::ToByte(sum.b * unpremultiply));
            texels.push_back(SB::PVRWriter::ToByte(alpha * 255.0f));
        }
    return texels;
}

bool InRoundedRect(float x, float y, float left, float top, float right, float bottom, float radius)
{
    const float cx = std::clamp(x, left + radius, right - radius);
    const float cy = std::clamp(y, top + radius, bottom - radius);
    return x >= left && x <= right && y >= top && y <= bottom && std::hypot(x - cx, y - cy) <= radius;
}

Paint Folder(float x, float y)
{
    const Paint body{238.0f, 188.0f, 78.0f, 1.0f};
    const Paint back{206.0f, 152.0f, 52.0f, 1.0f};
    const Paint rim{150.0f, 104.0f, 28.0f, 1.0f};
    // The front cover, with a darker rim.
    if (InRoundedRect(x, y, 6.0f, 20.0f, 58.0f, 54.0f, 4.0f))
        return InRoundedRect(x, y, 7.5f, 21.5f, 56.5f, 52.5f, 2.5f) ? body : rim;
    // The back and its tab, showing above the cover.
    if (InRoundedRect(x, y, 6.0f, 12.0f, 28.0f, 24.0f, 3.0f) || InRoundedRect(x, y, 6.0f, 16.0f, 58.0f, 24.0f, 3.0f))
        return back;
    return {};
}

Paint SyncedFolder(float x, float y)
{
    constexpr float kCentreX = 47.0f, kCentreY = 45.0f;
    const float dx = x - kCentreX;
    const float dy = y - kCentreY;
    const float distance = std::hypot(dx, dy);
    if (distance > 14.0f)
        return Folder(x, y);
    if (distance > 12.5f)
        return {255.0f, 255.0f, 255.0f, 1.0f};
    // Two arcs chasing each other: the ring is broken where it crosses the
    // diagonal from top right to bottom left.
    const float angle = std::atan2(-dy, dx);
    const float fromGap = std::min(std::fabs(std::remainder(angle - kPi / 4.0f, kPi)), kPi);
    if (distance >= 5.5f && distance <= 8.5f && fromGap > 0.35f)
        return {255.0f, 255.0f, 255.0f, 1.0f};
    return {40.0f, 118.0f, 222.0f, 1.0f};
}

// Solves p = s * u + t * v and tells whether (s, t) lies in the unit square.
bool InParallelogram(float px, float py, float ux, float uy, float vx, float vy)
{
    const float determinant = ux * vy - uy * vx;
    const float s = (px * vy - py * vx) / determinant;
    const float t = (ux * py - uy * px) / determinant;
    return s >= 0.0f && s <= 1.0f && t >= 0.0f && t <= 1.0f;
}

Paint ProjectThumbnail(float x, float y)
{
    // The cube's three visible faces meet at the centre; each is spanned by
    // two of its edges as seen from the front corner.
    constexpr float kRadius = 20.0f;
    const float px = x - 32.0f;
    const float py = y - 33.0f;
    const float ex = kRadius * std::cos(kPi / 6.0f);
    const float ey = kRadius * std::sin(kPi / 6.0f);
    if (InParallelogram(px, py, ex, -ey, -ex, -ey))
        return {128.0f, 178.0f, 226.0f, 1.0f};
    if (InParallelogram(px, py, -ex, -ey, 0.0f, kRadius))
        return {74.0f, 116.0f, 168.0f, 1.0f};
    if (InParallelogram(px, py, ex, -ey, 0.0f, kRadius))
        return {46.0f, 78.0f, 124.0f, 1.0f};
    const float fade = y / kSize;
    return {34.0f - 14.0f * fade, 38.0f - 16.0f * fade, 48.0f - 20.0f * fade, 1.0f};
}

} // namespace

int main(int argc, char** argv)
{
    const auto square = [](Picture picture) { return [picture] { return Render(picture); }; };
    return TextureTool::FolderToolMain(argc, argv,
                                       {{"folderClosed.pvr", kSize, square(Folder)},
                                        {"folderClosedSynced.pvr", kSize, square(SyncedFolder)},
                                        {"defaultProjectThumbnail.pvr", kSize, square(ProjectThumbnail)}});
}
