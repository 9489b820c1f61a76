#include "collision/AABBOptimizedTree.h"
#include "collision/AABBTree.h"
#include "collision/AABBTreeBuilder.h"
#include "collision/MeshInterface.h"
#include "collision/detail/FlatTreeBuild.h"

#include <glm/common.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Collision {

namespace {

// --- Flattening -------------------------------------------------------------

// Leaf kinds: a node's pair takes the next two free indices, then the
// positive subtree is laid out, then the negative one.
void FlattenLeafTree(AABBCollisionNode* nodes, uint32_t index, uint32_t& nextFree, const AABBTreeNode* source) {
    for (;;) {
        nodes[index].aabb = source->GetAABB();
        if (source->IsLeaf()) {
            nodes[index].data = TriangleToTag(source->GetPrimitives()[0]);
            return;
        }
        const uint32_t pos = nextFree;
        nextFree += 2;
        nodes[index].data = reinterpret_cast<uintptr_t>(&nodes[pos]);
        FlattenLeafTree(nodes, pos, nextFree, source->GetPos());
        index = pos + 1;
        source = source->GetNeg();
    }
}

// No-leaf kinds: only internal nodes get an index; a leaf child becomes a
// triangle tag. The whole positive subtree precedes the negative child.
void FlattenNoLeafTree(AABBNoLeafNode* nodes, uint32_t index, uint32_t& nextFree, const AABBTreeNode* source) {
    for (;;) {
        nodes[index].aabb = source->GetAABB();
        const AABBTreeNode* pos = source->GetPos();
        const AABBTreeNode* neg = source->GetNeg();
        if (pos->IsLeaf()) {
            nodes[index].posData = TriangleToTag(pos->GetPrimitives()[0]);
        } else {
            const uint32_t child = nextFree++;
            nodes[index].posData = reinterpret_cast<uintptr_t>(&nodes[child]);
            FlattenNoLeafTree(nodes, child, nextFree, pos);
        }
        if (neg->IsLeaf()) {
            nodes[index].negData = TriangleToTag(neg->GetPrimitives()[0]);
            return;
        }
        const uint32_t child = nextFree++;
        nodes[index].negData = reinterpret_cast<uintptr_t>(&nodes[child]);
        index = child;
        source = neg;
    }
}

// A complete source tree has one triangle per leaf: 2N - 1 nodes.
bool IsCompleteSource(const AABBTree* tree, uint32_t minTriangles) {
    return tree && tree->GetNbPrimitives() >= minTriangles && tree->IsComplete();
}

template <class Node>
detail::NodeArray<Node> AllocateNodes(uint32_t count) {
    return detail::NodeArray<Node>(static_cast<Node*>(::operator new[](sizeof(Node) * size_t(count))));
}

template <class Node>
void ResizeNodes(detail::NodeArray<Node>& nodes, uint32_t& current, uint32_t count) {
    if (!nodes || count != current) {
        nodes = AllocateNodes<Node>(count);
        current = count;
    }
}

// The float tree of a complete source tree, or straight from the triangles.
bool FlattenLeaf(const AABBTree* tree, detail::NodeArray<AABBCollisionNode>& nodes, uint32_t& count) {
    if (!IsCompleteSource(tree, 1))
        return false;
    ResizeNodes(nodes, count, tree->GetNbPrimitives() * 2 - 1);
    uint32_t nextFree = 1;
    FlattenLeafTree(nodes.get(), 0, nextFree, tree);
    return true;
}

bool FlattenNoLeaf(const AABBTree* tree, detail::NodeArray<AABBNoLeafNode>& nodes, uint32_t& count) {
    // One triangle makes no internal node, and an empty array has no root to walk.
    if (!IsCompleteSource(tree, 2))
        return false;
    ResizeNodes(nodes, count, tree->GetNbPrimitives() - 1);
    uint32_t nextFree = 1;
    FlattenNoLeafTree(nodes.get(), 0, nextFree, tree);
    return true;
}

bool BuildLeaf(AABBTreeOfTrianglesBuilder& builder, detail::NodeArray<AABBCollisionNode>& nodes, uint32_t& count) {
    if (!detail::CanBuildFlat(builder)) {
        AABBTree source;
        return source.Build(&builder) && FlattenLeaf(&source, nodes, count);
    }
    // Into a new array: the build allocates, and a failure must leave the old tree whole.
    const uint32_t nodeCount = builder.GetNbPrimitives() * 2 - 1;
    detail::NodeArray<AABBCollisionNode> fresh = AllocateNodes<AABBCollisionNode>(nodeCount);
    detail::BuildFlatLeafTree(builder, fresh.get());
    nodes = std::move(fresh);
    count = nodeCount;
    return true;
}

bool BuildNoLeaf(AABBTreeOfTrianglesBuilder& builder, detail::NodeArray<AABBNoLeafNode>& nodes, uint32_t& count) {
    if (!detail::CanBuildFlat(builder)) {
        AABBTree source;
        return source.Build(&builder) && FlattenNoLeaf(&source, nodes, count);
    }
    if (builder.GetNbPrimitives() < 2)
        return false;
    const uint32_t nodeCount = builder.GetNbPrimitives() - 1;
    detail::NodeArray<AABBNoLeafNode> fresh = AllocateNodes<AABBNoLeafNode>(nodeCount);
    detail::BuildFlatNoLeafTree(builder, fresh.get());
    nodes = std::move(fresh);
    count = nodeCount;
    return true;
}

// --- Quantization -------------------------------------------------------------

// The smallest quantized extent, not below the truncated one, whose
// dequantized box holds [min, max]; 65535 when none does.
uint16_t FitExtent(float c, float coeff, float scale, uint16_t start, float min, float max) {
    const auto holds = [&](uint32_t q) {
        const float e = float(q) * coeff;
        return !(c + e < max || c - e > min);
    };
    if (holds(start))
        return start;
    if (coeff == 0.0f)
        return 65535;
    // Start from the estimate and settle on the exact float answer; holds()
    // grows monotonically with q.
    const float need = std::max(max - c, c - min) * scale;
    uint32_t q = 65535;
    if (need < 65535.0f)
        q = std::max<uint32_t>(start, uint32_t(std::ceil(std::max(need, 0.0f))));
    while (q > start && holds(q - 1))
        --q;
    while (q < 65535 && !holds(q))
        ++q;
    return uint16_t(q);
}

// One box into 16 bits: centre truncated toward zero, extent the smallest
// that holds the float box (FitExtent). The three axes go side by side in one
// register when they take the common road: the estimate is the answer.
class BoxQuantizer {
public:
    BoxQuantizer(const glm::vec3& centerScale, const glm::vec3& extentsScale, const glm::vec3& centerCoeff,
                 const glm::vec3& extentsCoeff)
        : m_centerScale(centerScale), m_extentsScale(extentsScale), m_centerCoeff(centerCoeff),
          m_extentsCoeff(extentsCoeff) {
#if defined(__SSE2__)
        m_cs = Load(centerScale);
        m_es = Load(extentsScale);
        m_cc = Load(centerCoeff);
        m_ec = Load(extentsCoeff);
#endif
    }

