// EquirectangularMap: where each pixel of a stereo 360-degree picture comes
// from among six cube-face pictures rendered around one eye.
//
// The map works in the eye's own frame: x the forward direction, y up, z to
// the right. Output column j and row k (rows bottom first, as Rasters keep
// them) look along longitude (2j / W - 1) * coverage / 2 and latitude
// (2k / H - 1) * pi / 2, that is along (cos lat cos lon, sin lat,
// sin lon cos lat). Each direction is taken from the face it leaves the cube
// through, at the face pixel of its gnomonic projection. Every face is a
// square picture of f pixels, bottom row first, rendered by a camera whose
// right axis is its forward axis crossed with its up axis (FaceBasis); the
// table is only right for faces rendered with those bases.
//
// A plain value, built once per picture; any thread.
#pragma once

#include <glm/vec3.hpp>

#include <cstdint>
#include <vector>

class EquirectangularMap {
public:
    // The faces in the order they are rendered.
    enum Face : uint8_t { Left = 0, Right = 1, Front = 2, Back = 3, Top = 4, Bottom = 5 };
    static constexpr int kFaceCount = 6;

    // One output pixel's source: the face and the face pixel (column, row
    // from the bottom).
    struct Entry {
        uint16_t x = 0;
        uint16_t y = 0;
        uint8_t face = Front;
    };

    // A face camera's axes in the eye's frame. The top and bottom faces keep
    // the front face's right axis: the top face's picture has the backward
    // direction at its top, the bottom face's the forward direction.
    struct Basis {
        glm::dvec3 forward;
        glm::dvec3 right;
        glm::dvec3 up;
    };
    static Basis FaceBasis(Face face);

    // For faces of `faceSize` pixels covering a whole turn of longitude, or
    // half a turn (`halfTurn`, for phones). Width = coverage * 2 / pi * f,
    // height = 2 f. A face size below 1 (or above 65535) builds no table.
    EquirectangularMap(int faceSize, bool halfTurn);

    bool Empty() const { return m_entries.empty(); }
    int GetFaceSize() const { return m_faceSize; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    // Column j in [0, width), row k in [0, height).
    const Entry& At(int j, int k) const { return m_entries[static_cast<size_t>(k) * m_width + j]; }

    // The direction of output pixel (j, k), a unit vector in the eye's frame.
    glm::dvec3 DirectionOf(int j, int k) const;

private:
    int m_faceSize = 0;
    double m_coverage = 0.0;
    int m_width = 0;
    int m_height = 0;
    std::vector<Entry> m_entries;
};
