/*
 * Fetches the avatar models of a session's users into a cache folder, parses and checks them,
 * uploads them to GL and draws them with facial expressions. Update drives it: it runs the
 * completions of finished tasks, then picks for each user whether to switch to a loaded model,
 * load a cached file or start a download. Downloads run on a pool of workers, parsing on a single
 * loader thread that owns two reused buffers, while the user bit masks, failure counts and GL
 * objects change in completions. Drawing indexes the model without checks of its own, so a model
 * must pass ValidateModel before CompleteLoad stores it. Draw passes the head, mouth and
 * expression on to the mesh drawing through members.
 */
#include "app/vrscene/AvatarManager.h"

#include "multiplayer/MultiplayerClient.h"
#include "narration/NarrationPlayer.h"
#include "online/ServiceAddresses.h"
#include "online/UrlParts.h"
#include "online/UrlRequestPool.h"
#include "online/UrlWait.h"
#include "render/FrameOps.h"
#include "render/GltfPrimitive.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "render/Texture.h"
#include "statesync/DynamicState.h"
#include "statesync/GlobalBlock.h"
#include "statesync/WorldState.h"
#include "vr/GltfAttributes.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/RenderStatistics.h"
#include "foundation/SafeSave.h"
#include "foundation/Sha256.h"
#include "foundation/TaskManager.h"

#include <nlohmann/json.hpp>
#include <stb_image.h>
#include <tiny_gltf.h>

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How an expression drives the four morph inputs of the avatar program. slots[k] is the position
// in a primitive's target list that feeds input k, and weights[k] is its strength. With `blink`
// set, Draw replaces weights[1] by the value of the user's blink timer.
struct EmotionRow {
    std::array<int32_t, 4> slots;
    glm::vec4 weights;
    bool blink;
};

// Slot 0 is the mouth, slot 1 the eyes; the numbers are positions in the
// avatar service's list of face targets.
EmotionRow EmotionRowOf(Avatar::Emotion emotion)
{
    // DrawMesh uses the slots as positions in the target list without a check, so each must stay
    // below kFaceTargetCount, the number ValidatePrimitive demands. The largest one here is 42. A
    // slot of weight 0 is only a filler. The 2.0 of slot 0 is multiplied by the mouth opening, so
    // an opening of 0.5 gives weight 1.
    switch (emotion) {
    case Avatar::Happy:
    case Avatar::Party:
        return {{0, 2, 1, 0}, {2.0f, 0.0f, 0.45f, 0.0f}, true};
    case Avatar::Sad:
        return {{0, 2, 30, 40}, {2.0f, 0.0f, 0.5f, 0.5f}, true};
    case Avatar::Angry:
        return {{0, 30, 41, 42}, {2.0f, 0.75f, 0.5f, 0.5f}, false};
    case Avatar::EyesClosed:
        return {{0, 2, 0, 0}, {2.0f, 1.0f, 0.0f, 0.0f}, false};
    default:
        return {{0, 2, 0, 0}, {2.0f, 0.0f, 0.0f, 0.0f}, true};
    }
}

// The result is relative; callers resolve it against the LocalAppData location.
std::filesystem::path CachePath(const std::string& fileName)
{
    return std::filesystem::path(AvatarManager::kCacheFolder) / fileName;
}

// --- Load-time checks: what drawing relies on, so that a peer's file can
// neither make us read or write outside the model nor recurse for ever.

bool Fail(std::string& reason, const std::string& what)
{
    reason = what;
    return false;
}

bool InsideOf(uint64_t offset, uint64_t length, uint64_t size)
{
    // Written with a subtraction because offset + length could wrap around for huge values. With
    // size 100 and length 40, offset 60 passes and 61 does not.
    return length <= size && offset <= size - length;
}

bool IsIndexType(int componentType)
{
    return componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
           componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
           componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
}

uint32_t ReadIndex(const unsigned char* at, int componentType)
{
    // The bytes are copied out because an index in a file's buffer need not be aligned for its
    // type. Whatever is not one or two bytes wide is read as four, so callers must have passed the
    // type through IsIndexType.
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return *at;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        uint16_t value;
        std::memcpy(&value, at, sizeof(value));
        return value;
    }
    default: {
        uint32_t value;
        std::memcpy(&value, at, sizeof(value));
        return value;
    }
    }
}

size_t ElementSize(const tinygltf::Accessor& accessor)
{
    // tinygltf answers an unknown type with a negative number, which becomes 0 here and makes
    // ValidateAccessor refuse the accessor. Three floats give 3 * 4 = 12.
    const int components = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(accessor.type));
    const int size = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(accessor.componentType));
    return components > 0 && size > 0 ? static_cast<size_t>(components) * static_cast<size_t>(size) : 0;
}

// A vertex stream the avatar program reads: scalars to four-component vectors.
bool IsStreamAccessor(const tinygltf::Accessor& accessor)
{
    // Matrix types are left out because one vertex input takes four components at most.
    return accessor.type == TINYGLTF_TYPE_SCALAR || accessor.type == TINYGLTF_TYPE_VEC2 ||
           accessor.type == TINYGLTF_TYPE_VEC3 || accessor.type == TINYGLTF_TYPE_VEC4;
}

// Needs buffer views already checked against their buffers, because the sparse part reads index
// bytes straight from the buffer. ValidateModel keeps that order.
bool ValidateAccessor(const tinygltf::Model& model, const tinygltf::Accessor& accessor, std::string& reason)
{
    const size_t element = ElementSize(accessor);
    if (element == 0)
        return Fail(reason, "an accessor of unknown type");
    if (accessor.bufferView < 0 || accessor.bufferView >= static_cast<int>(model.bufferViews.size()))
        return Fail(reason, "an accessor without a valid buffer view");
    const tinygltf::BufferView& view = model.bufferViews[static_cast<size_t>(accessor.bufferView)];
    // A stride of 0 means tightly packed elements; any other must at least span one element.
    if (view.byteStride != 0 && view.byteStride < element)
        return Fail(reason, "a buffer view stride shorter than its elements");
    const uint64_t stride = view.byteStride != 0 ? view.byteStride : element;
    // Every element takes a byte at least: a larger count would only
    // overflow the range below.
    if (accessor.count > view.byteLength)
        return Fail(reason, "an accessor reaching past its buffer view");
    // The last element needs no padding after it: three elements of 12 bytes at stride 16 take 16
    // * 2 + 12 = 44 bytes, not 48. An accessor with no elements has no range to check.
    if (accessor.count > 0 &&
        !InsideOf(accessor.byteOffset, stride * (accessor.count - 1) + element, view.byteLength))
        return Fail(reason, "an accessor reaching past its buffer view");
    if (!accessor.sparse.isSparse)
        return true;

    // A sparse accessor is a base stream plus a list of elements to overwrite. CreateBuffers
    // writes those into a copy of the view, so both the places read and the places written must be
    // known to be inside.
    const auto& sparse = accessor.sparse;
    if (sparse.count <= 0 || static_cast<size_t>(sparse.count) > accessor.count)
        return Fail(reason, "a sparse accessor with a bad count");
    const auto count = static_cast<uint64_t>(sparse.count);
    const int indicesView = sparse.indices.bufferView;
    const int valuesView = sparse.values.bufferView;
    if (indicesView < 0 || indicesView >= static_cast<int>(model.bufferViews.size()) || valuesView < 0 ||
        valuesView >= static_cast<int>(model.bufferViews.size()) || !IsIndexType(sparse.indices.componentType))
        return Fail(reason, "a sparse accessor with bad indices or values");
    const tinygltf::BufferView& indices = model.bufferViews[static_cast<size_t>(indicesView)];
    const tinygltf::BufferView& values = model.bufferViews[static_cast<size_t>(valuesView)];
    const auto indexSize =
        static_cast<uint64_t>(tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(sparse.indices.componentType)));
    // Indices and values count as tightly packed: the strides of their views are ignored here and
    // in CreateBuffers alike.
    if (sparse.indices.byteOffset < 0 || sparse.values.byteOffset < 0 ||
        !InsideOf(static_cast<uint64_t>(sparse.indices.byteOffset), indexSize * count, indices.byteLength) ||
        !InsideOf(static_cast<uint64_t>(sparse.values.byteOffset), element * count, values.byteLength))
        return Fail(reason, "a sparse accessor reaching past its buffer views");
    const auto& data = model.buffers[static_cast<size_t>(indices.buffer)].data;
    // Each index becomes a write position in CreateBuffers, so one at or above the accessor's
    // count would write outside its elements.
    for (uint64_t j = 0; j < count; ++j) {
        const size_t at = indices.byteOffset + static_cast<size_t>(sparse.indices.byteOffset) + j * indexSize;
        if (ReadIndex(&data[at], sparse.indices.componentType) >= accessor.count)
            return Fail(reason, "a sparse index past its accessor");
    }
    return true;
}

