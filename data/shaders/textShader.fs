#version 330 core
// Glyphs from the text atlas: red holds the coverage of the outline (or of the
// glyph itself when the style has none), green the coverage of the glyph.
// The glyph takes the text colour and its outline is black; without an
// outline both channels agree and the text colour fills the coverage. The
// room a style keeps for a shadow stays transparent.
uniform sampler2D u_texture;

in vec2 v_uv;
in vec4 v_color;
out vec4 fragColor;

void main()
{
    vec2 coverage = texture(u_texture, v_uv).rg;
    float alpha = max(coverage.r, coverage.g);
    if (alpha <= 0.0)
        discard;
    // Share of the glyph in what is covered: 1 inside the glyph, 0 on the
    // bare outline, in between along the glyph's anti-aliased edge.
    float glyphShare = coverage.g / alpha;
    fragColor = vec4(v_color.rgb * glyphShare, v_color.a * alpha);
}
