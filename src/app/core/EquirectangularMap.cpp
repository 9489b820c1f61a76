/*
 * Builds a lookup table that gives, for each pixel of a longitude-latitude picture, the cube face
 * and face pixel to read. The constructor fixes the picture's size, asks DirectionOf for each
 * pixel's viewing direction, picks the face by the largest component and projects the direction
 * onto it with the axes from FaceBasis. Sizes must be set before the loop, because DirectionOf
 * divides by them.
 */
#include "app/core/EquirectangularMap.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMapPi = 3.14159265358979323846;

}  // namespace

EquirectangularMap::Basis EquirectangularMap::FaceBasis(Face face)
{
    const glm::dvec3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    switch (face) {
    case Left: return {-z, x, y};
    case Right: return {z, -x, y};
    case Front: return {x, z, y};
    case Back: return {-x, -z, y};
    case Top: return {y, z, -x};
    case Bottom: return {-y, z, x};
    }
    return {x, z, y};
}

EquirectangularMap::EquirectangularMap(int faceSize, bool halfTurn)
{
    m_coverage = halfTurn ? kMapPi : 2.0 * kMapPi;
    // Face pixels are stored in 16 bits, hence the upper limit. On return the sizes stay 0 and
    // Empty() is true.
    if (faceSize < 1 || faceSize > 65535)
        return;
    m_faceSize = faceSize;
    // Four faces wide for a whole turn, two for half: a face size of 512 gives 2048 by 1024 or
    // 1024 by 1024.
    m_width = static_cast<int>(m_coverage * 2.0 / kMapPi * faceSize);
    m_height = 2 * faceSize;
    m_entries.resize(static_cast<size_t>(m_width) * m_height);

    const double half = faceSize / 2.0;
    const int last = faceSize - 1;
    for (int k = 0; k < m_height; ++k)
        for (int j = 0; j < m_width; ++j) {
            const glm::dvec3 d = DirectionOf(j, k);
            // The face the direction leaves the cube through: its largest
            // component.
            const glm::dvec3 a = glm::abs(d);
            Face face;
            if (a.y >= a.x && a.y >= a.z)
                face = d.y > 0 ? Top : Bottom;
            else if (a.x >= a.z)
                face = d.x > 0 ? Front : Back;
            else
                face = d.z > 0 ? Right : Left;
            const Basis basis = FaceBasis(face);
            // The chosen axis carries the largest component of a unit vector, so depth is at least
            // about 0.577: the divisions are defined, and u and v stay within -1 to 1.
            const double depth = glm::dot(d, basis.forward);
            const double u = glm::dot(d, basis.right) / depth;
            const double v = glm::dot(d, basis.up) / depth;
            Entry& entry = m_entries[static_cast<size_t>(k) * m_width + j];
            entry.face = face;
            // Maps -1..1 to 0..faceSize: with 4 pixels, u = 0.5 gives column 3, and u = 1 gives 4,
            // which the clamp brings back to 3.
            entry.x = static_cast<uint16_t>(std::clamp(static_cast<int>(std::floor(half + u * half)), 0, last));
            entry.y = static_cast<uint16_t>(std::clamp(static_cast<int>(std::floor(half + v * half)), 0, last));
        }
}

glm::dvec3 EquirectangularMap::DirectionOf(int j, int k) const
{
    // Pixel centres, so that the picture is symmetric about its middle.
    const double longitude = (2.0 * (j + 0.5) / m_width - 1.0) * (m_coverage / (2.0 * kMapPi)) * kMapPi;
    const double latitude = (2.0 * (k + 0.5) / m_height - 1.0) * kMapPi / 2.0;
    return glm::dvec3(std::cos(latitude) * std::cos(longitude), std::sin(latitude),
                      std::sin(longitude) * std::cos(latitude));
}