bool ValidatePrimitive(const tinygltf::Model& model, const tinygltf::Primitive& primitive, std::string& reason)
{
    const auto accessorCount = static_cast<int>(model.accessors.size());
    // Ends up as the length of the shortest stream, morph positions included. With 100 positions
    // but only 80 texture coordinates, index 80 is already refused below.
    size_t vertices = SIZE_MAX;
    for (const auto& [name, index] : primitive.attributes) {
        if (index < 0 || index >= accessorCount)
            return Fail(reason, "a vertex attribute without an accessor");
        const tinygltf::Accessor& accessor = model.accessors[static_cast<size_t>(index)];
        if (!IsStreamAccessor(accessor))
            return Fail(reason, "a vertex attribute of a matrix type");
        vertices = std::min(vertices, accessor.count);
    }
    // -1 stands for a mode the file does not give; DrawMesh then draws triangles.
    if (primitive.mode != -1 && (primitive.mode < 0 || primitive.mode > 6 || primitive.mode == 3))
        return Fail(reason, "an unknown primitive mode");
    if (primitive.material < -1 || primitive.material >= static_cast<int>(model.materials.size()))
        return Fail(reason, "a primitive with a bad material");
    // A primitive either has no targets, and its face stays still, or has enough of them for every
    // row of EmotionRowOf. DrawMesh reads only the POSITION of a target.
    if (!primitive.targets.empty()) {
        if (primitive.targets.size() < static_cast<size_t>(AvatarManager::kFaceTargetCount))
            return Fail(reason, "fewer morph targets than the expressions use");
        for (const auto& target : primitive.targets) {
            const auto position = target.find("POSITION");
            if (position == target.end() || position->second < 0 || position->second >= accessorCount)
                return Fail(reason, "a morph target without positions");
            const tinygltf::Accessor& accessor = model.accessors[static_cast<size_t>(position->second)];
            if (!IsStreamAccessor(accessor))
                return Fail(reason, "a morph target of a matrix type");
            vertices = std::min(vertices, accessor.count);
        }
    }
    // Accepted, though DrawMesh draws nothing for a primitive without indices.
    if (primitive.indices == -1)
        return true;
    if (primitive.indices < 0 || primitive.indices >= accessorCount)
        return Fail(reason, "a primitive with a bad index accessor");
    // A sparse index accessor is refused because CreateBuffers would patch its bytes after the
    // loop below had checked the unpatched ones.
    const tinygltf::Accessor& accessor = model.accessors[static_cast<size_t>(primitive.indices)];
    if (accessor.type != TINYGLTF_TYPE_SCALAR || !IsIndexType(accessor.componentType) || accessor.sparse.isSparse)
        return Fail(reason, "an index accessor of a bad type");
    // Every index must name a vertex of every stream the draw reads.
    const tinygltf::BufferView& view = model.bufferViews[static_cast<size_t>(accessor.bufferView)];
    const auto& data = model.buffers[static_cast<size_t>(view.buffer)].data;
    const size_t size = ElementSize(accessor);
    const size_t stride = view.byteStride != 0 ? view.byteStride : size;
    // Goes through every index once at load time, so that drawing need not. A marker such as 65535
    // gets no special treatment and must name a vertex like any other index.
    for (size_t i = 0; i < accessor.count; ++i) {
        const size_t at = view.byteOffset + accessor.byteOffset + i * stride;
        if (ReadIndex(&data[at], accessor.componentType) >= vertices)
            return Fail(reason, "a vertex index past its streams");
    }
    return true;
}

// Every node has at most one parent, every scene root none, and every node
// hangs below a root: the node graph is a forest, so drawing ends.
bool ValidateNodes(const tinygltf::Model& model, std::string& reason)
{
    const size_t count = model.nodes.size();
    // Counts the parents of each node; an entry above 1 is refused at once, so every entry is 0 or
    // 1 after this loop.
    std::vector<int> parents(count, 0);
    for (const tinygltf::Node& node : model.nodes) {
        if (node.mesh < -1 || node.mesh >= static_cast<int>(model.meshes.size()))
            return Fail(reason, "a node with a bad mesh");
        if ((!node.matrix.empty() && node.matrix.size() != 16) ||
            (!node.translation.empty() && node.translation.size() != 3) ||
            (!node.rotation.empty() && node.rotation.size() != 4) || (!node.scale.empty() && node.scale.size() != 3))
            return Fail(reason, "a node with a bad transform");
        for (const int child : node.children) {
            if (child < 0 || static_cast<size_t>(child) >= count)
                return Fail(reason, "a node with a bad child");
            if (++parents[static_cast<size_t>(child)] > 1)
                return Fail(reason, "a node with two parents");
        }
    }
    // Walks down from all nodes without a parent. Nodes in a cycle each have a parent, so none of
    // them is a start and none is reached: with 0 -> 1 -> 0 the stack begins empty and both stay
    // unmarked. The walk ends because a node with one parent at most is pushed once at most.
    std::vector<bool> reached(count, false);
    std::vector<int> stack;
    for (size_t i = 0; i < count; ++i)
        if (parents[i] == 0)
            stack.push_back(static_cast<int>(i));
    while (!stack.empty()) {
        const int node = stack.back();
        stack.pop_back();
        reached[static_cast<size_t>(node)] = true;
        for (const int child : model.nodes[static_cast<size_t>(node)].children)
            stack.push_back(child);
    }
    if (std::find(reached.begin(), reached.end(), false) != reached.end())
        return Fail(reason, "nodes in a cycle");
    // A scene may start only at nodes without a parent, so that DrawNode does not reach a node
    // both as a root and as a child.
    for (const tinygltf::Scene& scene : model.scenes)
        for (const int root : scene.nodes)
            if (root < 0 || static_cast<size_t>(root) >= count || parents[static_cast<size_t>(root)] != 0)
                return Fail(reason, "a scene with a bad root node");
    return true;
}

// The order matters: views are checked against buffers first, then accessors against views, then
// primitives against accessors, and each step indexes with what the one before it has checked. The
// first problem found ends the check and is named in `reason`.
bool ValidateModel(const tinygltf::Model& model, std::string& reason)
{
    if (model.scenes.empty())
        return Fail(reason, "no scene");
    // A negative default scene is accepted and means that none is given; DrawModel then takes the
    // first.
    if (model.defaultScene >= static_cast<int>(model.scenes.size()))
        return Fail(reason, "a bad default scene");
    for (const tinygltf::BufferView& view : model.bufferViews) {
        if (view.buffer < 0 || view.buffer >= static_cast<int>(model.buffers.size()))
            return Fail(reason, "a buffer view without a buffer");
        if (!InsideOf(view.byteOffset, view.byteLength, model.buffers[static_cast<size_t>(view.buffer)].data.size()))
            return Fail(reason, "a buffer view reaching past its buffer");
        // The upper bound also keeps the product of stride and count in ValidateAccessor far from
        // overflowing.
        if (view.byteStride != 0 && (view.byteStride < 4 || view.byteStride > 252))
            return Fail(reason, "a buffer view with a bad stride");
    }
    for (const tinygltf::Accessor& accessor : model.accessors)
        if (!ValidateAccessor(model, accessor, reason))
            return false;
    for (const tinygltf::Mesh& mesh : model.meshes) {
        // DrawNode and DrawMesh take the first primitive without asking whether there is one.
        if (mesh.primitives.empty())
            return Fail(reason, "a mesh without primitives");
        for (const tinygltf::Primitive& primitive : mesh.primitives)
            if (!ValidatePrimitive(model, primitive, reason))
                return false;
    }
    if (!ValidateNodes(model, reason))
        return false;
    // Index -1 means that the material has no such texture, which DrawMesh handles. Any other
    // index must fall within the list, because it is used there directly.
    const auto textureCount = static_cast<int>(model.textures.size());
    for (const tinygltf::Material& material : model.materials)
        if (material.pbrMetallicRoughness.baseColorTexture.index < -1 ||
            material.pbrMetallicRoughness.baseColorTexture.index >= textureCount ||
            material.normalTexture.index < -1 || material.normalTexture.index >= textureCount)
            return Fail(reason, "a material with a bad texture");
    // CreateTextures makes one GL texture per entry and looks its image up by `source`, so an
    // entry without an image cannot be accepted.
    for (const tinygltf::Texture& texture : model.textures)
        if (texture.source < 0 || texture.source >= static_cast<int>(model.images.size()))
            return Fail(reason, "a texture without an image");
    for (const tinygltf::Image& image : model.images) {
        if (image.width <= 0 || image.height <= 0 || image.width > AvatarManager::kMaxImageSide ||
            image.height > AvatarManager::kMaxImageSide || (image.bits != 8 && image.bits != 16) ||
            image.component < 1 || image.component > 4)
            return Fail(reason, "an image of a bad size or format");
        // Computed in 64 bits, so that the product cannot wrap. 1024 x 1024 pixels of four 8-bit
        // components need 4194304 bytes, which the upload will read.
        const uint64_t bytes = uint64_t(image.width) * uint64_t(image.height) * uint64_t(image.component) *
                               uint64_t(image.bits / 8);
        if (image.image.size() < bytes)
            return Fail(reason, "an image without its pixels");
    }
    return true;
}

