#version 330 core
// The background cube around the viewer. Its position must stay at
// attribute location 0: the render queue feeds it there without asking the
// program. The cube's corner direction doubles as the cube-map lookup.
layout(location = 0) in vec3 a_pos;

uniform mat4 u_VP;

out vec3 v_direction;

void main()
{
    v_direction = a_pos;
    gl_Position = u_VP * vec4(a_pos, 1.0);
}
