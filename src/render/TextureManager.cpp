/*
 * Looks a name up in a map of weak references and, when no live texture answers, reads the PVR
 * file through LoadTexture, which itself leaves the map alone.
 */
#include "render/TextureManager.h"

#include "render/PVRTexture.h"
#include "render/Texture.h"

#include "foundation/Assert.h"
#include "foundation/FileSystem.h"

TextureManager& TextureManager::GetInstance()
{
    static TextureManager instance;
    return instance;
}

std::shared_ptr<SB::Texture> TextureManager::GetTexture(const std::string& name, int sRGB)
{
    // A name not seen before gets an empty entry here, whose lock() gives null. Map references
    // survive later insertions, so this one still holds after the load.
    std::weak_ptr<SB::Texture>& cached = m_textures[name];
    if (std::shared_ptr<SB::Texture> texture = cached.lock())
        return texture;
    std::shared_ptr<SB::Texture> texture = LoadTexture(name, sRGB);
    cached = texture;
    return texture;
}

std::shared_ptr<SB::Texture> TextureManager::LoadTexture(const std::string& name, int sRGB)
{
    std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
    const SB::Path path = SB::Path(m_basePath) / name;
    const SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::Resources);
    VXASSERT(file.Valid(), "Texture '%s' can not be found.", name.c_str());
    ReadPVRTexture(*texture, file, sRGB != 0);
    return texture;
}
