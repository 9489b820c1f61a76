// The command line shared by the data tools that draw one texture: the one
// argument is the output file, written with the engine's SB::PVRWriter so
// that the file is exactly what the engine's reader takes.
#pragma once

#include "render/PVRWriter.h"

#include <cstdint>
#include <cstdio>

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

} // namespace TextureTool
