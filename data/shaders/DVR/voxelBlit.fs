#version 330 core
// The colour target holds premultiplied colour and coverage; the blend mode
// of the composite decides how it meets the framebuffer.
uniform sampler2D u_texture;

in vec2 v_texcoord;

out vec4 fragColor;

void main()
{
    fragColor = texture(u_texture, v_texcoord);
}
