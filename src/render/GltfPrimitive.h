// The OpenGL side of drawing a glTF model (the avatars): one static buffer
// per buffer view, one RGBA8 texture per image, and the draw of one
// primitive from the streams its accessors describe. The model itself stays
// with the caller; only plain numbers and bytes cross this interface, so
// nothing here knows the glTF library. glTF's numbers for component types
// and primitive modes are OpenGL's, and are passed through as they come.
//
// Thread safety: the thread that owns the GL context.
#pragma once

#include "render/GLBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace SB {

class Shader;
class Texture;

namespace Gltf {

// The two buffer targets a glTF buffer view may name (GL_ARRAY_BUFFER,
// GL_ELEMENT_ARRAY_BUFFER).
constexpr uint32_t kArrayBuffer = 34962;
constexpr uint32_t kElementArrayBuffer = 34963;

// A new buffer bound to `target` while `bytes` are uploaded as static draw
// data (read during the call); the target is unbound afterwards.
GLBuffer UploadStaticBuffer(uint32_t target, std::string_view bytes);

// Gives `texture` level 0 of an image of `width` x `height` pixels with
// `components` channels of 8 or 16 bits (1 red, 2 red-green, 3 RGB, any
// other RGBA), stored as RGBA8 with linear filtering, repeated at the edges
// and no mip levels. Bound on `unit` during the upload, unbound after it.
void UploadImage(Texture& texture, int unit, int width, int height, int components, bool sixteenBit,
                 const void* pixels);

// The location of a vertex input of the program by name; -1 when the program
// has none of that name (or failed to build).
int GetAttributeLocation(const Shader& shader, const char* name);

// One vertex stream: a buffer holding the accessor's elements, read as the
// accessor says.
struct Stream {
    int location = -1;            // -1: not drawn
    uint32_t buffer = 0;          // GL buffer name
    int components = 1;           // 1 to 4
    uint32_t componentType = 0;   // GL_FLOAT, GL_UNSIGNED_SHORT, ...
    bool normalized = false;
    int stride = 0;               // 0: tightly packed
    size_t offset = 0;            // bytes into the buffer
};

// The element draw of a primitive.
struct Elements {
    uint32_t buffer = 0;          // GL buffer name of the indices
    uint32_t mode = 4;            // GL_TRIANGLES ...
    int32_t count = 0;
    uint32_t componentType = 0;   // GL_UNSIGNED_BYTE, _SHORT or _INT
    size_t offset = 0;
};

// Points the streams' locations at their buffers, draws the elements and
// disables the streams again; the array and element-array bindings are
// left at 0.
void DrawPrimitive(const std::vector<Stream>& streams, const Elements& elements);

} // namespace Gltf
} // namespace SB
