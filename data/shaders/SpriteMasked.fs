#version 330 core
// A textured GUI rectangle cut out by a mask: the picture of u_texture in the
// texture window, its alpha multiplied by the mask u_texture2 laid over the
// whole rectangle (rounded corners, round portraits). u_time runs the sheen
// that sweeps across a highlighted element once every two seconds while
// u_focus is above 1.
uniform sampler2D u_texture;
uniform sampler2D u_texture2;
uniform vec4 u_color;
uniform float u_focus;
uniform float u_time;

in vec2 v_uv;
in vec2 v_quadUV;
out vec4 fragColor;

void main()
{
    vec4 texel = texture(u_texture, v_uv) * u_color;
    float mask = texture(u_texture2, v_quadUV).a;
    float sweep = fract(u_time * 0.5) * 1.5 - 0.25;
    float sheen = max(u_focus - 1.0, 0.0) * max(0.0, 1.0 - abs(v_quadUV.x - sweep) * 8.0);
    fragColor = vec4(texel.rgb * min(u_focus, 1.0) + sheen, texel.a * mask);
}
