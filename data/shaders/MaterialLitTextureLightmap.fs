#version 330 core
// A textured surface whose light comes from a light map over the second
// texture coordinate, with the sun added on top for surfaces facing it.
uniform sampler2D u_texture;
uniform sampler2D u_lightmap;
uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform float u_lightmapScale;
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
    vec3 sun = u_sunLuminance * max(dot(normal, normalize(u_sunDirection)), 0.0);
    vec3 light = texture(u_lightmap, v_uv2).rgb * u_lightmapScale + 0.25 * sun;
    light = mix(light, vec3(1.0), clamp(u_fullyLit, 0.0, 1.0));
    vec4 albedo = texture(u_texture, v_uv) * v_instanceColor;
    fragColor = vec4(albedo.rgb * light, albedo.a);
}
