#version 330 core
// The radial menu's icons: the sprite quad of SpriteTextured.vs mapped onto the
// element's rectangle, its texture coordinates (0, 0 at the top-left corner)
// mapped into the proxy's texture window (offset u_uv0, size u_uvt).
in vec2 a_pos;
in vec2 a_uv;

uniform mat4 u_WVP;
uniform mat3 u_local2dTransform;
uniform vec2 u_uv0;
uniform vec2 u_uvt;

out vec2 v_uv;

void main()
{
    v_uv = u_uv0 + a_uv * u_uvt;
    vec3 position = u_local2dTransform * vec3(a_pos, 1.0);
    gl_Position = u_WVP * vec4(position.xy, 0.0, 1.0);
}
