#version 330 core
// The glow around a highlighted controller body, in two passes over the
// same meshes: u_mode 1 draws a shell pushed out along the normals in the
// highlight colour, u_mode 0 the surface itself, whose depth then lets the
// model cover the inside of the shell so that only a rim glows.
//
// The first instance is placed by u_W, current for every draw; with
// u_instanced 1 the further instances of an instanced mesh come from the
// instance buffer, as in the material programs. The surface meshes' pass
// sets u_useWVP 1 and places each mesh by u_WVP alone.
in vec3 a_pos;
in vec3 a_normal;

uniform mat4 u_VP;
uniform mat4 u_W;
uniform mat4 u_WVP;
uniform float u_useWVP;
uniform float u_instanced;
uniform float u_mode;
uniform samplerBuffer u_model_matrix_tbo;

// Metres the shell stands off the surface.
const float kShellOffset = 0.002;

mat4 WorldMatrix()
{
    if (u_instanced < 0.5 || gl_InstanceID == 0)
        return u_W;
    int first = gl_InstanceID * 4;
    return mat4(texelFetch(u_model_matrix_tbo, first), texelFetch(u_model_matrix_tbo, first + 1),
                texelFetch(u_model_matrix_tbo, first + 2), texelFetch(u_model_matrix_tbo, first + 3));
}

void main()
{
    // Normals arrive as signed bytes (-127 to 127).
    vec3 normal = a_normal / 127.0;
    float length2 = dot(normal, normal);
    vec3 offset = length2 > 0.0 ? normal * inversesqrt(length2) * kShellOffset : vec3(0.0);
    vec3 position = a_pos + offset * step(0.5, u_mode);
    if (u_useWVP > 0.5)
        gl_Position = u_WVP * vec4(position, 1.0);
    else
        gl_Position = u_VP * (WorldMatrix() * vec4(position, 1.0));
}