    void Quantize(const CollisionAABB& box, QuantizedAABB& q) const {
#if defined(__SSE2__)
        const __m128 center = Load(box.center), extents = Load(box.extents);
        const __m128 min = _mm_sub_ps(center, extents), max = _mm_add_ps(center, extents);
        const __m128i qc = _mm_cvttps_epi32(_mm_mul_ps(center, m_cs));
        const __m128i start = _mm_cvttps_epi32(_mm_mul_ps(extents, m_es));
        // The stored centre is the low 16 bits, sign-extended.
        const __m128i qc16 = _mm_srai_epi32(_mm_slli_epi32(qc, 16), 16);
        const __m128 c = _mm_mul_ps(_mm_cvtepi32_ps(qc16), m_cc);
        // Estimate: the first whole step at or above the need, at least the start.
        const __m128 need = _mm_mul_ps(_mm_max_ps(_mm_sub_ps(max, c), _mm_sub_ps(c, min)), m_es);
        const __m128 needPos = _mm_max_ps(need, _mm_setzero_ps());
        __m128i est = _mm_cvttps_epi32(_mm_min_ps(needPos, _mm_set1_ps(65536.0f)));
        est = _mm_sub_epi32(est, _mm_castps_si128(_mm_cmplt_ps(_mm_cvtepi32_ps(est), needPos)));
        est = Max(est, start);
        // By monotony the estimate is the answer when it holds and either is
        // the start or one step less does not hold.
        const __m128 atStart = _mm_castsi128_ps(_mm_cmpeq_epi32(est, start));
        const __m128 belowFails = Not(Holds(_mm_sub_epi32(est, _mm_set1_epi32(1)), c, min, max));
        const __m128 ok = _mm_and_ps(Holds(est, c, min, max), _mm_or_ps(atStart, belowFails));
        alignas(16) int32_t qcs[4], starts[4], ests[4];
        alignas(16) float cs[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(qcs), qc);
        _mm_store_si128(reinterpret_cast<__m128i*>(starts), start);
        _mm_store_si128(reinterpret_cast<__m128i*>(ests), est);
        _mm_store_ps(cs, c);
        const int okMask = _mm_movemask_ps(ok);
        for (int axis = 0; axis < 3; ++axis) {
            q.center[axis] = int16_t(qcs[axis]);
            if ((okMask >> axis) & 1 && ests[axis] <= 65535)
                q.extents[axis] = uint16_t(ests[axis]);
            else
                q.extents[axis] = FitExtent(cs[axis], m_extentsCoeff[axis], m_extentsScale[axis],
                                            uint16_t(starts[axis]), box.center[axis] - box.extents[axis],
                                            box.center[axis] + box.extents[axis]);
        }
#else
        const glm::vec3 min = box.center - box.extents;
        const glm::vec3 max = box.center + box.extents;
        for (int axis = 0; axis < 3; ++axis) {
            q.center[axis] = int16_t(int32_t(box.center[axis] * m_centerScale[axis]));
            const auto start = uint16_t(uint32_t(box.extents[axis] * m_extentsScale[axis]));
            const float c = float(q.center[axis]) * m_centerCoeff[axis];
            q.extents[axis] = FitExtent(c, m_extentsCoeff[axis], m_extentsScale[axis], start, min[axis], max[axis]);
        }
#endif
    }

private:
#if defined(__SSE2__)
    static __m128 Load(const glm::vec3& v) { return _mm_setr_ps(v.x, v.y, v.z, 0.0f); }
    static __m128i Max(__m128i a, __m128i b) {
        const __m128i greater = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
    }
    static __m128 Not(__m128 mask) { return _mm_andnot_ps(mask, _mm_castsi128_ps(_mm_set1_epi32(-1))); }
    // !(c + e < max || c - e > min) with e = q x coefficient, per lane.
    __m128 Holds(__m128i q, __m128 c, __m128 min, __m128 max) const {
        const __m128 e = _mm_mul_ps(_mm_cvtepi32_ps(q), m_ec);
        return Not(_mm_or_ps(_mm_cmplt_ps(_mm_add_ps(c, e), max), _mm_cmpgt_ps(_mm_sub_ps(c, e), min)));
    }

