#version 330 core
// Freehand brush strokes: the points of a stroke in world space with their
// width, the brush's orientation and the colour as bytes 0-255 (not
// normalised, sRGB). The geometry stage builds the ribbon.
in vec3 a_pos;
in float a_weight;
in vec3 a_normal;
in vec4 a_color;

out BrushPoint {
    vec3 position;
    float width;
    vec3 orientation;
    vec4 color;
} pointOut;

void main()
{
    pointOut.position = a_pos;
    pointOut.width = a_weight;
    pointOut.orientation = a_normal;
    vec4 color = a_color * (1.0 / 255.0);
    pointOut.color = vec4(pow(color.rgb, vec3(2.2)), color.a);
    gl_Position = vec4(a_pos, 1.0);
}
