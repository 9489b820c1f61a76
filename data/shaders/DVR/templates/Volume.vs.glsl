#version 430 core
// Vertex shader of every volume render: the renderer draws a screen-covering
// grid whose vertices carry the drawn (possibly foveation-distorted) position
// in a_pos and the undistorted screen position in a_uv, both in normalised
// device coordinates. Rays are cast through the undistorted position.
in vec2 a_pos;
in vec2 a_uv;

out vec2 v_ndc;

void main()
{
    v_ndc = a_uv;
    gl_Position = vec4(a_pos, 0.0, 1.0);
}
