#version 330 core
// Turns the scene's multisampled (its first sample is read) depth texture into the distance
// from the eye to the opaque scene, measured in the volume's model space, so
// that a block program compares it directly with the length of its ray.
// Where the scene is empty (depth 1) the distance is kEmpty.
uniform sampler2DMS u_texture;
// Width and height of the viewport, which is the size of the scene depth.
uniform vec2 u_size;
// View space to the volume's model space, and clip space to view space.
uniform mat4 u_IWV;
uniform mat4 u_IP;

in vec2 v_screen;

out float fragDistance;

const float kEmpty = 1e20;

float EyeDistance(float depth)
{
    if (depth >= 1.0)
        return kEmpty;
    vec4 view = u_IP * vec4(v_screen, depth * 2.0 - 1.0, 1.0);
    view /= view.w;
    vec3 point = (u_IWV * vec4(view.xyz, 1.0)).xyz;
    vec3 eye = (u_IWV * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
    return length(point - eye);
}

void main()
{
    ivec2 last = ivec2(u_size) - 1;
    ivec2 texel = clamp(ivec2(floor((v_screen * 0.5 + 0.5) * u_size)), ivec2(0), last);
    fragDistance = EyeDistance(texelFetch(u_texture, texel, 0).r);
}
