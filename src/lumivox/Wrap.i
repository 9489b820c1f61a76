// What every generated surface (the flat host interface and the Python
// module) shares: the standard types, the glm value types the public
// headers pass, file paths as UTF-8 text, and LUMIVOX_WRAP.
//
// LUMIVOX_WRAP("subsystem/Header.h") puts a public header on a surface: the
// wrapper includes it and SWIG wraps what it declares (the headers it
// includes are not followed, so each header is listed once, where its
// subsystem's interface file lists it).

%include <stdint.i>
%include <std_string.i>
%include <std_vector.i>

%define LUMIVOX_WRAP(header)
%{
#include header
%}
%include header
%enddef

// The glm value types, as the wrappers see them: their constructors and
// fields are glm's own, so the generated code compiles against glm itself.
%{
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <glm/gtc/quaternion.hpp>
%}
namespace glm {
struct ivec2 { ivec2(int x, int y); int x; int y; };
struct ivec3 { ivec3(int x, int y, int z); int x; int y; int z; };
struct vec2 { vec2(float x, float y); float x; float y; };
struct vec3 { vec3(float x, float y, float z); float x; float y; float z; };
struct vec4 { vec4(float x, float y, float z, float w); float x; float y; float z; float w; };
struct ivec4 { ivec4(int x, int y, int z, int w); int x; int y; int z; int w; };
struct quat { quat(float w, float x, float y, float z); float x; float y; float z; float w; };
struct mat4 { mat4(float diagonal); };
}

%template(StringVector) std::vector<std::string>;
%template(IntVector) std::vector<int>;

// Attribute markers and the printf checks mean nothing to the wrappers.
#define __attribute__(x)
