#version 330 core
// Data slices. A slice's image holds channel values (component i is channel
// i), coloured here the way the volume colours them:
// - u_rgbaMode 1: the components are red, green, blue and alpha data, each
//   scaled by its intensity (u_intensity_rgba; u_intensity scales the
//   colours as well).
// - u_mapMode 1: the first channel, scaled by u_intensity, looks up the
//   colour map on u_colormap, a one-texel-wide column whose first row holds
//   the highest value.
// - u_mapMode 2: the colour map is looked up by the second component (the
//   depth coordinate the slice render writes in z-map mode); the first
//   channel, scaled by u_intensity, gives the opacity.
// - otherwise: u_colorMatrix (column i the colour of channel i, with w 1)
//   turns the channels, scaled by u_intensity, into a colour whose alpha
//   adds up the channels.
// u_gradMode 1 shows the local change of the image (central differences
// across one texel) instead of its values, which outlines structures.
//
// The plane geometry gives the slice's corner a the coordinates (0, 1) and
// its third corner (0, 0); corner a shows the image's first texel, so v is
// turned over.

uniform sampler2D u_texture;
uniform sampler2D u_colormap;
uniform int u_mapMode;
uniform int u_gradMode;
uniform int u_rgbaMode;
uniform mat4 u_colorMatrix;
uniform float u_intensity;
uniform vec4 u_intensity_rgba;

in vec2 v_uv;

out vec4 fragColor;

vec4 Channels(vec2 uv)
{
    if (u_gradMode == 0)
        return texture(u_texture, uv);
    vec2 texel = 1.0 / vec2(textureSize(u_texture, 0));
    vec4 dx = texture(u_texture, uv + vec2(texel.x, 0.0)) - texture(u_texture, uv - vec2(texel.x, 0.0));
    vec4 dy = texture(u_texture, uv + vec2(0.0, texel.y)) - texture(u_texture, uv - vec2(0.0, texel.y));
    return sqrt(dx * dx + dy * dy);
}

vec4 MapColor(float value)
{
    return texture(u_colormap, vec2(0.5, 1.0 - clamp(value, 0.0, 1.0)));
}

void main()
{
    vec4 data = Channels(vec2(v_uv.x, 1.0 - v_uv.y));
    vec4 color;
    if (u_rgbaMode == 1)
        color = data * u_intensity_rgba * vec4(vec3(u_intensity), 1.0);
    else if (u_mapMode == 1)
        color = MapColor(data.r * u_intensity);
    else if (u_mapMode == 2)
        color = vec4(MapColor(data.g).rgb, data.r * u_intensity);
    else
        color = u_colorMatrix * (data * u_intensity);
    fragColor = clamp(color, 0.0, 1.0);
}
