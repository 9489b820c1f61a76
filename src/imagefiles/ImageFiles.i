// The picture writers and resampling on the generated surfaces: one
// LUMIVOX_WRAP line per header (see lumivox/Wrap.i).

LUMIVOX_WRAP("imagefiles/ImageWriters.h")
LUMIVOX_WRAP("imagefiles/ImageResize.h")
