#version 330 core
// One flat colour (linear), tinted by the instance colour.
uniform vec3 u_unlitColor;

in vec2 v_uv;
in vec4 v_instanceColor;
out vec4 fragColor;

void main()
{
    fragColor = vec4(u_unlitColor, 1.0) * v_instanceColor;
}
