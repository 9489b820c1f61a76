/*
 * Builds small glTF avatars in memory, turns them into GLB bytes, and makes the PNG data they
 * embed. The vertex, morph and image data share buffer 0: each helper appends bytes as a buffer
 * view, then wraps that view in an accessor or texture whose index the caller stores. Geometry,
 * morph targets and textures are created once, and every requested mesh refers to the same
 * indices. The PNG encoder also works by itself, and a separate function writes a PNG that states
 * a size but carries no pixels.
 */
#include "AvatarModels.h"

#include <png.h>

#include <cstring>
#include <sstream>

namespace LumivoxTest {

namespace {

// Appends `bytes` to buffer 0 (4-byte aligned) as a new buffer view.
int AddAvatarView(tinygltf::Model& model, const void* bytes, size_t size, int target)
{
    // Buffer 0 has to exist before the first call, so MakeAvatarModel adds it up front.
    std::vector<unsigned char>& data = model.buffers[0].data;
    // Padding goes in before the offset is read, so it belongs to no view: after 70 bytes of data,
    // two zeros are added and the new view starts at 72.
    while (data.size() % 4 != 0)
        data.push_back(0);
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = data.size();
    view.byteLength = size;
    view.target = target;
    const auto* first = static_cast<const unsigned char*>(bytes);
    data.insert(data.end(), first, first + size);
    model.bufferViews.push_back(view);
    return static_cast<int>(model.bufferViews.size()) - 1;
}

template <typename T>
int AddAvatarView(tinygltf::Model& model, const std::vector<T>& values, int target)
{
    return AddAvatarView(model, values.data(), values.size() * sizeof(T), target);
}

// The count is in elements, not components: the quad's 12 position floats are passed as 4 VEC3
// elements.
int AddAvatarAccessor(tinygltf::Model& model, int view, int componentType, int type, size_t count)
{
    tinygltf::Accessor accessor;
    accessor.bufferView = view;
    accessor.componentType = componentType;
    accessor.type = type;
    accessor.count = count;
    model.accessors.push_back(accessor);
    return static_cast<int>(model.accessors.size()) - 1;
}

// Returns the texture index rather than the image index, because materials refer to textures.
int AddAvatarImage(tinygltf::Model& model, const std::string& png)
{
    tinygltf::Image image;
    image.bufferView = AddAvatarView(model, png.data(), png.size(), 0);
    image.mimeType = "image/png";
    model.images.push_back(image);
    tinygltf::Texture texture;
    texture.source = static_cast<int>(model.images.size()) - 1;
    model.textures.push_back(texture);
    return static_cast<int>(model.textures.size()) - 1;
}

} // namespace

tinygltf::Model MakeAvatarModel(const AvatarModelOptions& options)
{
    tinygltf::Model model;
    model.asset.version = "2.0";
    model.buffers.emplace_back();

    // The quad is centred on the origin, so a size of 2 gives corners at -1 and 1.
    const float h = options.size / 2.0f;
    const std::vector<float> positions = {-h, -h, 0.0f, h, -h, 0.0f, h, h, 0.0f, -h, h, 0.0f};
    const std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const std::vector<float> uvs = {0, 0, 1, 0, 1, 1, 0, 1};
    // Both triangles run counter-clockwise seen from +Z, which agrees with the normals.
    const std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3};
    const int position = AddAvatarAccessor(model, AddAvatarView(model, positions, TINYGLTF_TARGET_ARRAY_BUFFER),
                                     TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 4);
    // glTF requires bounds on a POSITION accessor, so these must follow any change to the corner
    // positions.
    model.accessors[static_cast<size_t>(position)].minValues = {-h, -h, 0.0};
    model.accessors[static_cast<size_t>(position)].maxValues = {h, h, 0.0};
    const int normal = AddAvatarAccessor(model, AddAvatarView(model, normals, TINYGLTF_TARGET_ARRAY_BUFFER),
                                   TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 4);
    const int uv = AddAvatarAccessor(model, AddAvatarView(model, uvs, TINYGLTF_TARGET_ARRAY_BUFFER),
                               TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, 4);
    // Left without a target: the load takes it from its use.
    const int index = AddAvatarAccessor(model, AddAvatarView(model, indices, 0), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                  TINYGLTF_TYPE_SCALAR, 6);

    // Stays empty when no morph targets are requested, and the primitives then carry none.
    std::vector<std::map<std::string, int>> targets;
    if (options.morphTargets > 0) {
        // Target 0 opens the "mouth" (moves the top edge up), the others move
        // nothing, except target 1, a sparse accessor over zeros that moves
        // vertex 2.
        const std::vector<float> open = {0, 0, 0, 0, 0, 0, 0, 0.25f, 0, 0, 0.25f, 0};
        const std::vector<float> zeros(12, 0.0f);
        const int openAccessor = AddAvatarAccessor(model, AddAvatarView(model, open, TINYGLTF_TARGET_ARRAY_BUFFER),
                                             TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 4);
        const int zeroAccessor = AddAvatarAccessor(model, AddAvatarView(model, zeros, TINYGLTF_TARGET_ARRAY_BUFFER),
                                             TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 4);
        const int sparseAccessor = AddAvatarAccessor(model, AddAvatarView(model, zeros, TINYGLTF_TARGET_ARRAY_BUFFER),
                                               TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 4);
        // This reference stays valid because the rest of the block adds buffer views but no
        // accessors; another accessor could reallocate the vector.
        tinygltf::Accessor& sparse = model.accessors[static_cast<size_t>(sparseAccessor)];
        sparse.sparse.isSparse = true;
        sparse.sparse.count = 1;
        // With a sparse count of 1, just the leading 2 is an index; the 0 after it fills the view
        // to four bytes.
        sparse.sparse.indices.bufferView = AddAvatarView(model, std::vector<uint16_t>{2, 0}, 0);
        sparse.sparse.indices.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
        sparse.sparse.indices.byteOffset = 0;
        sparse.sparse.values.byteOffset = 0;
        // One VEC3 replaces the zero at vertex 2, shifting it by 0.1 along Z.
        sparse.sparse.values.bufferView = AddAvatarView(model, std::vector<float>{0.0f, 0.0f, 0.1f}, 0);
        for (int i = 0; i < options.morphTargets; ++i)
            targets.push_back({{"POSITION", i == 0 ? openAccessor : i == 1 ? sparseAccessor : zeroAccessor}});
    }

