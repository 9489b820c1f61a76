#include "collision/AABBTree.h"
#include "collision/AABBOptimizedTree.h"
#include "collision/MeshInterface.h"
#include "collision/detail/FlatTreeBuild.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cfloat>
#include <new>
#include <numeric>
#include <typeinfo>
#include <utility>

namespace Collision {

namespace {

// The rule that cuts a node: the first set bit of 0, 1, 3, 2, 4, or 0.
uint32_t ChosenRule(uint32_t rules) {
    for (uint32_t rule : {SplitLargestAxis, SplitMaxVariance, SplitBalanced, SplitBestAxis, SplitHalf})
        if (rules & rule)
            return rule;
    return 0;
}

// Ties keep the earlier axis.
uint32_t LargestAxis(const glm::vec3& v) {
    uint32_t axis = 0;
    if (v.y > v[axis])
        axis = 1;
    if (v.z > v[axis])
        axis = 2;
    return axis;
}

// The rule logic of one node, shared by the generic build (through the
// builder's virtual operations) and the fast triangle build (over copied
// triangle records). `Ops` supplies Validate, Variance, Split(axis) and the
// list size.
template <class Ops>
bool SubdivideWith(Ops& ops, AABBTreeBuilder& builder, uint32_t rule, const CollisionAABB& box,
                   uint32_t& positives) {
    const uint32_t n = ops.Count();
    positives = 0;
    if (n == 1 || !ops.Validate())
        return true;
    switch (rule) {
    case SplitLargestAxis:
        positives = ops.Split(LargestAxis(box.extents));
        break;
    case SplitMaxVariance:
        positives = ops.Split(LargestAxis(ops.Variance()));
        break;
    case SplitBalanced: {
        float score[3];
        for (uint32_t axis = 0; axis < 3; ++axis) {
            const float ratio = float(ops.Split(axis)) / float(n) - 0.5f;
            score[axis] = ratio * ratio;
        }
        uint32_t best = 0;
        if (score[1] < score[best])
            best = 1;
        if (score[2] < score[best])
            best = 2;
        positives = ops.Split(best);
        break;
    }
    case SplitBestAxis: {
        uint32_t order[3] = {0, 1, 2};
        std::stable_sort(order, order + 3,
                         [&](uint32_t a, uint32_t b) { return box.extents[a] > box.extents[b]; });
        for (uint32_t axis : order) {
            positives = ops.Split(axis);
            if (positives != 0 && positives != n)
                break;
        }
        break;
    }
    case SplitHalf:
        positives = n / 2;
        break;
    default:
        return false;
    }
    if (positives == 0 || positives == n) {
        // A complete tree must cut every node: fall back to halves of the list.
        if (builder.GetSettings().limit != 1) {
            positives = 0;
            return true;
        }
        builder.IncreaseNbInvalidSplits();
        positives = n / 2;
    }
    return true;
}

struct GenericOps {
    AABBTreeNode& node;
    AABBTreeBuilder& builder;
    const uint32_t* list;
    uint32_t n;
    const CollisionAABB& box;

    uint32_t Count() const { return n; }
    bool Validate() const { return builder.ValidateSubdivision(list, n, box); }
    glm::vec3 Variance() const {
        glm::vec3 mean(0.0f);
        for (uint32_t i = 0; i < n; ++i)
            mean += builder.GetPrimitiveCenter(list[i]);
        mean *= 1.0f / float(n);
        glm::vec3 variance(0.0f);
        for (uint32_t i = 0; i < n; ++i) {
            const glm::vec3 d = builder.GetPrimitiveCenter(list[i]) - mean;
            variance += d * d;
        }
        return variance * (1.0f / float(n - 1));
    }
    uint32_t Split(uint32_t axis) { return node.Split(axis, &builder); }
};

} // namespace

// ---------------------------------------------------------------------------
// The fast build of triangle trees. The generic build asks the builder through
// a virtual call and the mesh's fetch for every vertex of every triangle, once
// per pass and level, jumping through the permuted index list. For the plain
// triangle builder this path copies each triangle's nine coordinates and its
// index once into a record array and partitions the records themselves, so
// every pass reads contiguous memory. The box, the centroid sums and the
// mean-vertex sums of a node come from one pass, and the two children of a
// node are summed in one interleaved pass: the sums must run in list order,
// one float accumulator per axis, so a single list is bound by the latency of
// its additions. The arithmetic is the builder's, operation for operation and
// lane for lane, so the tree is the one the generic build makes. The same walk
// fills a source tree or, through another sink, a flat collision tree directly.

class AABBTreeBuildAccess {
public:
    struct Record {
        float v[9];  // vertex k, axis a at v[k * 3 + a]
        uint32_t index;

