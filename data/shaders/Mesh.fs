#version 330 core
// Sun and sky lighting of a surface mesh in its colour (u_color, or the
// vertex colours with u_hasColor, or the material texture with
// u_hasTexture: the slice of the material index over u_mtlCount, unlit when
// u_texLuminanceOff), with a rim light, cut away on
// the negative side of every active cut plane (mesh-set space, moved by
// u_cutOffset along the plane direction).
in vec3 v_worldPos;
in vec3 v_worldNormal;
in vec3 v_setPos;
in vec3 v_color;
in vec2 v_uv;
flat in float v_material;

uniform vec4 u_color;
uniform float u_hasColor;
uniform float u_hasTexture;
uniform float u_texLuminanceOff;
uniform sampler3D u_texture;
uniform float u_mtlCount;
uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform float u_rimlight;
uniform vec3 u_eyePosition;
uniform vec4 u_planeDirections[10];
uniform vec4 u_planePoints[10];
uniform int u_planeCount;
uniform float u_cutOffset;

out vec4 fragColor;

void main()
{
    for (int i = 0; i < u_planeCount && i < 10; ++i) {
        vec3 direction = u_planeDirections[i].xyz;
        if (dot(v_setPos - u_planePoints[i].xyz, direction) + u_cutOffset < 0.0)
            discard;
    }

    vec3 base = mix(u_color.rgb, v_color, step(0.5, u_hasColor));
    float lit = 1.0;
    if (u_hasTexture > 0.5) {
        // One slice per material, sampled at its centre.
        float slice = (v_material + 0.5) / max(u_mtlCount, 1.0);
        base = texture(u_texture, vec3(v_uv, slice)).rgb;
        lit = 1.0 - step(0.5, u_texLuminanceOff);
    }

    vec3 normal = v_worldNormal;
    float length2 = dot(normal, normal);
    normal = length2 > 0.0 ? normal * inversesqrt(length2) : vec3(0.0, 0.0, 1.0);
    vec3 toEye = normalize(u_eyePosition - v_worldPos);
    // Both sides of a surface are lit alike.
    if (dot(normal, toEye) < 0.0)
        normal = -normal;
    float sun = max(dot(normal, normalize(u_sunDirection)), 0.0);
    vec3 light = u_skyLuminance + u_sunLuminance * sun;
    float rim = u_rimlight * pow(1.0 - max(dot(normal, toEye), 0.0), 2.0);
    vec3 shaded = base * light + vec3(rim);
    fragColor = vec4(mix(base, shaded, lit), u_color.a);
}
