#version 330 core
// Icon check boxes (render options, palettes): the GUI sprite quad with the
// texture coordinates of the proxy's texture window, and the quad's own
// coordinates (-1 to 1) so the fragment stage can draw a frame.
in vec2 a_pos;
in vec2 a_uv;

uniform mat4 u_WVP;
uniform mat3 u_local2dTransform;
uniform vec2 u_uv0;
uniform vec2 u_uvt;

out vec2 v_uv;
out vec2 v_quad;

void main()
{
    v_uv = u_uv0 + a_uv * u_uvt;
    v_quad = a_pos;
    vec3 position = u_local2dTransform * vec3(a_pos, 1.0);
    gl_Position = u_WVP * vec4(position.xy, 0.0, 1.0);
}