        float Center(uint32_t axis) const { return (v[axis] + v[3 + axis] + v[6 + axis]) * 0.33333334f; }
    };

    // What the passes over a node's list found, in its current order.
    struct Sums {
        glm::vec3 centerSum{0.0f};
        glm::vec3 vertexSum{0.0f};
        glm::vec3 variance{0.0f};
        bool hasVariance = false;
    };

#if defined(__SSE2__)
    struct Lanes {
        __m128 min = _mm_set1_ps(FLT_MAX);
        __m128 max = _mm_set1_ps(-FLT_MAX);
        __m128 centerSum = _mm_setzero_ps();
        __m128 vertexSum = _mm_setzero_ps();
        __m128 variance = _mm_setzero_ps();

        static void Load(const Record& r, __m128& a, __m128& b, __m128& c) {
            a = _mm_loadu_ps(r.v);      // x0 y0 z0 .
            b = _mm_loadu_ps(r.v + 3);  // x1 y1 z1 .
            // z1 x2 y2 z2 -> x2 y2 z2 z1: the spare lane holds a coordinate, never
            // the index, whose bits would make slow denormal arithmetic.
            const __m128 t = _mm_loadu_ps(r.v + 5);
            c = _mm_shuffle_ps(t, t, _MM_SHUFFLE(0, 3, 2, 1));
        }
        template <bool WithSums>
        void Add(const Record& r) {
            __m128 a, b, c;
            Load(r, a, b, c);
            // min(v, m) is v < m ? v : m, and max likewise: the builder's comparisons.
            min = _mm_min_ps(a, min);
            min = _mm_min_ps(b, min);
            min = _mm_min_ps(c, min);
            max = _mm_max_ps(a, max);
            max = _mm_max_ps(b, max);
            max = _mm_max_ps(c, max);
            if (WithSums) {
                const __m128 center = _mm_mul_ps(_mm_add_ps(_mm_add_ps(a, b), c), _mm_set1_ps(0.33333334f));
                centerSum = _mm_add_ps(centerSum, center);
                vertexSum = _mm_add_ps(vertexSum, a);
                vertexSum = _mm_add_ps(vertexSum, b);
                vertexSum = _mm_add_ps(vertexSum, c);
            }
        }
        void AddVariance(const Record& r, __m128 mean) {
            __m128 a, b, c;
            Load(r, a, b, c);
            const __m128 center = _mm_mul_ps(_mm_add_ps(_mm_add_ps(a, b), c), _mm_set1_ps(0.33333334f));
            const __m128 d = _mm_sub_ps(center, mean);
            variance = _mm_add_ps(variance, _mm_mul_ps(d, d));
        }
        static glm::vec3 ToVec(__m128 v) {
            float f[4];
            _mm_storeu_ps(f, v);
            return glm::vec3(f[0], f[1], f[2]);
        }
        void Store(CollisionAABB& box, Sums& sums) const {
            box.SetMinMax(ToVec(min), ToVec(max));
            sums.centerSum = ToVec(centerSum);
            sums.vertexSum = ToVec(vertexSum);
        }
        static __m128 FromVec(const glm::vec3& v) { return _mm_setr_ps(v.x, v.y, v.z, 0.0f); }
    };
#else
    struct Lanes {
        glm::vec3 min{FLT_MAX}, max{-FLT_MAX}, centerSum{0.0f}, vertexSum{0.0f}, variance{0.0f};

