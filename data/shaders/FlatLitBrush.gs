#version 330 core
// One segment of a freehand stroke, from a line strip with adjacency: the
// curve through points 1 and 2 (points 0 and 3 shape its tangents) is
// smoothed over u_smoothing steps as a Catmull-Rom spline and widened into
// a ribbon along the brush's orientation, as wide as the points' widths.
// Brush mode 1 adds a second ribbon across the first, so the stroke reads
// as a square tube from every side. The first and the last segment of a
// stroke (primitive 0 and u_lastPoint) end in a cap at the stroke's ends.
layout(lines_adjacency) in;
layout(triangle_strip, max_vertices = 36) out;

uniform mat4 u_VP;
uniform int u_brushMode;
uniform int u_smoothing;
uniform int u_lastPoint;

in BrushPoint {
    vec3 position;
    float width;
    vec3 orientation;
    vec4 color;
} pointIn[];

out vec3 v_worldPos;
out vec3 v_normal;
out vec4 v_color;

const int kMaxSteps = 8;

vec3 Spline(float t)
{
    vec3 p0 = pointIn[0].position;
    vec3 p1 = pointIn[1].position;
    vec3 p2 = pointIn[2].position;
    vec3 p3 = pointIn[3].position;
    // The stroke's ends repeat no point of their own: mirror the missing
    // neighbour so the end segments stay straight.
    if (gl_PrimitiveIDIn == 0 && distance(p0, p1) < 1e-7)
        p0 = 2.0 * p1 - p2;
    if (gl_PrimitiveIDIn == u_lastPoint && distance(p3, p2) < 1e-7)
        p3 = 2.0 * p2 - p1;
    float t2 = t * t;
    float t3 = t2 * t;
    return 0.5 * (2.0 * p1 + (p2 - p0) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t2 +
                  (3.0 * p1 - p0 - 3.0 * p2 + p3) * t3);
}

vec3 SideOf(vec3 orientation, vec3 tangent)
{
    // The orientation without its part along the stroke; a stroke drawn
    // along its brush falls back to any direction across it.
    vec3 side = orientation - dot(orientation, tangent) * tangent;
    if (length(side) < 1e-6)
        side = cross(tangent, abs(tangent.z) < 0.9 ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0));
    return normalize(side);
}

void Ribbon(bool across)
{
    int steps = clamp(u_smoothing, 1, kMaxSteps);
    vec3 axis = pointIn[2].position - pointIn[1].position;
    vec3 tangent = length(axis) > 0.0 ? normalize(axis) : vec3(1.0, 0.0, 0.0);
    for (int i = 0; i <= steps; ++i) {
        float t = float(i) / float(steps);
        vec3 centre = Spline(t);
        float halfWidth = 0.5 * mix(pointIn[1].width, pointIn[2].width, t);
        vec3 side = SideOf(mix(pointIn[1].orientation, pointIn[2].orientation, t), tangent);
        if (across)
            side = normalize(cross(tangent, side));
        vec3 normal = cross(tangent, side);
        vec4 color = mix(pointIn[1].color, pointIn[2].color, t);
        vec3 a = centre - side * halfWidth;
        vec3 b = centre + side * halfWidth;
        v_worldPos = a;
        v_normal = normal;
        v_color = color;
        gl_Position = u_VP * vec4(a, 1.0);
        EmitVertex();
        v_worldPos = b;
        v_normal = normal;
        v_color = color;
        gl_Position = u_VP * vec4(b, 1.0);
        EmitVertex();
    }
    EndPrimitive();
}

void main()
{
    Ribbon(false);
    if (u_brushMode == 1)
        Ribbon(true);
}