    __m128 m_cs, m_es, m_cc, m_ec;
#endif
    glm::vec3 m_centerScale, m_extentsScale, m_centerCoeff, m_extentsCoeff;
};

void CopyWords(const AABBCollisionNode& in, const AABBCollisionNode* from, AABBQuantizedNode& out,
               AABBQuantizedNode* to) {
    out.data = IsTriangleTag(in.data) ? in.data : reinterpret_cast<uintptr_t>(to + (in.GetPos() - from));
}

void CopyWords(const AABBNoLeafNode& in, const AABBNoLeafNode* from, AABBQuantizedNoLeafNode& out,
               AABBQuantizedNoLeafNode* to) {
    out.posData = in.HasPosLeaf() ? in.posData : reinterpret_cast<uintptr_t>(to + (in.GetPos() - from));
    out.negData = in.HasNegLeaf() ? in.negData : reinterpret_cast<uintptr_t>(to + (in.GetNeg() - from));
}

// Turns a float tree into its quantized twin, node for node; child addresses
// move to the node of the same index in `out`.
template <class FloatNode, class QuantizedNode>
void Quantize(const FloatNode* in, uint32_t count, QuantizedNode* out, glm::vec3& centerCoeff,
              glm::vec3& extentsCoeff) {
    glm::vec3 maxCenter(-FLT_MAX), maxExtents(-FLT_MAX);
    for (uint32_t i = 0; i < count; ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            maxCenter[axis] = std::max(maxCenter[axis], std::fabs(in[i].aabb.center[axis]));
            maxExtents[axis] = std::max(maxExtents[axis], std::fabs(in[i].aabb.extents[axis]));
        }
    }
    glm::vec3 centerScale, extentsScale;
    for (int axis = 0; axis < 3; ++axis) {
        centerScale[axis] = maxCenter[axis] != 0.0f ? 32767.0f / maxCenter[axis] : 0.0f;
        centerCoeff[axis] = centerScale[axis] != 0.0f ? 1.0f / centerScale[axis] : 0.0f;
        // The extents must be able to cover the truncation of the centres as
        // well: a mesh far thinner than its distance from the origin (a flat
        // mesh off the origin plane, say) would otherwise get boxes that miss
        // it by up to one centre step. Two steps leave room for the rounding of
        // the dequantized centre; thicker meshes keep 32767 / largest extent.
        const float divisor = std::max(maxExtents[axis], 2.0f * centerCoeff[axis]);
        extentsScale[axis] = divisor != 0.0f ? 32767.0f / divisor : 0.0f;
        extentsCoeff[axis] = extentsScale[axis] != 0.0f ? 1.0f / extentsScale[axis] : 0.0f;
    }
    const BoxQuantizer quantizer(centerScale, extentsScale, centerCoeff, extentsCoeff);
    for (uint32_t i = 0; i < count; ++i) {
        quantizer.Quantize(in[i].aabb, out[i].aabb);
        CopyWords(in[i], in, out[i], out);
    }
}