        template <bool WithSums>
        void Add(const Record& r) {
            for (int axis = 0; axis < 3; ++axis) {
                for (int k = 0; k < 3; ++k) {
                    const float v = r.v[k * 3 + axis];
                    min[axis] = v < min[axis] ? v : min[axis];
                    max[axis] = v > max[axis] ? v : max[axis];
                }
                if (WithSums) {
                    centerSum[axis] += r.Center(axis);
                    vertexSum[axis] += r.v[axis];
                    vertexSum[axis] += r.v[3 + axis];
                    vertexSum[axis] += r.v[6 + axis];
                }
            }
        }
        void AddVariance(const Record& r, const glm::vec3& mean) {
            for (uint32_t axis = 0; axis < 3; ++axis) {
                const float d = r.Center(axis) - mean[axis];
                variance[axis] += d * d;
            }
        }
        void Store(CollisionAABB& box, Sums& sums) const {
            box.SetMinMax(min, max);
            sums.centerSum = centerSum;
            sums.vertexSum = vertexSum;
        }
        static glm::vec3 ToVec(const glm::vec3& v) { return v; }
        static glm::vec3 FromVec(const glm::vec3& v) { return v; }
    };
#endif

    // Box and sums of one or two lists; two lists advance side by side so the
    // additions of one fill the waiting time of the other's.
    template <bool WithSums>
    static void BoxPass(const Record* a, uint32_t na, CollisionAABB& boxA, Sums& sumsA, const Record* b,
                        uint32_t nb, CollisionAABB& boxB, Sums& sumsB) {
        Lanes la, lb;
        const uint32_t both = std::min(na, nb);
        for (uint32_t i = 0; i < both; ++i) {
            la.Add<WithSums>(a[i]);
            lb.Add<WithSums>(b[i]);
        }
        for (uint32_t i = both; i < na; ++i)
            la.Add<WithSums>(a[i]);
        for (uint32_t i = both; i < nb; ++i)
            lb.Add<WithSums>(b[i]);
        la.Store(boxA, sumsA);
        lb.Store(boxB, sumsB);
    }

    static void VariancePass(const Record* a, uint32_t na, Sums& sumsA, const Record* b, uint32_t nb, Sums& sumsB) {
        Lanes la, lb;
        const auto meanA = Lanes::FromVec(sumsA.centerSum * (1.0f / float(na)));
        const auto meanB = Lanes::FromVec(sumsB.centerSum * (1.0f / float(nb)));
        const uint32_t both = std::min(na, nb);
        for (uint32_t i = 0; i < both; ++i) {
            la.AddVariance(a[i], meanA);
            lb.AddVariance(b[i], meanB);
        }
        for (uint32_t i = both; i < na; ++i)
            la.AddVariance(a[i], meanA);
        for (uint32_t i = both; i < nb; ++i)
            lb.AddVariance(b[i], meanB);
        if (na > 1) {
            sumsA.variance = Lanes::ToVec(la.variance) * (1.0f / float(na - 1));
            sumsA.hasVariance = true;
        }
        if (nb > 1) {
            sumsB.variance = Lanes::ToVec(lb.variance) * (1.0f / float(nb - 1));
            sumsB.hasVariance = true;
        }
    }

