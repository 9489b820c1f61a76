// The embedded-Python helpers on the scripting module: one LUMIVOX_WRAP
// line per header (see lumivox/Wrap.i).
LUMIVOX_WRAP("python/NumpyRaster.h")
LUMIVOX_WRAP("python/PythonLogger.h")
LUMIVOX_WRAP("python/PythonPath.h")
