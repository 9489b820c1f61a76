#version 330 core
// Avatars: the base colour texture, lit by a soft light from the viewer's
// side so that the face reads from any direction; a normal texture, when the
// material has one, tilts the normal by its deviation from straight out.
uniform sampler2D u_texture;
uniform sampler2D u_normalTexture;
uniform int u_useNormalTexture;
uniform vec3 u_eyePosition;

in vec3 v_normal;
in vec3 v_world;
in vec2 v_uv;

out vec4 fragColor;

void main()
{
    vec4 base = texture(u_texture, v_uv);
    vec3 normal = length(v_normal) > 0.0 ? normalize(v_normal) : vec3(0.0, 0.0, 1.0);
    if (u_useNormalTexture == 1) {
        vec3 tilt = texture(u_normalTexture, v_uv).xyz * 2.0 - 1.0;
        normal = normalize(normal + vec3(tilt.xy, 0.0));
    }
    vec3 toEye = u_eyePosition - v_world;
    vec3 view = length(toEye) > 0.0 ? normalize(toEye) : normal;
    float light = 0.6 + 0.4 * abs(dot(normal, view));
    fragColor = vec4(base.rgb * light, base.a);
}
