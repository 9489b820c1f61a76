#version 330 core
// The cursor of the transfer-function editor's colour field: a ring in the
// element's colour around a hole, so that the field's colour under the
// cursor's centre, which the editor reads back, stays visible.
in vec2 v_uv;

uniform vec4 u_color;

out vec4 fragColor;

void main()
{
    float radius = distance(v_uv, vec2(0.5));
    if (radius > 0.5 || radius < 0.3)
        discard;
    fragColor = u_color;
}
