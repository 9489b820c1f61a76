// ComputeSupport: what the compute passes of the volume renderer and of the
// octree driver share: uniform setters that skip a uniform the program does
// not declare (an optimised-out or absent uniform is not an error), image
// bindings of 3-D textures, dispatches over a voxel grid, and shader storage
// buffers with their read-back. Internal to the volume-rendering library
// (its tests use it too).
//
// Ownership: a StorageBuffer owns its GL buffer name (through SB::GLBuffer)
// and deletes it when destroyed or reset.
//
// Thread safety: none; the thread that owns the GL context.
#pragma once

#include "render/GLBuffer.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SB {
class Shader;
}

namespace ComputeSupport {

// A compute program from the resource file `file`, with the helpers the
// mask and statistics programs share ("shaders/ComputeLibrary.glsl") put
// after its "#version" line and `definitions` ("A; B=2", render/
// ShaderSource.h) before them; compile errors keep the file's line numbers.
// A file that cannot be read, or a program that does not compile or link, is
// logged and gives a program without uniforms.
std::unique_ptr<SB::Shader> LoadComputeProgram(const char* name, const char* file,
                                               const std::string& definitions = std::string());

void SetInt(const SB::Shader& shader, const char* name, int value);
void SetUint(const SB::Shader& shader, const char* name, unsigned value);
void SetFloat(const SB::Shader& shader, const char* name, float value);
void SetVec2(const SB::Shader& shader, const char* name, const glm::vec2& value);
void SetVec3(const SB::Shader& shader, const char* name, const glm::vec3& value);
void SetVec4(const SB::Shader& shader, const char* name, const glm::vec4& value);
void SetIVec3(const SB::Shader& shader, const char* name, const glm::ivec3& value);
void SetUVec2(const SB::Shader& shader, const char* name, const glm::uvec2& value);
void SetUVec3(const SB::Shader& shader, const char* name, const glm::uvec3& value);
void SetMat4(const SB::Shader& shader, const char* name, const glm::mat4& value);

enum class ImageAccess { ReadWrite, WriteOnly };
// Level 0 of the 3-D texture, every layer, as image `unit`: read-write with
// the unsigned 16-bit format (GL_R16UI, the mask edits) or write-only as
// normalised 16 bits (GL_R16, the mask pass).
void BindMaskImage(uint32_t unit, uint32_t texture, ImageAccess access);

// Dispatches one 4 x 4 x 4 work group per four voxels of `voxels` on each
// axis (integer division), then makes the writes visible to later image
// loads, texture fetches and buffer reads.
void DispatchOverVoxels(const glm::ivec3& voxels);

// GL_MAX_SHADER_STORAGE_BLOCK_SIZE of the current context, in bytes.
uint64_t MaxStorageBlockBytes();

// A shader storage buffer of 32-bit words bound to one binding point.
class StorageBuffer {
public:
    StorageBuffer() = default;
    // A new buffer holding `words` (usage GL_DYNAMIC_READ), bound to
    // `binding`.
    void Create(const std::vector<uint32_t>& words, uint32_t binding);
    // The first `count` words into `out` (which must hold them); false when
    // the buffer is shorter.
    bool Read(uint32_t* out, uint64_t count) const;
    // Unbinds the binding point and deletes the buffer.
    void Release();
    bool IsEmpty() const { return m_buffer.IsEmpty(); }
    uint64_t GetWordCount() const { return m_words; }

private:
    SB::GLBuffer m_buffer;
    uint64_t m_words = 0;
    uint32_t m_binding = 0;
};

} // namespace ComputeSupport
