// The tree walk that the sphere and box colliders share, for every tree kind.
// A collider provides OverlapsBox and ContainsBox (node box as centre and
// extents, floats) and TriangleTouches (triangle index); the walk counts the
// tests, dumps whole subtrees that lie inside the volume and stops early in
// first-contact mode. Private to the colliders' implementation files.
#pragma once

#include "collision/AABBOptimizedTree.h"
#include "collision/Collider.h"
#include "collision/CollisionModels.h"
#include "collision/detail/NodeBox.h"

#include <glm/vec3.hpp>

namespace Collision::detail {

// Run picks one of two walks by node layout. Both recurse into the positive child and loop on to
// the negative one, so the stack deepens only along positive links.
template <class VolumeColliderType> struct VolumeTreeWalk {
    VolumeColliderType& vc;

    void Primitive(uint32_t triangle)
    {
        // With primitive tests switched off, reaching the triangle through overlapping boxes is
        // enough to list it.
        if (vc.SkipPrimitiveTests()) {
            vc.AddTouched(triangle);
            return;
        }
        ++vc.m_nbVolumeTriangleTests;
        if (vc.TriangleTouches(triangle))
            vc.AddTouched(triangle);
    }

    // Writes `contained` only when the box overlaps, so callers set it to false beforehand.
    template <class Node> bool Visit(const Node* node, bool& contained)
    {
        glm::vec3 center, extents;
        NodeBoxOf(*node, vc.m_centerCoeff, vc.m_extentsCoeff, center, extents);
        ++vc.m_nbVolumeBoxTests;
        if (!vc.OverlapsBox(center, extents))
            return false;
        contained = vc.ContainsBox(center, extents);
        // The flag is raised before a triangle is listed. The dumps therefore add a triangle first
        // and ask ContactFound afterwards; asking on entry could end a first-contact query with an
        // empty list.
        if (contained)
            vc.m_flags |= Contact;
        return true;
    }

    // Lists the triangles below a node without box or triangle tests, since the node's box lies
    // inside the volume.
    template <class Node> void DumpLeafTree(const Node* node)
    {
        for (;;) {
            if (node->IsLeaf()) {
                vc.AddTouched(node->GetPrimitive());
                return;
            }
            DumpLeafTree(node->GetPos());
            if (vc.ContactFound())
                return;
            node = node->GetNeg();
        }
    }

    // As DumpLeafTree, for nodes that hold a triangle directly in place of a child; each side is
    // checked separately, as one may be a triangle and the other a node.
    template <class Node> void DumpNoLeafTree(const Node* node)
    {
        for (;;) {
            if (node->HasPosLeaf())
                vc.AddTouched(node->GetPosPrimitive());
            else
                DumpNoLeafTree(node->GetPos());
            if (vc.ContactFound())
                return;
            if (node->HasNegLeaf()) {
                vc.AddTouched(node->GetNegPrimitive());
                return;
            }
            node = node->GetNeg();
        }
    }

    template <class Node> void WalkLeafTree(const Node* node)
    {
        for (;;) {
            bool contained = false;
            if (!Visit(node, contained))
                return;
            // Comes before the leaf check, so a leaf whose box is inside the volume is listed
            // without a triangle test.
            if (contained) {
                DumpLeafTree(node);
                return;
            }
            if (node->IsLeaf()) {
                Primitive(node->GetPrimitive());
                return;
            }
            WalkLeafTree(node->GetPos());
            if (vc.ContactFound())
                return;
            node = node->GetNeg();
        }
    }

    template <class Node> void WalkNoLeafTree(const Node* node)
    {
        for (;;) {
            bool contained = false;
            if (!Visit(node, contained))
                return;
            if (contained) {
                DumpNoLeafTree(node);
                return;
            }
            // A triangle held by the node has no box of its own here; it goes to the triangle test
            // as soon as this node's box overlaps.
            if (node->HasPosLeaf())
                Primitive(node->GetPosPrimitive());
            else
                WalkNoLeafTree(node->GetPos());
            if (vc.ContactFound())
                return;
            if (node->HasNegLeaf()) {
                Primitive(node->GetNegPrimitive());
                return;
            }
            node = node->GetNeg();
        }
    }

    // The tree's kind follows from the model's flags (CollisionModels.h).
    void Run()
    {
        const Model& model = *vc.m_currentModel;
        const AABBOptimizedTree* tree = model.GetTree();
        // The casts below rely on the model's flags matching the tree's real type.
        if (!model.HasLeafNodes()) {
            if (model.IsQuantized()) {
                auto* kind = static_cast<const AABBQuantizedNoLeafTree*>(tree);
                // Visit scales quantized boxes with these, so they must be set before the walk: a
                // stored centre of 100 with coefficient 0.5 becomes 50. The float trees ignore
                // them.
                vc.m_centerCoeff = kind->GetCenterCoeff();
                vc.m_extentsCoeff = kind->GetExtentsCoeff();
                WalkNoLeafTree(kind->GetNodes());
            } else {
                WalkNoLeafTree(static_cast<const AABBNoLeafTree*>(tree)->GetNodes());
            }
        } else {
            if (model.IsQuantized()) {
                auto* kind = static_cast<const AABBQuantizedTree*>(tree);
                vc.m_centerCoeff = kind->GetCenterCoeff();
                vc.m_extentsCoeff = kind->GetExtentsCoeff();
                WalkLeafTree(kind->GetNodes());
            } else {
                WalkLeafTree(static_cast<const AABBCollisionTree*>(tree)->GetNodes());
            }
        }
    }
};

} // namespace Collision::detail
