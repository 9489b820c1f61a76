#version 330 core
// A virtual-display view on its cylinder: grid place (u, v) lies at angle
// (2u - 1) x u_angle from the local -z axis, at radius u_size.x around the
// local y axis and height (2v - 1) x u_size.y. The pointer measures angle and
// height the same way, so its coordinates match the texture's.
in vec2 a_uv;

uniform mat4 u_WVP;
uniform vec2 u_size;   // radius, half height
uniform float u_angle; // half angle, radians

out vec2 v_uv;

void main()
{
    float angle = (2.0 * a_uv.x - 1.0) * u_angle;
    float height = (2.0 * a_uv.y - 1.0) * u_size.y;
    vec3 position = vec3(u_size.x * sin(angle), height, -u_size.x * cos(angle));
    v_uv = a_uv;
    gl_Position = u_WVP * vec4(position, 1.0);
}
