// The layout vocabulary of GUI trees: the viewport an owner lays a tree out
// in, and the anchors that place an element relative to its parent.
//
// Layout space: origin at the surface's centre, y up from -halfHeight to
// +halfHeight, x from -halfHeight * aspect to +halfHeight * aspect. Every
// caller passes a half height of 1, the space in which GUI pointer events
// report positions too.
//
// Plain values; safe to copy anywhere.
#pragma once

// What the owner of a tree passes to the root's GUIElement::Update.
struct GUIViewport {
    float halfHeight = 1.0f;
    float aspect = 1.0f; // surface width / surface height
    int width = 1;       // surface size in pixels
    int height = 1;
    // 72 / the surface's DPI, the DPI its text is drawn at.
    float pointsPerPixelX = 1.0f;
    float pointsPerPixelY = 1.0f;
};

// The anchor types; the numbers are those code and layouts pass.
enum LayoutAnchorType : int {
    kAnchorNone = 0,
    kAnchorLeft = 1,
    kAnchorRight = 2,
    kAnchorWidth = 3,
    kAnchorTop = 4,
    kAnchorBottom = 5,
    kAnchorHeight = 6,
    kAnchorConstAspect = 7, // width / height; its unit is not used
    kAnchorCLeft = 8,       // centre measured from the left edge
    kAnchorCRight = 9,
    kAnchorCBottom = 10,
    kAnchorCTop = 11,
};

enum LayoutUnit : int {
    kUnitAbs = 0, // layout units
    kUnitRel = 1, // percent of the parent's width (x anchors) or height (y anchors)
    kUnitPt = 2,  // typographic points at the viewport's points per pixel
};

// One layout constraint of an element.
struct LayoutAnchor {
    int type = kAnchorNone;
    int unit = kUnitAbs;
    float value = 0.0f;
};

// A rectangle of layout space by its edges (top > bottom).
struct LayoutRect {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
};
