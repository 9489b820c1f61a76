#version 330 core
// The sky's cube map, scaled by the user's brightness setting. The texture
// is sRGB, so the sample is linear and the framebuffer encodes it.
uniform samplerCube u_cubemap;
uniform float u_brightness;

in vec3 v_direction;
out vec4 fragColor;

void main()
{
    fragColor = vec4(texture(u_cubemap, v_direction).rgb * u_brightness, 1.0);
}
