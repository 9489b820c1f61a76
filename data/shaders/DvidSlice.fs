#version 330 core
// The remote DVID slice: one byte a voxel in the red channel of u_texture,
// shown as grey. The plane geometry gives the slice's first pixel the
// coordinates (0, 1) and the start of its last row (0, 0), so v is turned
// over. u_textureTransform holds the image's width and height in pixels and
// their halves; samples are kept half a texel inside the image, so that the
// border pixels are not blended with the clamped edge.

uniform sampler2D u_texture;
uniform vec4 u_textureTransform;

in vec2 v_uv;

out vec4 fragColor;

void main()
{
    vec2 size = max(u_textureTransform.xy, vec2(1.0));
    vec2 texel = vec2(v_uv.x, 1.0 - v_uv.y) * size;
    vec2 uv = clamp(texel, vec2(0.5), size - vec2(0.5)) / size;
    float grey = texture(u_texture, uv).r;
    fragColor = vec4(vec3(grey), 1.0);
}
