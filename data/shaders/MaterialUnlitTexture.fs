#version 330 core
// The texture as it is (baked lighting), tinted by the instance colour.
uniform sampler2D u_texture;

in vec2 v_uv;
in vec4 v_instanceColor;
out vec4 fragColor;

void main()
{
    fragColor = texture(u_texture, v_uv) * v_instanceColor;
}
