#version 330 core
// Text quads of the text engine. Positions arrive as pixels from the top-left
// corner of the target already scaled by (2 / width, -2 / height), so moving
// the origin to the top-left corner of clip space is all that is left. The
// colour comes as bytes 0-255, not normalised.
in vec2 a_pos;
in vec2 a_uv;
in vec4 a_color;

out vec2 v_uv;
out vec4 v_color;

void main()
{
    v_uv = a_uv;
    v_color = a_color * (1.0 / 255.0);
    gl_Position = vec4(a_pos + vec2(-1.0, 1.0), 0.0, 1.0);
}