// --- Walking ------------------------------------------------------------------

template <class Node>
void WalkLeafTree(const Node* node, WalkingCallback callback, void* userData) {
    while (callback(node, userData) && !node->IsLeaf()) {
        WalkLeafTree(node->GetPos(), callback, userData);
        node = node->GetNeg();
    }
}

template <class Node>
void WalkNoLeafTree(const Node* node, WalkingCallback callback, void* userData) {
    while (callback(node, userData)) {
        if (!node->HasPosLeaf())
            WalkNoLeafTree(node->GetPos(), callback, userData);
        if (node->HasNegLeaf())
            return;
        node = node->GetNeg();
    }
}

void TriangleMinMax(const MeshInterface& mesh, uint32_t triangle, glm::vec3& min, glm::vec3& max) {
    VertexPointers vp;
    mesh.GetTriangle(vp, triangle);
    min = max = vp.Vertex(0);
    for (int k = 1; k < 3; ++k) {
        const glm::vec3 v = vp.Vertex(k);
        for (int axis = 0; axis < 3; ++axis) {
            min[axis] = v[axis] < min[axis] ? v[axis] : min[axis];
            max[axis] = v[axis] > max[axis] ? v[axis] : max[axis];
        }
    }
}

} // namespace

AABBOptimizedTree::~AABBOptimizedTree() = default;

// --- AABBCollisionTree ----------------------------------------------------------

bool AABBCollisionTree::Build(const AABBTree* tree) {
    return FlattenLeaf(tree, m_nodes, m_nbNodes);
}

bool AABBCollisionTree::BuildFromTriangles(AABBTreeOfTrianglesBuilder& builder) {
    return BuildLeaf(builder, m_nodes, m_nbNodes);
}

bool AABBCollisionTree::Refit(const MeshInterface*) {
    return false;
}

bool AABBCollisionTree::Walk(WalkingCallback callback, void* userData) const {
    if (!callback)
        return false;
    if (m_nodes && m_nbNodes)
        WalkLeafTree(m_nodes.get(), callback, userData);
    return true;
}

// --- AABBNoLeafTree -------------------------------------------------------------

bool AABBNoLeafTree::Build(const AABBTree* tree) {
    return FlattenNoLeaf(tree, m_nodes, m_nbNodes);
}

bool AABBNoLeafTree::BuildFromTriangles(AABBTreeOfTrianglesBuilder& builder) {
    return BuildNoLeaf(builder, m_nodes, m_nbNodes);
}

