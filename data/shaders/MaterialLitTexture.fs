#version 330 core
// A textured surface lit by the sun (a directional light, not normalised by
// the caller) and an even sky light. Objects marked fully lit skip the
// lighting.
uniform sampler2D u_texture;
uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform float u_fullyLit;

in vec2 v_uv;
in vec2 v_uv2;
in vec3 v_normal;
in vec3 v_worldPosition;
in vec4 v_instanceColor;
out vec4 fragColor;

void main()
{
    vec3 normal = normalize(v_normal);
    vec3 toSun = normalize(u_sunDirection);
    vec3 light = u_skyLuminance + u_sunLuminance * max(dot(normal, toSun), 0.0);
    light = mix(light, vec3(1.0), clamp(u_fullyLit, 0.0, 1.0));
    vec4 albedo = texture(u_texture, v_uv) * v_instanceColor;
    fragColor = vec4(albedo.rgb * light, albedo.a);
}
