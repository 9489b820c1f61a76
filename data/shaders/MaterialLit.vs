#version 330 core
// Meshes of the lit material kinds: as the unlit ones, plus the world-space
// normal and position for the sun and sky light, and a second texture
// coordinate for light maps. Normals arrive as signed bytes (-128 to 127).
in vec3 a_pos;
in vec3 a_normal;
in vec2 a_uv;
in vec2 a_uv2;

uniform mat4 u_VP;
uniform samplerBuffer u_model_matrix_tbo;
uniform samplerBuffer u_color_tbo;

out vec2 v_uv;
out vec2 v_uv2;
out vec3 v_normal;
out vec3 v_worldPosition;
out vec4 v_instanceColor;

mat4 InstanceMatrix()
{
    int first = gl_InstanceID * 4;
    return mat4(texelFetch(u_model_matrix_tbo, first), texelFetch(u_model_matrix_tbo, first + 1),
                texelFetch(u_model_matrix_tbo, first + 2), texelFetch(u_model_matrix_tbo, first + 3));
}

void main()
{
    mat4 world = InstanceMatrix();
    vec4 position = world * vec4(a_pos, 1.0);
    v_uv = a_uv;
    v_uv2 = a_uv2;
    // The inverse transpose keeps normals upright under non-uniform scaling.
    v_normal = transpose(inverse(mat3(world))) * (a_normal / 127.0);
    v_worldPosition = position.xyz;
    v_instanceColor = texelFetch(u_color_tbo, gl_InstanceID);
    gl_Position = u_VP * position;
}