bool AABBNoLeafTree::Refit(const MeshInterface* mesh) {
    if (!mesh)
        return false;
    // Children have larger indices than their parents, so a backward sweep
    // refits every child before the node that holds it.
    for (uint32_t i = m_nbNodes; i-- > 0;) {
        AABBNoLeafNode& node = m_nodes[i];
        glm::vec3 posMin, posMax, negMin, negMax;
        if (node.HasPosLeaf()) {
            TriangleMinMax(*mesh, node.GetPosPrimitive(), posMin, posMax);
        } else {
            posMin = node.GetPos()->aabb.GetMin();
            posMax = node.GetPos()->aabb.GetMax();
        }
        if (node.HasNegLeaf()) {
            TriangleMinMax(*mesh, node.GetNegPrimitive(), negMin, negMax);
        } else {
            negMin = node.GetNeg()->aabb.GetMin();
            negMax = node.GetNeg()->aabb.GetMax();
        }
        node.aabb.SetMinMax(glm::min(posMin, negMin), glm::max(posMax, negMax));
    }
    return true;
}

bool AABBNoLeafTree::Walk(WalkingCallback callback, void* userData) const {
    if (!callback)
        return false;
    if (m_nodes && m_nbNodes)
        WalkNoLeafTree(m_nodes.get(), callback, userData);
    return true;
}

// --- AABBQuantizedTree ----------------------------------------------------------

// The quantized kinds make the float tree first (the scales depend on all its
// boxes) and quantize it into a new array.

bool AABBQuantizedTree::Build(const AABBTree* tree) {
    detail::NodeArray<AABBCollisionNode> floats;
    uint32_t count = 0;
    if (!FlattenLeaf(tree, floats, count))
        return false;
    m_nodes = AllocateNodes<AABBQuantizedNode>(count);
    m_nbNodes = count;
    Quantize(floats.get(), count, m_nodes.get(), m_centerCoeff, m_extentsCoeff);
    return true;
}

bool AABBQuantizedTree::BuildFromTriangles(AABBTreeOfTrianglesBuilder& builder) {
    detail::NodeArray<AABBCollisionNode> floats;
    uint32_t count = 0;
    if (!BuildLeaf(builder, floats, count))
        return false;
    m_nodes = AllocateNodes<AABBQuantizedNode>(count);
    m_nbNodes = count;
    Quantize(floats.get(), count, m_nodes.get(), m_centerCoeff, m_extentsCoeff);
    return true;
}

bool AABBQuantizedTree::Refit(const MeshInterface*) {
    return false;
}

bool AABBQuantizedTree::Walk(WalkingCallback callback, void* userData) const {
    if (!callback)
        return false;
    if (m_nodes && m_nbNodes)
        WalkLeafTree(m_nodes.get(), callback, userData);
    return true;
}

// --- AABBQuantizedNoLeafTree ----------------------------------------------------

bool AABBQuantizedNoLeafTree::Build(const AABBTree* tree) {
    detail::NodeArray<AABBNoLeafNode> floats;
    uint32_t count = 0;
    if (!FlattenNoLeaf(tree, floats, count))
        return false;
    m_nodes = AllocateNodes<AABBQuantizedNoLeafNode>(count);
    m_nbNodes = count;
    Quantize(floats.get(), count, m_nodes.get(), m_centerCoeff, m_extentsCoeff);
    return true;
}

bool AABBQuantizedNoLeafTree::BuildFromTriangles(AABBTreeOfTrianglesBuilder& builder) {
    detail::NodeArray<AABBNoLeafNode> floats;
    uint32_t count = 0;
    if (!BuildNoLeaf(builder, floats, count))
        return false;
    m_nodes = AllocateNodes<AABBQuantizedNoLeafNode>(count);
    m_nbNodes = count;
    Quantize(floats.get(), count, m_nodes.get(), m_centerCoeff, m_extentsCoeff);
    return true;
}

bool AABBQuantizedNoLeafTree::Refit(const MeshInterface*) {
    return false;
}

bool AABBQuantizedNoLeafTree::Walk(WalkingCallback callback, void* userData) const {
    if (!callback)
        return false;
    if (m_nodes && m_nbNodes)
        WalkNoLeafTree(m_nodes.get(), callback, userData);
    return true;
}

} // namespace Collision
