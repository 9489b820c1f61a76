#version 330 core
// Avatars: a glTF mesh whose face moves by four morph targets. Each target
// stream holds position offsets, added to the rest position weighted by its
// component of u_t (the glTF morph rule).
in vec3 a_pos;
in vec3 a_normal;
in vec2 a_uv;
in vec3 a_target0;
in vec3 a_target1;
in vec3 a_target2;
in vec3 a_target3;

uniform mat4 u_VP;
uniform mat4 u_W;
uniform vec4 u_t;

out vec3 v_normal;
out vec3 v_world;
out vec2 v_uv;

void main()
{
    vec3 position = a_pos + u_t.x * a_target0 + u_t.y * a_target1 + u_t.z * a_target2 + u_t.w * a_target3;
    vec4 world = u_W * vec4(position, 1.0);
    v_world = world.xyz;
    v_normal = mat3(u_W) * a_normal;
    v_uv = a_uv;
    gl_Position = u_VP * world;
}
