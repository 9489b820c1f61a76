#version 330 core
// Freehand brush strokes, lit from both faces: a sky light everywhere and a
// sun from u_sunDirection, with a little sheen towards the eye.
in vec3 v_worldPos;
in vec3 v_normal;
in vec4 v_color;

uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform vec3 u_eyePosition;

out vec4 fragColor;

void main()
{
    vec3 normal = length(v_normal) > 0.0 ? normalize(v_normal) : vec3(0.0, 0.0, 1.0);
    vec3 toEye = u_eyePosition - v_worldPos;
    toEye = length(toEye) > 0.0 ? normalize(toEye) : normal;
    // The face turned to the eye is the lit one.
    if (dot(normal, toEye) < 0.0)
        normal = -normal;
    vec3 sun = normalize(u_sunDirection);
    float diffuse = max(dot(normal, sun), 0.0);
    float sheen = pow(max(dot(normal, normalize(sun + toEye)), 0.0), 16.0);
    vec3 light = u_skyLuminance + u_sunLuminance * diffuse;
    fragColor = vec4(v_color.rgb * light + u_sunLuminance * sheen * 0.2, v_color.a);
}
