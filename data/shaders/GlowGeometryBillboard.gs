#version 330 core
// A billboard: a rectangle facing the eye, u_textureTransform.xy pixels of
// the texture large at the vertex size per pixel, placed so that the pivot
// (u_textureTransform.zw, pixels from the top-left corner) lies on the vertex.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

uniform mat4 u_P;
uniform vec4 u_textureTransform;

in VertexData {
    vec3 modelPos;
    vec3 viewPos;
    float size;
    vec4 color;
} vertexIn[];

out vec2 v_uv;
out vec4 v_color;
out vec3 v_normal;

void main()
{
    vec2 pixels = u_textureTransform.xy;
    vec2 pivot = u_textureTransform.zw;
    float scale = vertexIn[0].size;
    if (!(pixels.x > 0.0 && pixels.y > 0.0))
        return;
    for (int i = 0; i < 4; ++i) {
        // Pixel position of the corner, from the top-left corner downwards.
        vec2 pixel = vec2((i & 1) == 0 ? 0.0 : pixels.x, (i & 2) == 0 ? pixels.y : 0.0);
        vec2 offset = vec2(pixel.x - pivot.x, pivot.y - pixel.y) * scale;
        v_uv = vec2(pixel.x / pixels.x, 1.0 - pixel.y / pixels.y);
        v_color = vec4(1.0);
        v_normal = vec3(0.0, 0.0, 1.0);
        gl_Position = u_P * vec4(vertexIn[0].viewPos + vec3(offset, 0.0), 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