// Decodes an image only when its header names a size within the bound.
bool LoadBoundedImage(tinygltf::Image* image, const int index, std::string* err, std::string* warn, int width,
                      int height, const unsigned char* bytes, int size, void* user)
{
    int x = 0;
    int y = 0;
    int components = 0;
    // A small compressed file can name an enormous picture, so the header is read before any
    // memory is spent on pixels. An image whose header stb_image cannot read goes on to the normal
    // decoder, which reports the failure. ValidateModel tests the size again on the decoded
    // result.
    if (stbi_info_from_memory(bytes, size, &x, &y, &components) &&
        (x > AvatarManager::kMaxImageSide || y > AvatarManager::kMaxImageSide)) {
        if (err)
            *err += "Image " + std::to_string(index) + " is " + std::to_string(x) + " x " + std::to_string(y) +
                    " pixels, more than the avatars allow.\n";
        return false;
    }
    return tinygltf::LoadImageData(image, index, err, warn, width, height, bytes, size, user);
}

// A peer's model is one self-contained glb: no buffer or image it names is
// read from this machine's files (a path may name any file, or a pipe that
// never ends and would hold the loader for ever).
bool NoExternalFileExists(const std::string&, void*)
{
    return false;
}

std::string ExternalPathAsGiven(const std::string& path, void*)
{
    // The path stays as it is, so that kBinChunkName arrives unchanged at BinChunkExists and
    // ReadBinChunk.
    return path;
}

bool ReadNoExternalFile(std::vector<unsigned char>*, std::string* error, const std::string& path, void*)
{
    if (error)
        *error = "an avatar reads no file but its own: " + path;
    return false;
}

bool WriteNoExternalFile(std::string* error, const std::string&, const std::vector<unsigned char>&, void*)
{
    if (error)
        *error = "an avatar load writes no file";
    return false;
}

const tinygltf::FsCallbacks kNoExternalFiles{&NoExternalFileExists, &ExternalPathAsGiven, &ReadNoExternalFile,
                                             &WriteNoExternalFile, nullptr};

// tinygltf copies a glb's BIN chunk into a vector of its own, and a new
// vector above the heap's mapping threshold (4 MB in the lumivox program) is
// fresh memory, a page fault per page, on every load. So the loader hands
// the chunk over in a vector it keeps from load to load: the JSON names
// buffer 0 kBinChunkName, is parsed as a text glTF, and the one file it may
// read, that name, swaps the loader's vector in. The vector returns to the
// loader once the GL buffers hold its bytes.
constexpr const char* kBinChunkName = "glb-bin-chunk";

bool BinChunkExists(const std::string& path, void*)
{
    return path == kBinChunkName;
}

// `user` is the loader's vector, holding the chunk's bytes.
bool ReadBinChunk(std::vector<unsigned char>* out, std::string* error, const std::string& path, void* user)
{
    // The bytes can be handed over only once: the swap leaves the loader's vector with what `out`
    // held before. An empty vector is therefore treated as an unreadable file.
    auto* chunk = static_cast<std::vector<unsigned char>*>(user);
    if (path != kBinChunkName || chunk->empty()) {
        if (error)
            *error = "an avatar reads no file but its own: " + path;
        return false;
    }
    out->swap(*chunk);
    return true;
}

// The JSON and BIN chunks of a glb, both inside the file's bytes.
struct GlbChunks {
    // Both pointers lead into the bytes given to SplitGlb and are valid only while those are; in
    // AddModel that is the lifetime of the ModelFileBytes object.
    const char* json = nullptr;
    size_t jsonSize = 0;
    const unsigned char* bin = nullptr;
    size_t binSize = 0;
};

// False when the file is no glb with a JSON and a BIN chunk inside the
// length its header gives and the bytes there are (tinygltf's own reader
// then judges it).
bool SplitGlb(const unsigned char* data, size_t size, GlbChunks& chunks)
{
    // Puts a little-endian word together byte by byte, whatever the machine's byte order or the
    // alignment. The caller must know that four bytes are there.
    const auto word = [data](uint64_t at) {
        return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
               uint32_t(data[at + 3]) << 24;
    };
    // 20 bytes are the 12-byte file header and the 8-byte header of the first chunk, which the
    // reads below need.
    if (size < 20 || std::memcmp(data, "glTF", 4) != 0 || word(4) != 2)
        return false;
    const uint64_t length = word(8);
    const uint64_t jsonSize = word(12);
    // Held in 64 bits, so that a chunk size near 4 GB cannot wrap. With a length of 1000 and 600
    // bytes of JSON, the second chunk's header is at 620 and its content may take up to 1000 - 620
    // - 8 = 372 bytes.
    const uint64_t binAt = 20 + jsonSize;
    // The last condition guarantees that the second chunk's header can be read, because `length`
    // has been found to be no more than `size`.
    if (length > size || word(16) != 0x4E4F534Au || jsonSize == 0 || binAt + 8 > length)
        return false;
    const uint64_t binSize = word(binAt);
    if (word(binAt + 4) != 0x004E4942u || binSize > length - binAt - 8)
        return false;
    chunks.json = reinterpret_cast<const char*>(data + 20);
    chunks.jsonSize = static_cast<size_t>(jsonSize);
    chunks.bin = data + binAt + 8;
    chunks.binSize = static_cast<size_t>(binSize);
    return true;
}

