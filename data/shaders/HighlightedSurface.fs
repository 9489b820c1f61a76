#version 330 core
// The highlight colour on the shell (u_mode 1), a dimmer one on the surface
// (u_mode 0) where the model does not cover it. The surface meshes' pass
// (u_useWVP 1) paints the highlight in mode 1 and in mode 0 writes alpha 0,
// which its blending turns into a depth-only draw.
uniform vec4 u_highlightColor;
uniform float u_mode;
uniform float u_useWVP;

out vec4 fragColor;

void main()
{
    float strength = mix(0.35, 1.0, step(0.5, u_mode));
    if (u_useWVP > 0.5 && u_mode < 0.5)
        fragColor = vec4(0.0);
    else
        fragColor = vec4(u_highlightColor.rgb * strength, u_highlightColor.a);
}
