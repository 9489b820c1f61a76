#version 330 core
// The highlight colour on the shell (u_mode 1), a dimmer one on the surface
// (u_mode 0) where the model does not cover it.
uniform vec4 u_highlightColor;
uniform float u_mode;

out vec4 fragColor;

void main()
{
    float strength = mix(0.35, 1.0, step(0.5, u_mode));
    fragColor = vec4(u_highlightColor.rgb * strength, u_highlightColor.a);
}