// The glb's JSON with buffer 0 named kBinChunkName, and `chunk` holding
// that buffer's bytes; empty when buffer 0 is not the BIN chunk (it names a
// file or an address itself, or reaches past the chunk) or the JSON does not
// parse: the file is then read as it is.
std::string NameBinChunk(const GlbChunks& chunks, std::vector<unsigned char>& chunk)
{
    // Parsed without exceptions: a syntax error gives a discarded value, and the caller falls back
    // to tinygltf's binary reader.
    nlohmann::json document = nlohmann::json::parse(chunks.json, chunks.json + chunks.jsonSize, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return std::string();
    const auto buffers = document.find("buffers");
    if (buffers == document.end() || !buffers->is_array() || buffers->empty() || !(*buffers)[0].is_object())
        return std::string();
    nlohmann::json& first = (*buffers)[0];
    // The chunk may be longer than the buffer, since a glb pads chunks to four bytes: a buffer of
    // 1001 bytes sits in a chunk of 1004. Only byteLength bytes are copied.
    const auto length = first.find("byteLength");
    if (first.contains("uri") || length == first.end() || !length->is_number_unsigned() ||
        length->get<uint64_t>() == 0 || length->get<uint64_t>() > chunks.binSize)
        return std::string();
    const auto bytes = static_cast<size_t>(length->get<uint64_t>());
    first["uri"] = kBinChunkName;
    // Resizing keeps the capacity of earlier loads, so a model no larger than those needs no new
    // memory here.
    chunk.resize(bytes);
    std::memcpy(chunk.data(), chunks.bin, bytes);
    return document.dump();
}

// A model file's bytes for one parse, taken without touching fresh memory
// (each fresh page costs a page fault, tens of microseconds on a virtual
// machine, some 1,400 of them for a 5 MB model): read into the loader's
// kept buffer when that is large enough, else through a read-only mapping of
// the page cache, which the loader's buffer then grows to match for the
// loads after it (NeedsLargerBuffer). Cache files are replaced by renaming
// a new file over them, never rewritten in place, so a mapped file keeps its
// bytes. Empty, with `error` set, when the file cannot be read, is empty or
// holds more than `maxBytes`.
class ModelFileBytes {
public:
    // `kept` must neither be resized nor destroyed while this object lives, because Data() may
    // lead into it.
    ModelFileBytes(const std::string& path, uint64_t maxBytes, std::vector<unsigned char>& kept, std::string& error)
    {
        // Close-on-exec keeps the descriptor from being inherited by a program started meanwhile.
        const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (file < 0 || ::fstat(file, &status) != 0 || status.st_size <= 0) {
            if (file >= 0)
                ::close(file);
            error = "Failed to read file: " + path + "\n";
            return;
        }
        const auto length = static_cast<uint64_t>(status.st_size);
        if (length > maxBytes) {
            ::close(file);
            error = "The file " + path + " holds " + std::to_string(length) + " bytes, more than an avatar may.\n";
            return;
        }
        // The size counts here, not the capacity, because Read writes into existing elements.
        if (kept.size() >= length)
            Read(file, kept, static_cast<size_t>(length));
        else
            Map(file, static_cast<size_t>(length));
        ::close(file);
        // Read and Map report failure only by leaving m_data null. Closing the descriptor first
        // does no harm, since a mapping outlives it.
        if (!m_data)
            error = "Failed to read file: " + path + "\n";
    }
    ~ModelFileBytes()
    {
        // Only a mapping is given back; the kept buffer belongs to the loader.
        if (m_mapped)
            ::munmap(const_cast<unsigned char*>(m_data), m_size);
    }
    // A copy would unmap the same pages a second time.
    ModelFileBytes(const ModelFileBytes&) = delete;
    ModelFileBytes& operator=(const ModelFileBytes&) = delete;

    const unsigned char* Data() const { return m_data; }
    size_t Size() const { return m_size; }
    // Whether the kept buffer was too small for this file.
    bool NeedsLargerBuffer() const { return m_mapped; }

private:
    void Read(int file, std::vector<unsigned char>& kept, size_t length)
    {
        size_t done = 0;
        // One read may deliver less than asked for or be interrupted by a signal, so it is
        // repeated until all bytes are there. An end of file or a real error leaves the loop
        // early.
        while (done < length) {
            const ssize_t got = ::read(file, kept.data() + done, length - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        // A file cut while it was read is read short: refused.
        if (done == length) {
            m_data = kept.data();
            m_size = length;
        }
    }
    void Map(int file, size_t length)
    {
        // Populated at once: the parse reads every byte.
        void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file, 0);
        if (mapped == MAP_FAILED)
            return;
        m_data = static_cast<const unsigned char*>(mapped);
        m_size = length;
        m_mapped = true;
    }

    const unsigned char* m_data = nullptr;
    size_t m_size = 0;
    bool m_mapped = false;
};

// The target of a buffer view that does not name one: the element array when
// an index accessor of a primitive reads it.
std::vector<uint32_t> ViewTargets(const tinygltf::Model& model)
{
    // Starts with every view as a vertex buffer. A target that the file names itself is respected;
    // only a view with target 0 is turned into an index buffer because a primitive takes its
    // indices from it.
    std::vector<uint32_t> targets(model.bufferViews.size(), SB::Gltf::kArrayBuffer);
    for (size_t i = 0; i < model.bufferViews.size(); ++i)
        if (model.bufferViews[i].target == TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER)
            targets[i] = SB::Gltf::kElementArrayBuffer;
    for (const tinygltf::Mesh& mesh : model.meshes)
        for (const tinygltf::Primitive& primitive : mesh.primitives)
            if (primitive.indices >= 0) {
                const int view = model.accessors[static_cast<size_t>(primitive.indices)].bufferView;
                if (model.bufferViews[static_cast<size_t>(view)].target == 0)
                    targets[static_cast<size_t>(view)] = SB::Gltf::kElementArrayBuffer;
            }
    return targets;
}

glm::mat4 LocalTransform(const tinygltf::Node& node)
{
    // A matrix takes precedence over separate translation, rotation and scale. glTF and glm both
    // store columns first, so the 16 numbers are copied in order.
    if (node.matrix.size() == 16) {
        glm::mat4 matrix;
        for (int i = 0; i < 16; ++i)
            glm::value_ptr(matrix)[i] = static_cast<float>(node.matrix[static_cast<size_t>(i)]);
        return matrix;
    }
    // The product is translation * rotation * scale, so a vertex is scaled first and moved last.
    // An absent part leaves the identity in its place.
    glm::mat4 transform(1.0f);
    if (node.translation.size() == 3)
        transform = glm::translate(transform, glm::vec3(node.translation[0], node.translation[1], node.translation[2]));
    if (node.rotation.size() == 4) {
        // glTF stores a quaternion as x, y, z, w, while glm's constructor takes w first.
        const glm::quat rotation(static_cast<float>(node.rotation[3]), static_cast<float>(node.rotation[0]),
                                 static_cast<float>(node.rotation[1]), static_cast<float>(node.rotation[2]));
        transform *= glm::mat4_cast(rotation);
    }
    if (node.scale.size() == 3)
        transform = glm::scale(transform, glm::vec3(node.scale[0], node.scale[1], node.scale[2]));
    return transform;
}

// The model turned half a turn about the vertical axis and lowered to the
// head's height.
const glm::mat4 kModelBase(glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f), glm::vec4(0.0f, 1.0f, 0.0f, 0.0f),
                           glm::vec4(0.0f, 0.0f, -1.0f, 0.0f), glm::vec4(0.0f, -0.648f, 0.0f, 1.0f));

std::vector<std::string> SplitHosts(const std::string& list)
{
    std::vector<std::string> hosts;
    std::string current;
    // The added comma closes the last entry, which would otherwise be lost. Runs of separators
    // give no empty entries: "Host1, host2:81" becomes "host1" and "host2:81".
    for (const char c : list + ",") {
        if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n') {
            if (!current.empty())
                hosts.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return hosts;
}

// Where a peer's address may lead: a scheme, a host and a port.
bool SameOrigin(const Online::UrlParts& a, const Online::UrlParts& b)
{
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// The origins of the setting's entries; an entry without a scheme allows
// http and https, one without a port the scheme's default port.
std::vector<Online::UrlParts> AllowedOrigins()
{
    std::vector<Online::UrlParts> origins;
    // An entry that cannot be split, or that has another scheme than http or https, is dropped
    // without a message.
    const auto add = [&origins](const std::string& address) {
        Online::UrlParts parts;
        if (Online::SplitUrl(address, parts) && (parts.scheme == "http" || parts.scheme == "https"))
            origins.push_back(parts);
    };
    const std::string setting = ConfigManager::GetStringVariable(AvatarManager::kAllowedHostsSetting);
    // A setting that is not empty replaces the built-in service addresses instead of adding to
    // them. One made of separators alone gives no origins, and then no peer address is allowed.
    if (!setting.empty()) {
        for (const std::string& entry : SplitHosts(setting)) {
            if (entry.find("://") != std::string::npos) {
                add(entry);
            } else {
                add("http://" + entry);
                add("https://" + entry);
            }
        }
        return origins;
    }
    for (const std::string& address :
         {Online::GetRoomServiceAddress(), Online::GetUploadServiceAddress(), Online::GetShareFrontEndAddress(),
          Online::GetBossDbApiAddress(), Online::GetUsageServiceAddress(), Online::GetCatalogueServiceAddress()})
        add(address);
    return origins;
}

} // namespace

AvatarManager::AvatarManager(IAvatarSession* session) : AvatarManager(session, Options()) {}

AvatarManager::AvatarManager(IAvatarSession* session, Options options)
    : m_session(session),
      m_options(std::move(options)),
      m_pool(std::make_unique<TaskManager>()),
      m_loader(std::make_unique<TaskManager>())
{
    // Clock and random source can be supplied through the options. A random source should give 0
    // to 32767, the range NewBlinkTime divides by.
    if (!m_options.clock)
        m_options.clock = [] { return std::chrono::steady_clock::now(); };
    if (!m_options.random)
        m_options.random = [] { return std::rand() % 32768; };
    m_pool->Start(m_options.workers > 0 ? m_options.workers : TaskManager::DefaultWorkerCount());
    // Exactly one loader thread: m_fileBytes and m_binChunk are used by its tasks alone and in
    // turn, so they need no lock. A second worker would break that.
    m_loader->Start(1);

    // The local user's timer runs from the start; the others get theirs when they are first drawn
    // with a blinking expression.
    m_blinkTimers[-1] = NewBlinkTime();
}

bool AvatarManager::EnsureProgram()
{
    // Tried once only. A failure is remembered too, so Draw does not ask for the shader again on
    // every call.
    if (m_programTried)
        return m_program != nullptr;
    m_programTried = true;
    m_program = ShaderManager::GetInstance().GetShader("Avatar.fs", "Avatar.vs", "");
    // inputs[i] is the shader's name for the glTF stream names[i]: three vertex attributes, then
    // four morph targets. The two orders must be kept in step.
    const std::array<const char*, 7> inputs = {"a_pos", "a_normal", "a_uv", "a_target0",
                                               "a_target1", "a_target2", "a_target3"};
    std::array<const char*, 7> names{};
    std::copy(VR::k_gltfVertexAttributes.begin(), VR::k_gltfVertexAttributes.end(), names.begin());
    std::copy(VR::k_gltfMorphTargets.begin(), VR::k_gltfMorphTargets.end(), names.begin() + 3);
    if (m_program) {
        SB::UseProgram(*m_program);
        m_uniforms = {m_program->GetUniform("u_VP"),      m_program->GetUniform("u_eyePosition"),
                      m_program->GetUniform("u_texture"), m_program->GetUniform("u_normalTexture"),
                      m_program->GetUniform("u_W"),       m_program->GetUniform("u_t"),
                      m_program->GetUniform("u_useNormalTexture")};
    }
    // Without a program or an input of that name the location is negative, and DrawMesh leaves the
    // stream out.
    for (size_t i = 0; i < inputs.size(); ++i)
        m_attributes[names[i]] = m_program ? SB::Gltf::GetAttributeLocation(*m_program, inputs[i]) : -1;
    return m_program != nullptr;
}

AvatarManager::~AvatarManager()
{
    // The pool first: a running download may still queue a load.
    m_pool->Stop();
    // Queued tasks hold `this`, so both task managers must have stopped before the members are
    // destroyed.
    m_loader->Stop();
}

float AvatarManager::NewBlinkTime()
{
    // Gives 5 to 15 seconds: 0 leads to 5, 32767 to 15.
    return 5.0f + 10.0f * static_cast<float>(m_options.random()) / 32767.0f;
}

bool AvatarManager::GetBlinkTimer(int user, float& seconds) const
{
    // When the user has no timer yet, `seconds` is left untouched.
    const auto timer = m_blinkTimers.find(user);
    if (timer == m_blinkTimers.end())
        return false;
    seconds = timer->second;
    return true;
}

void AvatarManager::WaitForPool()
{
    // Downloads may queue loads, loads never queue downloads.
    m_pool->WaitUntilIdle();
    m_loader->WaitUntilIdle();
}

// --- Loading

void AvatarManager::AddModel(int user, const std::string& fileName)
{
    auto model = std::make_shared<tinygltf::Model>();
    // The local user always has the same model name and cache file, so a new avatar of theirs
    // replaces the old one; `fileName` matters for session users only.
    const std::string name = user == -1 ? kLocalModelName : fileName;
    const std::filesystem::path file = user == -1 ? CachePath("avatar.glb") : CachePath(fileName);
    // Everything in this task runs on the loader thread. Only the completion, which Update runs,
    // touches the GL and the model tables. The model is shared by both, one after the other.
    m_loader->AddTask([this, user, name, file, model](std::function<void()>& completion) {
        const std::string path = SB::FileSystem::GetAbsolutePath(file, SB::Location::LocalAppData).u8string();
        tinygltf::TinyGLTF loader;
        loader.SetImageLoader(&LoadBoundedImage, nullptr);
        loader.SetFsCallbacks(kNoExternalFiles);
        std::string error;
        std::string warning;
        bool loaded = false;
        // No download writes more than its body limit, so no file holds more.
        const uint64_t maxBytes = uint64_t(std::max(1, ConfigManager::GetIntVariable(kDownloadLimitSetting))) << 20;
        size_t growTo = 0;
        std::string reason;
        // Whatever the parse meets, the completion is set: the user's loading
        // bit is cleared and the failure counted.
        try {
            // Only this thread touches the kept buffer.
            const ModelFileBytes bytes(path, maxBytes, m_fileBytes, error);
            // Two ways to parse follow. When the file splits cleanly, its JSON is parsed as text
            // and buffer 0 is taken over from m_binChunk. Otherwise `json` stays empty and
            // tinygltf reads the whole file as a binary one.
            GlbChunks chunks;
            std::string json;
            if (bytes.Size() > 0 && SplitGlb(bytes.Data(), bytes.Size(), chunks))
                json = NameBinChunk(chunks, m_binChunk);
            if (!json.empty()) {
                loader.SetFsCallbacks({&BinChunkExists, &ExternalPathAsGiven, &ReadBinChunk, &WriteNoExternalFile,
                                       &m_binChunk});
                // The base folder is empty so that nothing is put before kBinChunkName, which
                // ReadBinChunk compares as a whole.
                loaded = loader.LoadASCIIFromString(model.get(), &error, &warning, json.c_str(),
                                                    static_cast<unsigned int>(json.size()), "",
                                                    tinygltf::REQUIRE_VERSION);
                // The made-up name is only a means of parsing and is taken out of the model,
                // whether or not the parse succeeded.
                if (!model->buffers.empty() && model->buffers[0].uri == kBinChunkName)
                    model->buffers[0].uri.clear();
            } else if (bytes.Size() > 0) {
                // Here the callbacks set at the start still hold, and they refuse every outside
                // file.
                loaded = loader.LoadBinaryFromMemory(model.get(), &error, &warning, bytes.Data(),
                                                     static_cast<unsigned int>(bytes.Size()), "",
                                                     tinygltf::REQUIRE_VERSION);
            }
            // Checked here on the loader thread, so that the walk over all indices does not hold
            // up the frame and no GL object is made from a refused model.
            if (loaded && !ValidateModel(*model, reason)) {
                Print(0, "The avatar %s is refused: %s.\n", path.c_str(), reason.c_str());
                loaded = false;
            }
            // Only files up to kKeptFileBytes make the kept buffer grow; a larger one is mapped on
            // each load, so that it does not tie up that memory for good.
            if (bytes.NeedsLargerBuffer() && bytes.Size() <= kKeptFileBytes)
                growTo = bytes.Size();
        } catch (const std::exception& exception) {
            error += "The avatar " + path + " could not be parsed: " + exception.what() + "\n";
            loaded = false;
        }
        // A refused model's chunk vector stays with the loader.
        if (!loaded && !model->buffers.empty() && model->buffers[0].data.capacity() > m_binChunk.capacity())
            m_binChunk.swap(model->buffers[0].data);
        // The kept buffer grows for the next load, after this one's
        // completion is handed over: its fresh pages are not this load's.
        if (growTo > 0)
            m_loader->AddTask([this, growTo](std::function<void()>&) {
                // Tested again because other growth tasks may have run in between: after one to 5
                // MB, a waiting one to 3 MB must not shrink the buffer.
                if (m_fileBytes.size() < growTo)
                    m_fileBytes.resize(growTo);
            });
        if (!warning.empty())
            Print(0, "Warn: %s\n", warning.c_str());
        if (!error.empty())
            Print(0, "Err: %s\n", error.c_str());
        // Set on failure as well, because CompleteLoad is what clears the user's loading bit.
        completion = [this, user, loaded, name, model] { CompleteLoad(user, loaded, name, model); };
    });
}

void AvatarManager::CompleteLoad(int user, bool loaded, const std::string& name, const ModelPtr& model)
{
    // The local user, -1, has no bit. Cleared before the result is looked at, so that a failed
    // load can be tried again later.
    if (user >= 0 && user < kUserCount)
        m_loading &= ~(1u << user);
    // On failure the model tables stay as they are, so a model that the user already had goes on
    // being drawn. For the local user the cache file stays too.
    if (!loaded) {
        Print(0, "%s", kLoadFailure);
        if (user >= 0 && user < kUserCount) {
            // A file that does not load is fetched again (after the pause),
            // not loaded again from the cache.
            NoteFailure(m_pending[static_cast<size_t>(user)]);
            std::error_code ignored;
            // With the file gone, UpdateSessionUsers no longer finds it in the cache and takes the
            // download path once MayTry allows it.
            std::filesystem::remove(SB::FileSystem::GetAbsolutePath(CachePath(name), SB::Location::LocalAppData),
                                    ignored);
        }
        return;
    }
    // The name changes only now that the model is there; until then the user's previous avatar is
    // drawn.
    if (user >= 0 && user < kUserCount)
        m_userModelNames[static_cast<size_t>(user)] = name;
    // Models are kept by name, so users with the same address and version share one.
    m_models[name] = model;
    // Must come before the bytes are given away below, because the uploads read them.
    CreateBuffers(name, *model);
    CreateTextures(name, *model);
    // The GL objects hold the bytes and pixels now: a session's models keep
    // no second copy. Buffer 0's vector goes back to the loader for the next
    // BIN chunk, the rest is freed.
    if (!model->buffers.empty() && model->buffers[0].data.capacity() <= kKeptFileBytes)
        m_loader->AddTask([this, chunk = std::move(model->buffers[0].data)](std::function<void()>&) mutable {
            // The loader keeps the larger of the two vectors; the other is freed with the task.
            if (chunk.capacity() > m_binChunk.capacity())
                m_binChunk.swap(chunk);
        });
    // Swapping with an empty vector gives the memory back, which clear() would not. The accessors,
    // views, nodes and materials stay, as drawing still needs them.
    for (tinygltf::Buffer& buffer : model->buffers)
        std::vector<unsigned char>().swap(buffer.data);
    for (tinygltf::Image& image : model->images)
        std::vector<unsigned char>().swap(image.image);
}

size_t AvatarManager::GetModelHeldBytes(const std::string& name) const
{
    const auto model = m_models.find(name);
    if (model == m_models.end())
        return 0;
    size_t bytes = 0;
    // Counts capacities, since a vector that was merely cleared would still hold its memory.
    for (const tinygltf::Buffer& buffer : model->second->buffers)
        bytes += buffer.data.capacity();
    for (const tinygltf::Image& image : model->second->images)
        bytes += image.image.capacity();
    return bytes;
}

void AvatarManager::CreateBuffers(const std::string& name, const tinygltf::Model& model)
{
    // One GL buffer per buffer view, under the view's index, which is how DrawMesh looks it up.
    // Clearing first drops the buffers of an earlier model of that name.
    std::map<int, SB::GLBuffer>& buffers = m_buffers[name];
    buffers.clear();
    const std::vector<uint32_t> targets = ViewTargets(model);
    for (size_t i = 0; i < model.bufferViews.size(); ++i) {
        const tinygltf::BufferView& view = model.bufferViews[i];
        const auto& data = model.buffers[static_cast<size_t>(view.buffer)].data;
        // Looks at the model's bytes without copying them. Only a view that a sparse accessor
        // changes is copied into `patched`, and several such accessors on one view change the same
        // copy.
        std::string_view bytes(reinterpret_cast<const char*>(data.data()) + view.byteOffset, view.byteLength);
        std::string patched;
        for (const tinygltf::Accessor& accessor : model.accessors) {
            if (!accessor.sparse.isSparse || accessor.bufferView != static_cast<int>(i))
                continue;
            if (patched.empty())
                patched.assign(bytes);
            // The load checked every index and range used here.
            const auto& sparse = accessor.sparse;
            const tinygltf::BufferView& indices = model.bufferViews[static_cast<size_t>(sparse.indices.bufferView)];
            const tinygltf::BufferView& values = model.bufferViews[static_cast<size_t>(sparse.values.bufferView)];
            const auto& indexData = model.buffers[static_cast<size_t>(indices.buffer)].data;
            const auto& valueData = model.buffers[static_cast<size_t>(values.buffer)].data;
            const size_t element = ElementSize(accessor);
            const size_t stride = view.byteStride != 0 ? view.byteStride : element;
            const size_t indexSize =
                static_cast<size_t>(tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(sparse.indices.componentType)));
            for (size_t j = 0; j < static_cast<size_t>(sparse.count); ++j) {
                // Index u selects the element to overwrite: with stride 12 and accessor offset 0,
                // u = 5 replaces the 12 bytes from 60 on.
                const size_t u = ReadIndex(
                    &indexData[indices.byteOffset + static_cast<size_t>(sparse.indices.byteOffset) + j * indexSize],
                    sparse.indices.componentType);
                std::memcpy(&patched[accessor.byteOffset + u * stride],
                            &valueData[values.byteOffset + static_cast<size_t>(sparse.values.byteOffset) + j * element],
                            element);
            }
        }
        buffers[static_cast<int>(i)] = SB::Gltf::UploadStaticBuffer(targets[i], patched.empty() ? bytes : patched);
    }
}

void AvatarManager::CreateTextures(const std::string& name, const tinygltf::Model& model)
{
    std::vector<std::shared_ptr<SB::Texture>>& textures = m_textures[name];
    textures.clear();
    // Kept in the order of the model's texture list, because materials refer to textures by that
    // position. Two entries with the same image upload it twice.
    for (const tinygltf::Texture& entry : model.textures) {
        const tinygltf::Image& image = model.images[static_cast<size_t>(entry.source)];
        std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
        SB::Gltf::UploadImage(*texture, 10, image.width, image.height, image.component, image.bits == 16,
                              image.image.data());
        textures.push_back(std::move(texture));
    }
}

// --- Drawing

void AvatarManager::Draw(const SB::Camera& camera, int user, const glm::mat4& head, float mouth,
                         Avatar::Emotion emotion)
{
    // These members carry the arguments down to DrawModel, DrawNode and DrawMesh, so calls of Draw
    // must not overlap.
    m_currentUser = user;
    m_headTransform = head;
    // The opening is doubled and then limited: 0.3 gives 0.6, and anything from 0.5 on gives 1.
    m_mouthOpening = std::clamp(2.0f * mouth, 0.0f, 1.0f);
    // Emptied before the early returns, so that after a call which draws nothing the list is empty
    // too.
    m_lastDraw.clear();
    if (!EnsureProgram())
        return;
    SB::UseProgram(*m_program);
    SB::SetUniform(m_uniforms.viewProjection, *camera.GetProjectionMatrix() * *camera.GetViewMatrix());
    SB::SetUniform(m_uniforms.eyePosition, camera.GetPosition());
    // The texture units are the same for every mesh: set once per avatar.
    SB::SetUniform(m_uniforms.baseTexture, 10);
    SB::SetUniform(m_uniforms.normalTexture, 11);

    // A number outside the user range gives an empty name, just as for a user without a model; no
    // model is stored under it, and nothing is drawn.
    m_drawnModelName = user < 0 ? std::string(kLocalModelName)
                       : user < kUserCount ? m_userModelNames[static_cast<size_t>(user)]
                                           : std::string();
    const auto model = m_models.find(m_drawnModelName);
    if (model == m_models.end())
        return;

    const EmotionRow row = EmotionRowOf(emotion);
    m_morphSlots = row.slots;
    m_morphWeights = row.weights;
    if (row.blink) {
        // The eyes close and open again in the last 0.4 seconds of the timer: at 0.4 the weight is
        // 0, at 0.2 it is 1, at 0.1 it is 0.5 and at 0 it is 0 again. Longer and negative times
        // also give 0. A user without a timer gets one here and keeps open eyes for this draw.
        const auto timer = m_blinkTimers.find(user);
        if (timer == m_blinkTimers.end())
            m_blinkTimers[user] = NewBlinkTime();
        else
            m_morphWeights[1] = 1.0f - std::min(std::abs(1.0f - 5.0f * timer->second), 1.0f);
    }

    // The model's colours are written as they are. Switching the conversion
    // costs a software renderer a pipeline rebuild, so a caller drawing many
    // avatars switches it off once around them and nothing changes here.
    const bool srgb = SB::FrameOps::IsFramebufferSRGBEnabled();
    // The state is put back after drawing only if it was on, so a caller who had switched it off
    // finds it off.
    if (srgb)
        SB::FrameOps::EnableFramebufferSRGB(false);
    DrawModel(*model->second);
    if (srgb)
        SB::FrameOps::EnableFramebufferSRGB(true);
}

void AvatarManager::DrawModel(const tinygltf::Model& model)
{
    const tinygltf::Scene& scene =
        model.scenes[model.defaultScene >= 0 ? static_cast<size_t>(model.defaultScene) : 0];
    m_deferredMesh = -1;
    // The base correction is applied to the model first, the head's position after it.
    const glm::mat4 parent = m_headTransform * kModelBase;
    for (const int root : scene.nodes)
        DrawNode(model, root, parent);
    // The blended mesh comes last because it mixes with the colours already drawn behind it.
    // Blending is switched off again afterwards, and the flag marks the entry in m_lastDraw.
    if (m_deferredMesh >= 0) {
        SB::FrameOps::SetBlend(SB::FrameOps::Blend::Alpha);
        m_drawingDeferred = true;
        DrawMesh(model, m_deferredMesh, m_deferredWorld);
        m_drawingDeferred = false;
        SB::FrameOps::SetBlend(SB::FrameOps::Blend::Off);
    }
}

void AvatarManager::DrawNode(const tinygltf::Model& model, int nodeIndex, const glm::mat4& parent)
{
    const tinygltf::Node& node = model.nodes[static_cast<size_t>(nodeIndex)];
    const glm::mat4 world = parent * LocalTransform(node);
    if (node.mesh >= 0) {
        const tinygltf::Primitive& primitive = model.meshes[static_cast<size_t>(node.mesh)].primitives.front();
        // The material of the first primitive decides for the whole mesh. A blended mesh is only
        // noted here, with its transform, and DrawModel draws it after the walk; there is room for
        // one.
        if (primitive.material >= 0 && model.materials[static_cast<size_t>(primitive.material)].alphaMode == "BLEND") {
            m_deferredMesh = node.mesh;
            m_deferredWorld = world;
        } else {
            DrawMesh(model, node.mesh, world);
        }
    }
    // The children build on this node's transform, even if the node has no mesh. The recursion
    // ends because ValidateNodes refuses cycles.
    for (const int child : node.children)
        DrawNode(model, child, world);
}

void AvatarManager::DrawMesh(const tinygltf::Model& model, int meshIndex, const glm::mat4& world)
{
    const tinygltf::Mesh& mesh = model.meshes[static_cast<size_t>(meshIndex)];
    // A mesh of this name is left out altogether, also from m_lastDraw and the statistics.
    if (mesh.name == "Wolf3D_Hands")
        return;
    const tinygltf::Primitive& primitive = mesh.primitives.front();
    if (primitive.indices < 0)
        return;
    const std::map<int, SB::GLBuffer>& buffers = m_buffers[m_drawnModelName];
    // Each view has a GL buffer of its own, so the offset is the accessor's alone, without the
    // view's offset in the file's buffer. A stride of 0 is passed on and means tightly packed.
    const auto streamOf = [&](int accessorIndex, int location) {
        const tinygltf::Accessor& accessor = model.accessors[static_cast<size_t>(accessorIndex)];
        const tinygltf::BufferView& view = model.bufferViews[static_cast<size_t>(accessor.bufferView)];
        SB::Gltf::Stream stream;
        stream.location = location;
        stream.buffer = buffers.at(accessor.bufferView).GetId();
        stream.components = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(accessor.type));
        stream.componentType = static_cast<uint32_t>(accessor.componentType);
        stream.normalized = accessor.normalized;
        stream.stride = static_cast<int>(view.byteStride);
        stream.offset = accessor.byteOffset;
        return stream;
    };

    // The list is a member so that its memory is reused from mesh to mesh.
    std::vector<SB::Gltf::Stream>& streams = m_streams;
    streams.clear();
    for (const auto& [name, accessor] : primitive.attributes) {
        const bool known = std::find_if(VR::k_gltfVertexAttributes.begin(), VR::k_gltfVertexAttributes.end(),
                                        [&](const char* n) { return name == n; }) != VR::k_gltfVertexAttributes.end();
        // `known` is tested first because the lookup would otherwise add a stream name the program
        // has no input for to the map.
        if (known && m_attributes[name] >= 0)
            streams.push_back(streamOf(accessor, m_attributes[name]));
    }
    const bool morphed = !primitive.targets.empty();
    // Only the mouth's weight depends on the speech: an opening of 0.5 times 2.0 gives 1. The
    // other three come from the expression and the blink as they are.
    const glm::vec4 weights = morphed ? glm::vec4(std::abs(m_mouthOpening * m_morphWeights[0]), m_morphWeights[1],
                                                  m_morphWeights[2], m_morphWeights[3])
                                      : glm::vec4(0.0f);
    // A target of weight 0 moves nothing: its stream is not read (the
    // program then sees the input's constant value, times 0). A neutral face
    // at rest reads none, a talking one only the mouth's.
    if (morphed)
        for (size_t k = 0; k < 4; ++k) {
            const int location = m_attributes[VR::k_gltfMorphTargets[k]];
            // The slot is within the list because ValidatePrimitive demands kFaceTargetCount
            // targets of any primitive that has some.
            const auto& target = primitive.targets[static_cast<size_t>(m_morphSlots[k])];
            if (location >= 0 && weights[static_cast<glm::length_t>(k)] != 0.0f)
                streams.push_back(streamOf(target.at("POSITION"), location));
        }

    const tinygltf::Material* material =
        primitive.material >= 0 ? &model.materials[static_cast<size_t>(primitive.material)] : nullptr;
    const int normalTexture = material ? material->normalTexture.index : -1;
    const int baseTexture = material ? material->pbrMetallicRoughness.baseColorTexture.index : -1;
    SB::SetUniform(m_uniforms.world, world);
    SB::SetUniform(m_uniforms.weights, weights);
    // Tells the program whether unit 11 holds a normal map for this mesh, as nothing is bound
    // there otherwise.
    SB::SetUniform(m_uniforms.useNormalTexture, normalTexture >= 0 ? 1 : 0);

    const std::vector<std::shared_ptr<SB::Texture>>& textures = m_textures[m_drawnModelName];
    // Units 11 and 10 are the ones Draw has set in the two texture uniforms.
    if (normalTexture >= 0)
        textures[static_cast<size_t>(normalTexture)]->Bind(11);
    if (baseTexture >= 0)
        textures[static_cast<size_t>(baseTexture)]->Bind(10);

    const tinygltf::Accessor& indices = model.accessors[static_cast<size_t>(primitive.indices)];
    SB::Gltf::Elements elements;
    // at() finds the buffer because CreateBuffers made one for every view of the model.
    elements.buffer = buffers.at(indices.bufferView).GetId();
    elements.mode = static_cast<uint32_t>(primitive.mode == -1 ? TINYGLTF_MODE_TRIANGLES : primitive.mode);
    elements.count = static_cast<int32_t>(indices.count);
    elements.componentType = static_cast<uint32_t>(indices.componentType);
    elements.offset = indices.byteOffset;
    SB::Gltf::DrawPrimitive(streams, elements);

    if (baseTexture >= 0)
        textures[static_cast<size_t>(baseTexture)]->Unbind();
    if (normalTexture >= 0)
        textures[static_cast<size_t>(normalTexture)]->Unbind();
    RenderStatistics* statistics = RenderStatistics::GetInstance();
    statistics->AddDrawCall();
    statistics->AddPrimitives(static_cast<int>(indices.count / 3));
    // Records what was really drawn, in drawing order, with the weights used.
    m_lastDraw.push_back({meshIndex, world, weights, m_drawingDeferred});
}

