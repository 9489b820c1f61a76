// Image analysis on the host interface: one LUMIVOX_WRAP line per header
// (see lumivox/Wrap.i). Automatic counting is started through the volume
// project and needs no surface of its own.
