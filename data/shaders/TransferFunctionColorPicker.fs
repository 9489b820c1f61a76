#version 330 core
// The transfer-function editor's colour field: the shades of one hue
// (u_color, fully saturated), white at the left edge to the hue at the right
// and black at the bottom to full brightness at the top, so that the corner
// of largest x and y shows the pure hue. The editor reads its colours back
// from the rendered menu.
in vec2 v_uv;

uniform vec3 u_color;

out vec4 fragColor;

void main()
{
    float saturation = v_uv.x;
    float brightness = 1.0 - v_uv.y;
    fragColor = vec4(mix(vec3(1.0), u_color, saturation) * brightness, 1.0);
}