// --- Downloads and the session

std::string AvatarManager::CacheFileName(const std::string& url, uint8_t version)
{
    // The hash makes a file name of fixed form from any address. The version is part of the name,
    // so version 3 ends in ".3.glb" and a new version never meets the old file.
    return sha256(url) + "." + std::to_string(version) + ".glb";
}

bool AvatarManager::IsPeerUrlAllowed(const std::string& url)
{
    Online::UrlParts parts;
    if (!Online::SplitUrl(url, parts) || (parts.scheme != "http" && parts.scheme != "https"))
        return false;
    // The list is built anew on each call, so a changed setting takes effect at the next question.
    const std::vector<Online::UrlParts> origins = AllowedOrigins();
    return std::any_of(origins.begin(), origins.end(),
                       [&parts](const Online::UrlParts& origin) { return SameOrigin(origin, parts); });
}

AvatarManager::Fetch AvatarManager::FetchBody(const std::string& url, bool peer, std::string& body)
{
    struct Answer {
        bool succeeded = false;
        int code = 0;
        std::string location;
        std::string body;
    };
    UrlRequestPool& pool = m_options.requests ? *m_options.requests : UrlRequestPool::GetInstance();
    // The setting counts in MiB and is taken as at least 1; the shift by 20 below turns it into
    // bytes, so 8 means 8388608.
    const int limitMiB = std::max(1, ConfigManager::GetIntVariable(kDownloadLimitSetting));
    // Blocks the calling worker until each answer is there. Five requests are made at most, so up
    // to four redirects are followed, and a fifth redirect in a row counts as a failure.
    std::string address = url;
    // A peer's redirect is followed here, and only to its own scheme, host
    // and port.
    for (int hop = 0; hop < 5; ++hop) {
        UrlRequest request;
        request.SetMethod(UrlRequest::kGet);
        request.SetUrl(address);
        request.SetBodyLimit(int64_t(limitMiB) << 20);
        // For a peer's address the pool must hand back the redirect itself, or the target would be
        // fetched before its origin could be compared. The local user's own address is redirected
        // by the pool.
        if (peer)
            request.SetFollowRedirects(false);
        // What is needed is copied out of the response inside the callback. The header is looked
        // up in both common spellings.
        const Answer answer = WaitForAnswer<Answer>(pool, request, [](const UrlResponse& response) {
            Answer taken;
            taken.succeeded = response.IsSucceeded();
            taken.code = response.GetResponseCode();
            if (const auto location = response.GetHeader("Location"))
                taken.location = *location;
            else if (const auto lower = response.GetHeader("location"))
                taken.location = *lower;
            if (taken.succeeded)
                taken.body = response.GetBody();
            return taken;
        });
        if (!answer.succeeded)
            return Fetch::Failed;
        // Only a peer's 3xx answer goes on to the redirect below. Codes from 300 on are failures
        // otherwise, and lower ones deliver the body.
        if (!peer || answer.code < 300 || answer.code >= 400) {
            if (answer.code >= 300)
                return Fetch::Failed;
            body = answer.body;
            return Fetch::Written;
        }
        Online::UrlParts from;
        Online::UrlParts to;
        // The target may be relative, so it is resolved against the address just asked, not
        // against the first one.
        const std::string next = Online::ResolveUrl(address, answer.location);
        if (!Online::SplitUrl(address, from) || !Online::SplitUrl(next, to) || !SameOrigin(from, to)) {
            Print(LOG_WARNING, "The avatar at %s redirects to another host or port (%s); it is not fetched.\n",
                  url.c_str(), next.c_str());
            // Refused is final, since the address then goes into m_refused, whereas Failed is
            // counted and may be tried again after a pause.
            return Fetch::Refused;
        }
        address = next;
    }
    return Fetch::Failed;
}

