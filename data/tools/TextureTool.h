// The command line shared by the data tools that draw one texture: the one
// argument is the output file, written with the engine's SB::PVRWriter so
// that the file is exactly what the engine's reader takes.
#pragma once

#include "render/PVRWriter.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace TextureTool {

// `makeTexels()` gives the texels of a width x height texture (4 bytes
// each, row by row from the top). Returns the tool's exit status (2 for a
// wrong command line, 1 when the file cannot be written).
template <typename MakeTexels>
int ToolMain(int argc, char** argv, uint32_t width, uint32_t height, MakeTexels makeTexels)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    return SB::PVRWriter(width, height, makeTexels()).WriteFile(argv[1]) ? 0 : 1;
}

// One of the textures a folder tool writes: a square of `size` texels whose
// texels `makeTexels()` gives.
struct FolderTexture {
    const char* name;
    uint32_t size;
    std::function<std::vector<uint8_t>()> makeTexels;
};

// The whole of a tool whose one argument is the folder it writes
// `textures` into; it prints each file it wrote. Returns the tool's exit
// status as ToolMain does.
inline int FolderToolMain(int argc, char** argv, const std::vector<FolderTexture>& textures)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    for (const FolderTexture& texture : textures) {
        const std::string path = std::string(argv[1]) + "/" + texture.name;
        if (!SB::PVRWriter(texture.size, texture.size, texture.makeTexels()).WriteFile(path))
            return 1;
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

} // namespace TextureTool
