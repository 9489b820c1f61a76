// TextureManager: the process-wide cache of PVR textures by name.
//
// A texture requested by name is loaded from the texture folder once and
// handed out again as long as anyone still holds it; the cache keeps only weak
// references, so a texture nobody uses is deleted and loaded anew on the next
// request. A missing or unreadable file still gives a texture (a GL name
// without an image), which is cached like any other.
//
// Ownership: callers share the textures; the cache owns nothing but its map.
//
// Thread safety: none; every call runs on the thread that owns the GL context.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace SB {
class Texture;
}

class TextureManager {
public:
    static TextureManager& GetInstance();

    // The folder joined in front of every requested name ("Textures/" in the
    // application); set it before the first texture is requested.
    void SetBasePath(const std::string& path) { m_basePath = path; }
    const std::string& GetBasePath() const { return m_basePath; }

    // The cached texture while anyone still holds it, else a freshly loaded
    // one. `sRGB` (0 or 1) picks the sRGB internal formats; a texture keeps
    // the formats of the load that made it, whatever later requests ask for.
    std::shared_ptr<SB::Texture> GetTexture(const std::string& name, int sRGB);
    // Creates a texture and reads the file into it; a missing file raises an
    // assertion and leaves the texture without an image.
    std::shared_ptr<SB::Texture> LoadTexture(const std::string& name, int sRGB);

    // Forgets every cached name, so that the next request loads afresh (in
    // a new GL context); textures still held elsewhere stay with their
    // holders.
    void Clear() { m_textures.clear(); }
    // The names remembered, whether or not their textures are still held.
    size_t GetCachedCount() const { return m_textures.size(); }

    TextureManager(const TextureManager&) = delete;
    TextureManager& operator=(const TextureManager&) = delete;

private:
    TextureManager() = default;

    // By the name as requested, not the resolved path.
    std::map<std::string, std::weak_ptr<SB::Texture>> m_textures;
    std::string m_basePath;
};
