#version 430 core
// Vertex shader of every volume render: the renderer draws a screen-covering
// grid (or, where it can, the block's outline on the screen) whose vertices
// carry the drawn (possibly foveation-distorted) position in a_pos and the
// undistorted screen position in a_uv, both in normalised device
// coordinates. Rays are cast through the undistorted position; the points of
// the ray on the near plane, in the middle and on the far plane of the clip
// volume are linear in it, so they are computed here and interpolated.
in vec2 a_pos;
in vec2 a_uv;

uniform mat4 u_IWVP;

out vec2 v_ndc;
out vec4 v_near;
out vec4 v_middle;
out vec4 v_far;

void main()
{
    v_ndc = a_uv;
    v_near = u_IWVP * vec4(a_uv, -1.0, 1.0);
    v_middle = u_IWVP * vec4(a_uv, 0.0, 1.0);
    v_far = u_IWVP * vec4(a_uv, 1.0, 1.0);
    gl_Position = vec4(a_pos, 0.0, 1.0);
}