    // Every record whose centroid on `axis` is above `value` is swapped to
    // the front part, walking from the front; returns the front part's size.
    static uint32_t Partition(Record* records, uint32_t n, uint32_t axis, float value) {
        uint32_t positives = 0;
#if defined(__SSE2__)
        // The triangles of most meshes come in spatial order, so long runs fall
        // on one side and a jump predicts well; a shuffled mesh falls on either
        // side at random, and there moving without branches is cheaper than
        // the mispredicted jumps. A look at the first records tells which.
        // Short lists are random enough as they are.
        bool predictable = false;
        if (n >= 32) {
            const uint32_t probe = std::min<uint32_t>(n, 64);
            uint32_t changes = 0;
            bool previous = records[0].Center(axis) > value;
            for (uint32_t i = 1; i < probe; ++i) {
                const bool above = records[i].Center(axis) > value;
                changes += above != previous;
                previous = above;
            }
            predictable = changes * 8 < probe;
        }
        if (predictable) {
            for (uint32_t i = 0; i < n; ++i) {
                if (records[i].Center(axis) > value) {
                    std::swap(records[i], records[positives]);
                    ++positives;
                }
            }
            return positives;
        }
        static_assert(sizeof(Record) == 40, "a record moves as 16 + 16 + 8 bytes");
        for (uint32_t i = 0; i < n; ++i) {
            const bool above = records[i].Center(axis) > value;
            const __m128 mask = _mm_castsi128_ps(_mm_set1_epi32(-int32_t(above)));
            float* a = records[i].v;
            float* b = records[positives].v;
            const __m128 a0 = _mm_loadu_ps(a), a1 = _mm_loadu_ps(a + 4);
            const __m128 b0 = _mm_loadu_ps(b), b1 = _mm_loadu_ps(b + 4);
            const __m128 a2 = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(a + 8)));
            const __m128 b2 = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(b + 8)));
            const auto pick = [&](__m128 yes, __m128 no) {
                return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
            };
            // Front slot first: when it is the same record both stores agree.
            _mm_storeu_ps(b, pick(a0, b0));
            _mm_storeu_ps(b + 4, pick(a1, b1));
            _mm_store_sd(reinterpret_cast<double*>(b + 8), _mm_castps_pd(pick(a2, b2)));
            _mm_storeu_ps(a, pick(b0, a0));
            _mm_storeu_ps(a + 4, pick(b1, a1));
            _mm_store_sd(reinterpret_cast<double*>(a + 8), _mm_castps_pd(pick(b2, a2)));
            positives += above;
        }
#else
        for (uint32_t i = 0; i < n; ++i) {
            if (records[i].Center(axis) > value) {
                std::swap(records[i], records[positives]);
                ++positives;
            }
        }
