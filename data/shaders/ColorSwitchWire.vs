#version 330 core
// The channel colour menu's wires: the GUI sprite quad, with the quad's own
// coordinates (-1 to 1) handed on so the fragment stage can place the curve
// in the element's unit square.
in vec2 a_pos;

uniform mat4 u_WVP;
uniform mat3 u_local2dTransform;

out vec2 v_quad;

void main()
{
    v_quad = a_pos;
    vec3 position = u_local2dTransform * vec3(a_pos, 1.0);
    gl_Position = u_WVP * vec4(position.xy, 0.0, 1.0);
}
