#version 330 core
// A glow cube: lit by the sun and the sky, with edges that glow brighter and
// a rim that brightens where the faces turn away from the eye.
uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform vec4 u_eyePosition;

in vec3 v_worldPos;
in vec3 v_normal;
in vec2 v_face;
in vec4 v_color;
out vec4 fragColor;

void main()
{
    vec3 n = normalize(v_normal);
    vec3 light = u_sunLuminance * max(dot(n, normalize(u_sunDirection)), 0.0) +
                 u_skyLuminance * (0.5 + 0.5 * n.z);
    vec3 toEye = u_eyePosition.xyz - v_worldPos;
    float rim = length(toEye) > 0.0 ? 1.0 - abs(dot(n, normalize(toEye))) : 0.0;
    float edge = smoothstep(0.8, 1.0, max(abs(v_face.x), abs(v_face.y)));
    vec3 glow = v_color.rgb * (0.5 * edge + 0.3 * rim);
    fragColor = vec4(min(v_color.rgb * light + glow, vec3(1.0)), v_color.a);
}