#endif
        return positives;
    }

    struct FastOps {
        AABBTreeBuilder& builder;
        Record* records;
        uint32_t n;
        const CollisionAABB& box;
        bool geometric;
        // The sums describe the list as it is until the first split reorders it.
        bool sumsValid;
        Sums& sums;

        uint32_t Count() const { return n; }
        bool Validate() const { return n > builder.GetSettings().limit; }
        glm::vec3 Variance() const {
            if (sums.hasVariance)
                return sums.variance;
            Sums none;
            VariancePass(records, n, sums, nullptr, 0, none);
            return sums.variance;
        }
        uint32_t Split(uint32_t axis) {
            float value;
            if (geometric) {
                float sum = 0.0f;
                if (sumsValid) {
                    sum = sums.vertexSum[axis];
                } else {
                    for (uint32_t i = 0; i < n; ++i) {
                        sum += records[i].v[axis];
                        sum += records[i].v[3 + axis];
                        sum += records[i].v[6 + axis];
                    }
                }
                value = sum / float(n * 3);
            } else {
                value = box.center[axis];
            }
            sumsValid = false;
            return Partition(records, n, axis, value);
        }
    };

    // A node of the running build: its slice of the record array and its box.
    struct Span {
        uint32_t first = 0;
        uint32_t count = 0;
        CollisionAABB box;
    };

    // Cuts nodes and hands each pair of children to the sink, which stores
    // them: as source-tree nodes, or straight into a flat collision tree.
    template <class Sink>
    struct Walker {
        Record* records;
        AABBTreeBuilder& builder;
        Sink& sink;
        uint32_t limit;
        uint32_t rule;
        bool withSums, withVariance, geometric;

        bool Subdivides(uint32_t n) const { return n > 1 && n > limit; }

        // The node's box and sums are known; cuts it and goes on with its children.
        void Run(typename Sink::Handle node, Span span, Sums sums) {
            for (;;) {
                FastOps ops{builder, records + span.first, span.count, span.box, geometric, Subdivides(span.count),
                            sums};
                uint32_t positives = 0;
                SubdivideWith(ops, builder, rule, span.box, positives);
                if (positives == 0)
                    return;
                Span pos{span.first, positives, {}};
                Span neg{span.first + positives, span.count - positives, {}};
                Sums posSums, negSums;
                Measure(pos, posSums, &neg, negSums);
                // A single triangle is a leaf as soon as its box is known.
                const typename Sink::Handle posNode = sink.Pos(node, pos);
                if (pos.count > 1)
                    Run(posNode, pos, posSums);
                const typename Sink::Handle negNode = sink.Neg(node, neg);
                if (neg.count == 1)
                    return;
                node = negNode;
                span = neg;
                sums = negSums;
            }
        }

        void Measure(Span& a, Sums& sumsA, Span* b, Sums& sumsB) const {
            const uint32_t nb = b ? b->count : 0;
            const Record* listB = b ? records + b->first : nullptr;
            CollisionAABB spare;
            CollisionAABB& boxB = b ? b->box : spare;
            const bool needA = withSums && Subdivides(a.count), needB = withSums && Subdivides(nb);
            if (needA || needB)
                BoxPass<true>(records + a.first, a.count, a.box, sumsA, listB, nb, boxB, sumsB);
            else
                BoxPass<false>(records + a.first, a.count, a.box, sumsA, listB, nb, boxB, sumsB);
            if (withVariance && (needA || needB))
                VariancePass(records + a.first, needA ? a.count : 0, sumsA, listB, needB ? nb : 0, sumsB);
        }
    };

    static std::unique_ptr<Record[]> MakeRecords(const MeshInterface& mesh, uint32_t count) {
        std::unique_ptr<Record[]> records(new Record[count]);
        VertexPointers vp;
        for (uint32_t i = 0; i < count; ++i) {
            mesh.GetTriangle(vp, i);
            Record& r = records[i];
            for (int k = 0; k < 3; ++k)
                for (int axis = 0; axis < 3; ++axis)
                    r.v[k * 3 + axis] = vp.vertex[k][axis];
            r.index = i;
        }
        return records;
    }

    // Measures the root, lets the sink store it and builds the hierarchy below.
    template <class Sink>
    static void Build(AABBTreeOfTrianglesBuilder& builder, Record* records, uint32_t count, Sink& sink) {
        const uint32_t rule = ChosenRule(builder.GetSettings().rules);
        const bool geometric = (builder.GetSettings().rules & SplitGeometricCenter) != 0;
        Walker<Sink> walker{records,
                            builder,
                            sink,
                            builder.GetSettings().limit,
                            rule,
                            rule == SplitMaxVariance || (geometric && rule != 0 && rule != SplitHalf),
                            rule == SplitMaxVariance,
                            geometric};
        Span root{0, count, {}};
        Sums rootSums, none;
        walker.Measure(root, rootSums, nullptr, none);
        const typename Sink::Handle node = sink.Root(root);
        if (count > 1)
            walker.Run(node, root, rootSums);
    }

    struct SourceSink {
        using Handle = AABBTreeNode*;
        AABBTree& tree;
        AABBTreeBuilder& builder;

        Handle Root(const Span& root) {
            tree.m_aabb = root.box;
            return &tree;
        }
        Handle Pos(Handle parent, const Span& pos) {
            parent->MakeChildren(builder, pos.count);
            AABBTreeNode* node = parent->MutablePos();
            node->m_aabb = pos.box;
            return node;
        }
        Handle Neg(Handle parent, const Span& neg) {
            AABBTreeNode* node = parent->MutablePos() + 1;
            node->m_aabb = neg.box;
            return node;
        }
    };

    // Flat leaf kinds: a pair takes the next two indices when its parent is
    // cut, exactly as flattening lays out a source tree.
    struct LeafSink {
        using Handle = uint32_t;
        AABBCollisionNode* nodes;
        const Record* records;
        AABBTreeBuilder& builder;
        uint32_t nextFree = 1;

        void Fill(uint32_t index, const Span& span) {
            nodes[index].aabb = span.box;
            if (span.count == 1)
                nodes[index].data = TriangleToTag(records[span.first].index);
        }
        Handle Root(const Span& root) {
            Fill(0, root);
            return 0;
        }
        Handle Pos(Handle parent, const Span& pos) {
            const uint32_t pair = nextFree;
            nextFree += 2;
            builder.IncreaseCount(2);
            nodes[parent].data = reinterpret_cast<uintptr_t>(&nodes[pair]);
            Fill(pair, pos);
            return pair;
        }
        Handle Neg(Handle parent, const Span& neg) {
            const auto index = uint32_t(reinterpret_cast<const AABBCollisionNode*>(nodes[parent].data) - nodes) + 1;
            Fill(index, neg);
            return index;
        }
    };

    // Flat kinds without leaves: an internal child takes the next index when
    // it is reached, the positive subtree before the negative child.
    struct NoLeafSink {
        using Handle = uint32_t;
        AABBNoLeafNode* nodes;
        const Record* records;
        AABBTreeBuilder& builder;
        uint32_t nextFree = 1;

        Handle Child(uintptr_t& word, const Span& span) {
            if (span.count == 1) {
                word = TriangleToTag(records[span.first].index);
                return 0;
            }
            const uint32_t index = nextFree++;
            word = reinterpret_cast<uintptr_t>(&nodes[index]);
            nodes[index].aabb = span.box;
            return index;
        }
        Handle Root(const Span& root) {
            nodes[0].aabb = root.box;
            return 0;
        }
        Handle Pos(Handle parent, const Span& pos) {
            builder.IncreaseCount(2);
            return Child(nodes[parent].posData, pos);
        }
        Handle Neg(Handle parent, const Span& neg) { return Child(nodes[parent].negData, neg); }
    };

    static void BuildFast(AABBTree& tree, AABBTreeOfTrianglesBuilder& builder) {
        const uint32_t count = tree.m_nbPrimitives;
        std::unique_ptr<Record[]> records = MakeRecords(*builder.GetMesh(), count);
        SourceSink sink{tree, builder};
        Build(builder, records.get(), count, sink);
        uint32_t* indices = tree.m_indices.get();
        for (uint32_t i = 0; i < count; ++i)
            indices[i] = records[i].index;
    }

    template <class Sink, class Node>
    static void BuildFlat(AABBTreeOfTrianglesBuilder& builder, Node* nodes) {
        builder.SetCount(1);
        builder.SetNbInvalidSplits(0);
        builder.SetNodeBase(nullptr);
        const uint32_t count = builder.GetNbPrimitives();
        std::unique_ptr<Record[]> records = MakeRecords(*builder.GetMesh(), count);
        Sink sink{nodes, records.get(), builder};
        Build(builder, records.get(), count, sink);
    }
};

