// Test models for the avatars, written with tinygltf's own writer: a face
// quad with its streams, morph targets (one of them sparse), an 8-bit base
// colour texture and a 16-bit normal texture, each mesh on a root node of its
// own. The tests break the built model where they need a fault.
#pragma once

#include <tiny_gltf.h>

#include <cstdint>
#include <string>
#include <vector>

namespace LumivoxTest {

struct AvatarMesh {
    std::string name = "Wolf3D_Head";
    bool blend = false;
    // The node's translation.
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct AvatarModelOptions {
    std::vector<AvatarMesh> meshes = {AvatarMesh()};
    // Morph targets of every mesh's primitive; 0: none.
    int morphTargets = 43;
    // The base colour, RGBA.
    uint8_t colour[4] = {230, 20, 20, 255};
    // Side of the quad, in metres.
    float size = 1.0f;
};

tinygltf::Model MakeAvatarModel(const AvatarModelOptions& options = AvatarModelOptions());
// The model as a binary glTF file.
std::string WriteGlb(const tinygltf::Model& model);
// A PNG of `width` x `height` pixels of `channels` channels at `bits` (8 or
// 16) bits, all pixels of the given sample values (as many as channels).
std::string EncodePng(int width, int height, int channels, int bits, const std::vector<uint16_t>& samples);
// The first bytes of a PNG that claims the given size, with no pixel data:
// enough for a reader of the header.
std::string PngHeaderOnly(uint32_t width, uint32_t height);

} // namespace LumivoxTest
