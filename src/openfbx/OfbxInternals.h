// The FBX reader's inner steps, shared by its source files and reachable by
// its tests: the tokenizers, the array readers, the per-object parsers and
// the geometry helpers. Callers outside the reader use Ofbx.h.
//
// Thread safety: as Ofbx.h; the error text and the conversion fault are
// kept per thread.
#pragma once

#include "openfbx/Ofbx.h"

#include <vector>

namespace ofbx {

// Records `message` (a text of static lifetime) as this thread's last error.
void set_error(const char* message);

// The conversion fault of this thread: set when a binary view of the wrong
// size is converted, or a non-array is counted. A load clears it before it
// starts and fails when it finds it set.
void clear_conversion_fault();
bool conversion_fault();
void mark_conversion_fault();
constexpr const char* kConversionFaultMessage = "Invalid property size";

// Set on this thread when a declared array exceeds max_array_bytes(); the
// load (or the geometry job) then fails with kArrayLimitMessage.
void clear_array_limit_fault();
bool array_limit_fault();

// Nesting deeper than this fails the load: real files nest a dozen levels,
// while every level costs one stack frame of the recursive tokenizers.
constexpr int kMaxNesting = 256;
constexpr const char* kNestingMessage = "Elements nested too deeply";

// Tokenizes the bytes [data, data + size) into a tree in `allocator`. The
// text reader may look at data[size], which must be readable (the scene
// keeps a zero there). Null on failure, with last_error() set.
Element* tokenize(const u8* data, size_t size, u32& version, Allocator& allocator);
Element* tokenize_text(const u8* data, size_t size, Allocator& allocator);
bool is_binary_fbx(const u8* data, size_t size);

// Reads an array property into `count` values of T (T one of int, i64, u64,
// float, double), converting between element types.
template <typename T>
bool parse_array_raw(const Property& property, T* out, int max_size);

// An array property's element count when the property's data can hold it;
// -1 otherwise (a binary count beyond its payload, or one that no deflate
// stream of the payload's length can reach).
int checked_array_count(const Property& property);

bool parse_geometry(const Element& element, bool triangulate, Geometry& geometry, const char*& message);
Material* parse_material(const Scene& scene, const Element& element, Allocator& allocator);
Texture* parse_texture(const Scene& scene, const Element& element, Allocator& allocator);
// Null with last_error() set when the key arrays cannot be read.
AnimationCurve* parse_animation_curve(const Scene& scene, const Element& element, Allocator& allocator);
Cluster* parse_cluster(const Scene& scene, const Element& element, Allocator& allocator);
bool parse_takes(Scene& scene);
void parse_global_settings(const Element& root, Scene& scene);

// Fan triangulation of a polygon-vertex index list (the last corner of each
// polygon stored as ~i).
void triangulate(const std::vector<int>& old_indices, std::vector<int>* to_old_vertices,
                 std::vector<int>* to_old_indices);

} // namespace ofbx
