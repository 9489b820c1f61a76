#version 330 core
// The transfer-function editor's histogram. x runs over the intensity (0 to
// 1 across the element), y over the opacity (0 at the bottom). Each of the
// 256 bins is a bar in the colour of the baked function there (u_colors),
// its height the bin's largest channel on a logarithmic scale (the bins are
// fractions of the voxels, mostly small). Over it: the opacity curve through
// the anchors (u_opacityAnchors, in stored order, not sorted; the first
// u_numOpacityAnchors of them count) and a dot on each anchor, in
// u_opacityColor.
in vec2 v_uv;

uniform vec4 u_histogram[256];
uniform vec4 u_opacityColor;
uniform vec4 u_colors[256];
uniform int u_numOpacityAnchors;
uniform vec2 u_opacityAnchors[64];

out vec4 fragColor;

const float kLogScale = 1000.0;

// The opacity at x, linear between the nearest anchors on either side and
// flat beyond the outermost ones; 0 without anchors.
float OpacityAt(float x)
{
    int count = min(u_numOpacityAnchors, 64);
    if (count <= 0)
        return 0.0;
    vec2 left = vec2(-1.0, 0.0);
    vec2 right = vec2(2.0, 0.0);
    vec2 lowest = u_opacityAnchors[0];
    vec2 highest = u_opacityAnchors[0];
    for (int i = 0; i < count; ++i) {
        vec2 anchor = u_opacityAnchors[i];
        if (anchor.x <= x && anchor.x > left.x)
            left = anchor;
        if (anchor.x > x && anchor.x < right.x)
            right = anchor;
        if (anchor.x < lowest.x)
            lowest = anchor;
        if (anchor.x > highest.x)
            highest = anchor;
    }
    if (left.x < 0.0)
        return lowest.y;
    if (right.x > 1.5)
        return highest.y;
    return mix(left.y, right.y, (x - left.x) / max(right.x - left.x, 1e-6));
}

void main()
{
    float x = v_uv.x;
    float y = 1.0 - v_uv.y;
    int bin = clamp(int(x * 256.0), 0, 255);
    vec4 counts = u_histogram[bin];
    float count = max(max(counts.r, counts.g), max(counts.b, counts.a));
    float height = log(1.0 + kLogScale * max(count, 0.0)) / log(1.0 + kLogScale);
    vec3 colour = vec3(0.08);
    if (y <= height)
        colour = mix(vec3(0.25), u_colors[bin].rgb, 0.85);

    // Line and dots about two hundredths of the plot wide.
    float curve = abs(y - OpacityAt(x));
    float line = 1.0 - smoothstep(0.006, 0.012, curve);
    float marker = 0.0;
    for (int i = 0; i < min(u_numOpacityAnchors, 64); ++i)
        marker = max(marker, 1.0 - smoothstep(0.015, 0.022, distance(vec2(x, y), u_opacityAnchors[i])));
    colour = mix(colour, u_opacityColor.rgb, max(line, marker) * u_opacityColor.a);
    fragColor = vec4(colour, 1.0);
}
