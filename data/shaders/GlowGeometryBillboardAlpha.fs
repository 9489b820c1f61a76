#version 330 core
// Alpha-blended planes (the HUD): the texture as it is. With u_ignoreDepth
// the plane is written at the nearest depth, so that it passes the depth test
// over everything drawn before it.
uniform sampler2D u_texture;
uniform int u_ignoreDepth;

in vec2 v_uv;
in vec4 v_color;
in vec3 v_normal;
out vec4 fragColor;

void main()
{
    vec4 texel = texture(u_texture, v_uv);
    if (texel.a <= 0.0)
        discard;
    gl_FragDepth = u_ignoreDepth != 0 ? 0.0 : gl_FragCoord.z;
    fragColor = texel;
}
