// PointSetAlignment: the similarity transform (rotation, uniform scale,
// translation) that carries the first points of a list of pairs onto their
// second points, as the transformation tool's point-set mode computes it.
//
// AlignPointPairs works in single precision: the scale is the ratio of the
// root-mean-square distances of the two point sets from their centroids
// (not the least-squares scale); the rotation comes from a two-sided Jacobi
// SVD of the 4 x 4 matrix H = B x A^T of the centred, homogeneous points
// (thin U and V), R = U x V^T. No determinant check is made, so mirror-image
// sets give a reflection. In mesh mode the rotation is transposed.
//
// Result = translate(cb) x G x scale(l) x translate(-ca), G = R (volume
// mode) or R^T (mesh mode), ca and cb the centroids, l the scale. The
// transposed form suits matrices applied to row vectors; this engine's mesh
// sets take column vectors, so the transformation tool aligns surfaces with
// the volume mode's rotation.
//
// IsAlignable tells beforehand whether the pairs give a usable result: at
// least one pair, neither point set collapsed onto its centroid, every
// coordinate and the result finite.
//
// Thread safety: pure functions.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <vector>

// One pair of corresponding points; (0, 0, 0) counts as not set.
struct PointPair {
    glm::vec3 first{0.0f};
    glm::vec3 second{0.0f};
};

glm::mat4 AlignPointPairs(const std::vector<PointPair>& pairs, bool meshMode);

// True when AlignPointPairs of `pairs` is a finite transform with a
// positive, finite scale.
bool IsAlignable(const std::vector<PointPair>& pairs, bool meshMode);
