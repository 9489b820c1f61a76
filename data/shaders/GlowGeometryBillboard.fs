#version 330 core
// Billboards and planes show their texture as it is. Lit triangles take
// the vertex colour (u_hasColor) and the texture (u_hasTexture) and are lit
// by the sun and the sky from either side, since callers wind them either way.
uniform sampler2D u_texture;
uniform int u_isLit;
uniform int u_hasTexture;
uniform int u_hasColor;
uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;

in vec2 v_uv;
in vec4 v_color;
in vec3 v_normal;
out vec4 fragColor;

void main()
{
    if (u_isLit != 0) {
        vec4 base = vec4(1.0);
        if (u_hasTexture != 0)
            base *= texture(u_texture, v_uv);
        if (u_hasColor != 0)
            base *= v_color;
        vec3 n = normalize(v_normal);
        vec3 light = u_sunLuminance * abs(dot(n, normalize(u_sunDirection))) +
                     u_skyLuminance * (0.5 + 0.5 * abs(n.z));
        fragColor = vec4(base.rgb * light, base.a);
        return;
    }
    vec4 texel = texture(u_texture, v_uv);
    if (texel.a <= 0.0)
        discard;
    fragColor = texel;
}