bool AvatarManager::DownloadAvatar(const std::string& url, uint8_t version, int user, bool sessionUser)
{
    // True means that the file has been written. The local user's model is then queued for loading
    // but not necessarily loaded.
    return DownloadInto(url, version, user, sessionUser) == Fetch::Written;
}

AvatarManager::Fetch AvatarManager::DownloadInto(const std::string& url, uint8_t version, int user, bool sessionUser)
{
    // Tested here as well as in UpdateSessionUsers, because DownloadAvatar comes this way without
    // passing that check.
    if (sessionUser && !IsPeerUrlAllowed(url))
        return Fetch::Refused;
    std::string body;
    const Fetch fetched = FetchBody(url, sessionUser, body);
    if (fetched != Fetch::Written)
        return fetched;
    const SB::Path folder = SB::FileSystem::GetAbsolutePath(kCacheFolder, SB::Location::LocalAppData);
    if (!SB::FileSystem::IsDirectory(folder, SB::Location::LocalAppData))
        SB::FileSystem::MkDir(folder);
    if (sessionUser) {
        // The file is only stored. The model is loaded when a later UpdateSessionUsers finds the
        // file in the cache.
        const SB::Path path = folder / CacheFileName(url, version);
        return SB::SaveFileSafely(path, body) ? Fetch::Written : Fetch::Failed;
    }
    if (!SB::SaveFileSafely(folder / "avatar.glb", body))
        return Fetch::Failed;
    {
        // Reading the old address and version and writing the new ones must be one step, since
        // several workers may be storing downloads.
        std::lock_guard lock(m_settingsMutex);
        int newVersion = 0;
        if (ConfigManager::GetStringVariable(kUrlSetting) == url) {
            // The same address again means new content, so the version goes up, and with it the
            // cache name that CacheFileName forms. It wraps from 255 to 0 to fit the eight bits it
            // has there; a new address starts at 0.
            newVersion = (ConfigManager::GetIntVariable(kVersionSetting) + 1) % 256;
        } else {
            ConfigManager::SetStringVariable(kUrlSetting, url);
        }
        ConfigManager::SetIntVariable(kVersionSetting, newVersion);
        ConfigManager::SaveConfig();
    }
    (void)user; // the local user's model is always "avatar"
    AddModel(-1);
    return Fetch::Written;
}

