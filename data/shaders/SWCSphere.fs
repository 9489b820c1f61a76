#version 330 core
// A skeleton sphere, ray-traced in view space: lit by the sun and the sky,
// clipped by the project's planes (tested in model space) and written at its
// true depth so that spheres and cylinders intersect correctly.
uniform mat4 u_P;
uniform mat4 u_IWV;
uniform vec4 u_sunDirectionWV;
uniform vec4 u_skyDirectionWV;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform float u_swcAlpha;
uniform int u_planeCount;
uniform vec4 u_planeList[10];

in vec3 v_viewPos;
flat in vec3 v_center;
flat in float v_radius;
flat in vec4 v_color;
out vec4 fragColor;

bool Clipped(vec3 modelPos)
{
    for (int i = 0; i < u_planeCount && i < 10; ++i) {
        if (dot(u_planeList[i].xyz, modelPos) + u_planeList[i].w < 0.0)
            return true;
    }
    return false;
}

void main()
{
    vec3 ray = normalize(v_viewPos);
    // |t ray - c| = r for the nearer t.
    float b = dot(ray, v_center);
    float discriminant = b * b - dot(v_center, v_center) + v_radius * v_radius;
    if (discriminant < 0.0)
        discard;
    vec3 p = (b - sqrt(discriminant)) * ray;
    if (Clipped((u_IWV * vec4(p, 1.0)).xyz))
        discard;
    vec3 n = (p - v_center) / v_radius;
    vec3 light = u_sunLuminance * max(dot(n, normalize(u_sunDirectionWV.xyz)), 0.0) +
                 u_skyLuminance * (0.5 + 0.5 * dot(n, normalize(u_skyDirectionWV.xyz)));
    vec4 clip = u_P * vec4(p, 1.0);
    gl_FragDepth = (gl_DepthRange.diff * (clip.z / clip.w) + gl_DepthRange.near + gl_DepthRange.far) * 0.5;
    fragColor = vec4(v_color.rgb * light, v_color.a * u_swcAlpha);
}
