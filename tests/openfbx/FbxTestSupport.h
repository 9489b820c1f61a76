// Loading helpers of the FBX reader's tests: scenes that end themselves,
// and the objects and connections of small scenes.
#pragma once

#include "openfbx/FbxBytes.h"

#include "openfbx/Ofbx.h"

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace FbxTest {

struct SceneDeleter {
    void operator()(ofbx::Scene* scene) const
    {
        if (scene) {
            scene->destroy();
        }
    }
};
using ScenePtr = std::unique_ptr<ofbx::Scene, SceneDeleter>;

constexpr uint64_t kTriangulate = uint64_t(ofbx::LoadFlags::TRIANGULATE);

inline ScenePtr Load(const FbxBytes::Bytes& bytes, uint64_t flags = kTriangulate)
{
    // The bytes in a buffer of their exact size, so that the sanitizers see
    // any read past them.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty()) {
        std::memcpy(exact.get(), bytes.data(), bytes.size());
    }
    return ScenePtr(ofbx::load(exact.get(), static_cast<int>(bytes.size()), flags));
}

inline std::string Text(const ofbx::DataView& view)
{
    return std::string(reinterpret_cast<const char*>(view.begin), view.size());
}

using FbxBytes::Node;
using FbxBytes::Prop;

// An "Objects" child: id, "Name\0\1Class" and the kind.
inline Node Object(const std::string& element, int64_t id, const std::string& name, const std::string& kind,
                   std::vector<Node> children = {})
{
    return Node{element, {FbxBytes::L(id), FbxBytes::S(name), FbxBytes::S(kind)}, std::move(children)};
}

inline Node Connection(const std::string& kind, int64_t from, int64_t to, const std::string& property = "")
{
    Node node{"C", {FbxBytes::S(kind), FbxBytes::L(from), FbxBytes::L(to)}, {}};
    if (!property.empty()) {
        node.props.push_back(FbxBytes::S(property));
    }
    return node;
}

// A "P" entry of a "Properties70" node with the given values.
inline Node P(const std::string& name, std::vector<Prop> values)
{
    Node node{"P", {FbxBytes::S(name), FbxBytes::S(""), FbxBytes::S(""), FbxBytes::S("")}, {}};
    for (Prop& v : values) {
        node.props.push_back(std::move(v));
    }
    return node;
}

inline Node Properties70(std::vector<Node> entries)
{
    return Node{"Properties70", {}, std::move(entries)};
}

inline FbxBytes::Bytes SceneFile(std::vector<Node> objects, std::vector<Node> connections,
                                 std::vector<Node> extra = {})
{
    std::vector<Node> top = std::move(extra);
    top.push_back(Node{"Objects", {}, std::move(objects)});
    top.push_back(Node{"Connections", {}, std::move(connections)});
    return FbxBytes::Binary(top);
}

// A "Geometry" of control points and a polygon-vertex index list.
inline Node MeshGeometry(int64_t id, std::vector<double> points, std::vector<int32_t> polygons,
                         std::vector<Node> layers = {})
{
    Node geometry = Object("Geometry", id, "Geometry::g", "Mesh");
    geometry.children.push_back(Node{"Vertices", {FbxBytes::Doubles(points)}, {}});
    geometry.children.push_back(Node{"PolygonVertexIndex", {FbxBytes::Ints(polygons)}, {}});
    for (Node& layer : layers) {
        geometry.children.push_back(std::move(layer));
    }
    return geometry;
}

// The sample model of Debian's assimp-testmodels whose path ends with
// `name` (a file name, or folder and file name), or an empty path where the
// package is not installed.
inline std::filesystem::path FindSample(const std::string& name)
{
    const std::filesystem::path root = "/usr/share/assimp/models";
    std::error_code error;
    if (!std::filesystem::is_directory(root, error)) {
        return {};
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
        const std::string path = entry.path().string();
        if (entry.is_regular_file() && path.size() > name.size() &&
            path.compare(path.size() - name.size(), name.size(), name) == 0 && path[path.size() - name.size() - 1] == '/') {
            return entry.path();
        }
    }
    return {};
}

// The whole file; empty when it cannot be read.
inline FbxBytes::Bytes ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return FbxBytes::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A PNG image of w x h pixels of one colour, for embedded textures.
inline std::string SolidPng(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    const auto chunk = [](std::string& png, const char* type, const std::string& data) {
        const uint32_t length = static_cast<uint32_t>(data.size());
        const char lengthBytes[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
        png.append(lengthBytes, 4);
        const std::string body = std::string(type, 4) + data;
        png += body;
        const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
        const char crcBytes[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
        png.append(crcBytes, 4);
    };
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header(13, '\0');
    header[3] = char(w);
    header[7] = char(h);
    header[8] = 8; // bit depth
    header[9] = 2; // RGB
    chunk(png, "IHDR", header);
    std::string rows;
    for (int y = 0; y < h; ++y) {
        rows.push_back(0);
        for (int x = 0; x < w; ++x)
            rows.append({char(r), char(g), char(b)});
    }
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::string compressed(size, '\0');
    compress(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
             static_cast<uLong>(rows.size()));
    compressed.resize(size);
    chunk(png, "IDAT", compressed);
    chunk(png, "IEND", "");
    return png;
}

} // namespace FbxTest
