#version 330 core
// Meshes of the unlit material kinds. Every mesh draw is instanced: the
// world matrix (four texels, the columns) and the linear colour of each
// instance come from buffer textures.
in vec3 a_pos;
in vec2 a_uv;

uniform mat4 u_VP;
uniform samplerBuffer u_model_matrix_tbo;
uniform samplerBuffer u_color_tbo;

out vec2 v_uv;
out vec4 v_instanceColor;

mat4 InstanceMatrix()
{
    int first = gl_InstanceID * 4;
    return mat4(texelFetch(u_model_matrix_tbo, first), texelFetch(u_model_matrix_tbo, first + 1),
                texelFetch(u_model_matrix_tbo, first + 2), texelFetch(u_model_matrix_tbo, first + 3));
}

void main()
{
    v_uv = a_uv;
    v_instanceColor = texelFetch(u_color_tbo, gl_InstanceID);
    gl_Position = u_VP * (InstanceMatrix() * vec4(a_pos, 1.0));
}