namespace detail {

bool CanBuildFlat(const AABBTreeOfTrianglesBuilder& builder) {
    const uint32_t rule = ChosenRule(builder.GetSettings().rules);
    return typeid(builder) == typeid(AABBTreeOfTrianglesBuilder) && builder.GetMesh() &&
           builder.GetNbPrimitives() != 0 && builder.GetSettings().limit == 1 && rule != 0;
}

void BuildFlatLeafTree(AABBTreeOfTrianglesBuilder& builder, AABBCollisionNode* nodes) {
    AABBTreeBuildAccess::BuildFlat<AABBTreeBuildAccess::LeafSink>(builder, nodes);
}

void BuildFlatNoLeafTree(AABBTreeOfTrianglesBuilder& builder, AABBNoLeafNode* nodes) {
    AABBTreeBuildAccess::BuildFlat<AABBTreeBuildAccess::NoLeafSink>(builder, nodes);
}

} // namespace detail

// ---------------------------------------------------------------------------

AABBTreeNode::~AABBTreeNode() {
    if (m_pos && !(m_pos & 1))
        delete[] MutablePos();
}

void AABBTreeNode::MakeChildren(AABBTreeBuilder& builder, uint32_t positives) {
    AABBTreeNode* pair;
    if (AABBTreeNode* base = builder.GetNodeBase()) {
        pair = base + (builder.GetCount() - 1);
        new (pair) AABBTreeNode();
        new (pair + 1) AABBTreeNode();
        m_pos = reinterpret_cast<uintptr_t>(pair) | 1;
    } else {
        pair = new AABBTreeNode[2];
        m_pos = reinterpret_cast<uintptr_t>(pair);
    }
    builder.IncreaseCount(2);
    pair[0].m_nodePrimitives = m_nodePrimitives;
    pair[0].m_nbPrimitives = positives;
    pair[1].m_nodePrimitives = m_nodePrimitives + positives;
    pair[1].m_nbPrimitives = m_nbPrimitives - positives;
}

