#version 330 core
// The surface meshes of a project. Positions are in the mesh's own space;
// u_W places them in the world and u_WVP on the screen. The normal arrives as
// signed bytes (-127 to 127), the vertex colour as bytes (0 to 255), the
// texture coordinates as floats. A mesh with a material and no vertex
// colours has its material index in the normal word's fourth byte (a_normal.w);
// the others draw material 0. The mesh-set position of a vertex,
// inverse(u_meshSetTransform) x u_W x position, is what the cut planes test.
in vec3 a_pos;
in vec4 a_normal;
in vec3 a_color;
in vec2 a_uv;

uniform mat4 u_WVP;
uniform mat4 u_W;
uniform mat4 u_meshSetTransform;
uniform float u_hasColor;

out vec3 v_worldPos;
out vec3 v_worldNormal;
out vec3 v_setPos;
out vec3 v_color;
out vec2 v_uv;
flat out float v_material;

void main()
{
    vec4 world = u_W * vec4(a_pos, 1.0);
    v_worldPos = world.xyz;
    v_worldNormal = mat3(u_W) * (a_normal.xyz / 127.0);
    v_setPos = (inverse(u_meshSetTransform) * world).xyz;
    v_color = a_color / 255.0;
    v_uv = a_uv;
    v_material = u_hasColor > 0.5 ? 0.0 : a_normal.w;
    gl_Position = u_WVP * vec4(a_pos, 1.0);
}
