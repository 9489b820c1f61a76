// What a model file says about the look of its meshes, and the interface that
// turns it into a material.
//
// SB::EffectRecord is one effect of a model file: ten channels, numbered 0 to
// 9 in file order, each a colour, a value, a texture name and a kind (1 a
// colour or value channel, 2 a texture channel). The model loader hands one
// record per mesh to the application's SB::IMaterialFactory, which chooses a
// material kind from the channels and loads the textures they name.
//
// Ownership: records are plain values. The loader holds the factory by a
// plain pointer; the application core owns it.
//
// Thread safety: the records are plain data; a factory runs on the thread
// that owns the GL context.
#pragma once

#include <glm/vec4.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace SB {

class Material;

struct EffectChannel {
    int32_t kind = 0;          // 2 = texture, 1 = colour or value
    glm::vec4 color{0.0f};     // red, green, blue, alpha
    float value = 0.0f;
    std::string texture;       // file name as written by the exporter
};

struct EffectRecord {
    int32_t reserved = 0;                // read from the file, not used
    std::array<EffectChannel, 10> channels; // by file number
    bool meshFlag = false;               // not read by the factory
};

class IMaterialFactory {
public:
    // A material for one effect; `name` labels the request and may be ignored.
    virtual std::shared_ptr<Material> CreateMaterial(const EffectRecord& effect, const std::string& name) = 0;

protected:
    // Factories are never destroyed through the interface.
    ~IMaterialFactory() = default;
};

} // namespace SB