bool AvatarManager::HasUserAvatar(int user) const
{
    // The local model has a fixed name, so its presence in the table is the answer; for session
    // users the name assigned to them tells.
    if (user == -1)
        return m_models.count(kLocalModelName) != 0;
    if (user < 0 || user >= kUserCount)
        return false;
    return !m_userModelNames[static_cast<size_t>(user)].empty();
}

bool AvatarManager::MayTry(const Source& source) const
{
    const auto failures = m_failures.find(source);
    if (failures == m_failures.end())
        return true;
    // Both must hold: fewer than kMaxFailures failures so far, and kRetryPause gone by since the
    // last. A success does not reset the count.
    return failures->second.count < kMaxFailures && m_options.clock() - failures->second.last >= kRetryPause;
}

void AvatarManager::NoteFailure(const Source& source)
{
    // The first failure creates the entry. A source is an address with its version, so a new
    // version starts with a fresh count.
    Failures& failures = m_failures[source];
    ++failures.count;
    failures.last = m_options.clock();
}

void AvatarManager::Update(float seconds)
{
    // The completions run here, on the thread that calls Update, which must therefore be the one
    // that owns the GL context. They come first, so that the pass over the users below sees their
    // results.
    m_pool->ProcessMainThreadTasks();
    m_loader->ProcessMainThreadTasks();
    // A timer is renewed one update after it has fallen below zero: 0.01 less 0.016 gives -0.006,
    // and the next call draws a new time. Until then Draw takes the eyes as open.
    for (auto& [user, timer] : m_blinkTimers) {
        if (timer >= 0.0f)
            timer -= seconds;
        else
            timer = NewBlinkTime();
    }
    if (m_session)
        UpdateSessionUsers();
}

