#version 330 core
// Glass in front of a display: a faint tint that grows towards grazing
// angles (Fresnel-like), drawn with alpha blending by its proxy.
uniform vec4 u_glassColor;
uniform float u_glassRim;
uniform vec3 u_eyePosition;
uniform vec3 u_skyLuminance;

in vec2 v_uv;
in vec2 v_uv2;
in vec3 v_normal;
in vec3 v_worldPosition;
in vec4 v_instanceColor;
out vec4 fragColor;

void main()
{
    vec3 normal = normalize(v_normal);
    vec3 toEye = normalize(u_eyePosition - v_worldPosition);
    float facing = abs(dot(normal, toEye));
    float rim = pow(1.0 - facing, 5.0) * u_glassRim;
    vec3 color = u_glassColor.rgb * (u_skyLuminance + vec3(rim));
    fragColor = vec4(color, clamp(u_glassColor.a + rim, 0.0, 1.0)) * v_instanceColor;
}