    const int base = AddAvatarImage(model, EncodePng(2, 2, 4, 8,
                                               {options.colour[0], options.colour[1], options.colour[2],
                                                options.colour[3]}));
    // A flat normal map: 32768 of 65535 maps to nearly 0 for X and Y, and 65535 maps to 1 for Z.
    const int bumps = AddAvatarImage(model, EncodePng(2, 2, 3, 16, {32768, 32768, 65535}));

    tinygltf::Scene scene;
    for (const AvatarMesh& entry : options.meshes) {
        // Each mesh gets its own material so that blending can differ per mesh while the textures
        // are shared.
        tinygltf::Material material;
        material.pbrMetallicRoughness.baseColorTexture.index = base;
        material.normalTexture.index = bumps;
        material.alphaMode = entry.blend ? "BLEND" : "OPAQUE";
        model.materials.push_back(material);

        tinygltf::Primitive primitive;
        primitive.attributes = {{"POSITION", position}, {"NORMAL", normal}, {"TEXCOORD_0", uv}};
        primitive.indices = index;
        primitive.material = static_cast<int>(model.materials.size()) - 1;
        primitive.mode = TINYGLTF_MODE_TRIANGLES;
        primitive.targets = targets;
        tinygltf::Mesh mesh;
        mesh.name = entry.name;
        mesh.primitives.push_back(primitive);
        model.meshes.push_back(mesh);

        tinygltf::Node node;
        node.mesh = static_cast<int>(model.meshes.size()) - 1;
        // A mesh at the origin leaves the translation empty, so its node has no such property.
        if (entry.x != 0.0f || entry.y != 0.0f || entry.z != 0.0f)
            node.translation = {entry.x, entry.y, entry.z};
        model.nodes.push_back(node);
        scene.nodes.push_back(static_cast<int>(model.nodes.size()) - 1);
    }
    model.scenes.push_back(scene);
    model.defaultScene = 0;
    // The last PNG can end at any length, so the buffer is rounded up to a multiple of four: 70
    // becomes 72, and 72 stays.
    model.buffers[0].data.resize((model.buffers[0].data.size() + 3) / 4 * 4);
    return model;
}

std::string WriteGlb(const tinygltf::Model& model)
{
    tinygltf::TinyGLTF writer;
    std::ostringstream out;
    writer.WriteGltfSceneToStream(&model, out, false, true);
    return out.str();
}

// Samples repeat until the image is full, so four values colour a whole RGBA image. The list must
// not be empty, and channels must be 1 to 4 because it indexes the format table.
std::string EncodePng(int width, int height, int channels, int bits, const std::vector<uint16_t>& samples)
{
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    static const png_uint_32 kFormats[] = {PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB, PNG_FORMAT_RGBA};
    // In libpng's simplified API the linear flag selects 16-bit components, so it must match the
    // vector filled below.
    image.format = kFormats[channels - 1] | (bits == 16 ? PNG_FORMAT_FLAG_LINEAR : 0u);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels);
    std::vector<uint8_t> bytes8;
    std::vector<uint16_t> bytes16;
    for (size_t i = 0; i < count; ++i) {
        if (bits == 16)
            bytes16.push_back(samples[i % samples.size()]);
        else
            bytes8.push_back(static_cast<uint8_t>(samples[i % samples.size()]));
    }
    const void* pixels = bits == 16 ? static_cast<const void*>(bytes16.data()) : bytes8.data();
    png_alloc_size_t size = 0;
    // The null destination makes this call report the encoded size, which allocates the string for
    // the second call. A row stride of 0 means tightly packed rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr);
    std::string png(size, '\0');
    png_image_write_to_memory(&image, png.data(), &size, 0, pixels, 0, nullptr);
    png.resize(size);
    png_image_free(&image);
    return png;
}

// Gives a reader a declared width and height without any image data, so large dimensions cost no
// memory here.
std::string PngHeaderOnly(uint32_t width, uint32_t height)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // PNG integers are big-endian: 258 is written as 0, 0, 1, 2.
    const auto big = [&png](uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<char>((value >> shift) & 0xFF));
    };
    // The IHDR length covers two 4-byte dimensions and the five bytes that follow them.
    big(13);
    png += "IHDR";
    big(width);
    big(height);
    // The explicit length keeps the zero bytes, where a plain C string would stop at the first
    // one.
    png += std::string("\x08\x06\x00\x00\x00", 5);
    big(0); // the CRC is not checked by the readers of the header
    big(0);
    png += "IEND";
    big(0);
    return png;
}

} // namespace LumivoxTest
