#version 330 core
// A flat GUI rectangle in the element's colour (linear; the surfaces convert
// to sRGB when they are written). u_focus dims an element out of focus.
uniform vec4 u_color;
uniform float u_focus;

out vec4 fragColor;

void main()
{
    fragColor = vec4(u_color.rgb * u_focus, u_color.a);
}
