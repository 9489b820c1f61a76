// PVR textures (version 3: 2-D and cube maps, DXT1, DXT5 and RGBA8 levels),
// read and uploaded into a texture.
#include "FuzzGL.h"
#include "FuzzTarget.h"

#include "render/PVRTexture.h"
#include "render/Texture.h"

#include "foundation/FileHandle.h"
#include "foundation/MemoryFile.h"

LUMIVOX_FUZZ_TARGET(pvr)
{
    if (size == 0 || !LumivoxFuzz::GLContextIsCurrent())
        return 0;
    SB::FileHandle file(new SB::MemoryFile(reinterpret_cast<const char*>(data), size), "texture.pvr");
    auto texture = SB::Texture::Create();
    ReadPVRTexture(*texture, file, (data[0] & 1) != 0);
    return 0;
}