void AvatarManager::UpdateSessionUsers()
{
    MultiplayerClient* client = m_session->GetMultiplayerClient();
    if (!client)
        return;
    // With an id below 1 the users' avatars are looked after only while a narration is playing or
    // paused.
    const int self = client->GetUserId();
    const int narration = m_session->GetNarrationPlayerState();
    if (self < 1 && narration != NarrationPlayer::kPlaying && narration != NarrationPlayer::kPaused)
        return;
    const StateSync::WorldState& world = client->GetWorldState();
    // Nothing is looked at while the world state is unchanged, so retries and the loading of a
    // finished download also wait for the next change.
    if (!world.IsChanged() || !world.HasBlocks())
        return;
    const uint32_t slots = client->GetClientSlots();
    const auto urls =
        world.Dynamic().GetSlotValue<std::vector<std::string>>(StateSync::DynamicState::UserAvatarURLs);
    // The list may be shorter than the number of users; whoever is beyond its end has no address.
    const auto urlOf = [&urls](int user) {
        return user < static_cast<int>(urls.size()) ? urls[static_cast<size_t>(user)] : std::string();
    };
    // Only user 0 loses the avatar when the address becomes empty; for the others an empty address
    // is skipped below and the name stays.
    if (urlOf(0).empty() && !m_userModelNames[0].empty())
        m_userModelNames[0].clear();

    for (int i = 0; i < kUserCount; ++i) {
        // The user's own avatar is kept under -1 instead. With an id below 1 no slot is left out.
        if (i == self && self >= 1)
            continue;
        const std::string url = urlOf(i);
        // One bit of a 32-bit mask per user, so kUserCount must not go beyond 32.
        const uint32_t bit = 1u << i;
        // User 0 is handled without a bit in the client slots. The two masks allow one download or
        // load at a time for each user, which also keeps m_pending valid until the completion
        // reads it.
        if (url.empty() || (i != 0 && !(slots & bit)) || (m_downloading & bit) || (m_loading & bit))
            continue;
        const auto version =
            world.Get<uint8_t>(StateSync::GlobalBlock::UserAvatarVersions, static_cast<uint32_t>(i));
        const std::string fileName = CacheFileName(url, version);
        const Source source{url, version};
        if (SB::FileSystem::IsFile(CachePath(fileName), SB::Location::LocalAppData)) {
            std::string& current = m_userModelNames[static_cast<size_t>(i)];
            if (current == fileName)
                continue;
            // Already loaded, for another user or earlier: switching the name is enough.
            if (m_models.count(fileName)) {
                current = fileName;
                continue;
            }
            if (!MayTry(source))
                continue;
            // Bit and source are set before the task is queued: CompleteLoad clears the one and
            // charges a failure to the other.
            m_loading |= bit;
            m_pending[static_cast<size_t>(i)] = source;
            AddModel(i, fileName);
            continue;
        }
        // A refusal holds for the address in every version, a failure only for this version.
        if (m_refused.count(url) || !MayTry(source))
            continue;
        if (!IsPeerUrlAllowed(url)) {
            // Remembered before logging, so that the warning appears once per address and not on
            // every change of the world.
            m_refused.insert(url);
            Print(LOG_WARNING, "The avatar of user %d at %s is not fetched: only http or https to a host and port in \"%s\".\n",
                  i, url.c_str(), kAllowedHostsSetting);
            continue;
        }
        m_downloading |= bit;
        m_pending[static_cast<size_t>(i)] = source;
        // The task gets copies of all it needs, because the loop's variables are gone when it
        // runs.
        m_pool->AddTask([this, i, url, version, source](std::function<void()>& completion) {
            const Fetch fetched = DownloadInto(url, version, i, true);
            // The worker changes neither mask nor the refusal and failure lists itself; that is
            // left to the completion, which Update runs, so they need no lock.
            completion = [this, i, fetched, source] {
                m_downloading &= ~(1u << i);
                if (fetched == Fetch::Refused)
                    m_refused.insert(source.url);
                else if (fetched == Fetch::Failed)
                    NoteFailure(source);
            };
        });
    }
}