uint32_t AABBTreeNode::Split(uint32_t axis, AABBTreeBuilder* builder) {
    if (!builder)
        return 0;
    const float value = builder->GetSplittingValue(m_nodePrimitives, m_nbPrimitives, m_aabb, axis);
    uint32_t positives = 0;
    for (uint32_t i = 0; i < m_nbPrimitives; ++i) {
        if (builder->GetSplittingValue(m_nodePrimitives[i], axis) > value) {
            std::swap(m_nodePrimitives[i], m_nodePrimitives[positives]);
            ++positives;
        }
    }
    return positives;
}

bool AABBTreeNode::Subdivide(AABBTreeBuilder* builder) {
    if (!builder)
        return false;
    GenericOps ops{*this, *builder, m_nodePrimitives, m_nbPrimitives, m_aabb};
    uint32_t positives = 0;
    const bool result = SubdivideWith(ops, *builder, ChosenRule(builder->GetSettings().rules), m_aabb, positives);
    if (positives != 0)
        MakeChildren(*builder, positives);
    return result;
}

void AABBTreeNode::BuildHierarchy(AABBTreeBuilder* builder) {
    if (!builder)
        return;
    AABBTreeNode* node = this;
    while (node) {
        builder->ComputeGlobalBox(node->m_nodePrimitives, node->m_nbPrimitives, node->m_aabb);
        node->Subdivide(builder);
        AABBTreeNode* pos = node->MutablePos();
        if (!pos)
            return;
        pos->BuildHierarchy(builder);
        node = pos + 1;
    }
}

// ---------------------------------------------------------------------------

AABBTree::~AABBTree() {
    Release();
}

void AABBTree::ReleasePool() {
    // Pool nodes never own children, so their storage goes without destructors.
    ::operator delete(m_pool);
    m_pool = nullptr;
}

void AABBTree::Release() {
    // The root's children either live in the pool or belong to the root: drop
    // them too, so a rebuild starts from a leaf and never points into a freed pool.
    if (m_pos && !(m_pos & 1))
        delete[] MutablePos();
    m_pos = 0;
    ReleasePool();
    m_indices.reset();
    m_nodePrimitives = nullptr;
    m_nbPrimitives = 0;
    m_totalNbNodes = 0;
}

bool AABBTree::Build(AABBTreeBuilder* builder) {
    if (!builder || builder->GetNbPrimitives() == 0)
        return false;
    Release();
    builder->SetCount(1);
    builder->SetNbInvalidSplits(0);

    const uint32_t count = builder->GetNbPrimitives();
    m_indices.reset(new uint32_t[count]);
    std::iota(m_indices.get(), m_indices.get() + count, 0u);
    m_nodePrimitives = m_indices.get();
    m_nbPrimitives = count;

    if (builder->GetSettings().limit == 1) {
        m_pool = static_cast<AABBTreeNode*>(::operator new(sizeof(AABBTreeNode) * (size_t(count) * 2 - 1)));
        builder->SetNodeBase(m_pool);
    } else {
        builder->SetNodeBase(nullptr);
    }

    // Only the plain triangle builder is known well enough to take the fast
    // path; a derived builder may answer differently and gets the generic one.
    auto* triangles = dynamic_cast<AABBTreeOfTrianglesBuilder*>(builder);
    if (triangles && typeid(*builder) == typeid(AABBTreeOfTrianglesBuilder) && triangles->GetMesh())
        AABBTreeBuildAccess::BuildFast(*this, *triangles);
    else
        BuildHierarchy(builder);

    m_totalNbNodes = builder->GetCount();
    return true;
}

} // namespace Collision
