#version 330 core
// Masked GUI elements: as SpriteTextured.vs, and the quad's own texture
// coordinates for the mask, which covers the whole rectangle.
in vec2 a_pos;
in vec2 a_uv;

uniform mat4 u_WVP;
uniform mat3 u_local2dTransform;
uniform vec2 u_uv0;
uniform vec2 u_uvt;

out vec2 v_uv;
out vec2 v_quadUV;

void main()
{
    v_quadUV = a_uv;
    v_uv = u_uv0 + a_uv * u_uvt;
    vec3 position = u_local2dTransform * vec3(a_pos, 1.0);
    gl_Position = u_WVP * vec4(position.xy, 0.0, 1.0);
}
