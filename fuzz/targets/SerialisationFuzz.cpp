// The binary serialisation of values (rasters, strings, containers, glm
// types, embedded files) that records and caches are made of. The first byte
// picks the type; the rest is its stored form.
#include "FuzzTarget.h"

#include "foundation/FileHandle.h"
#include "foundation/MemoryFile.h"
#include "foundation/Raster.h"
#include "foundation/Serialisation.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

template <typename T>
void Read(const SB::FileHandle& file)
{
    T value{};
    SB::ReadFromFile(file, value);
}

} // namespace

LUMIVOX_FUZZ_TARGET(serialisation)
{
    if (size < 2)
        return 0;
    SB::FileHandle file(new SB::MemoryFile(reinterpret_cast<const char*>(data + 1), size - 1), "record");
    switch (data[0] % 8) {
    case 0: Read<Raster>(file); break;
    case 1: Read<std::string>(file); break;
    case 2: Read<std::vector<int32_t>>(file); break;
    case 3: Read<std::vector<std::string>>(file); break;
    case 4: Read<std::map<std::string, std::vector<float>>>(file); break;
    case 5: Read<std::pair<glm::mat4, std::vector<glm::vec3>>>(file); break;
    case 6: Read<std::vector<Raster>>(file); break;
    default: {
        SB::FileHandle inner(new SB::MemoryFileAppenable(), "inner");
        SB::ReadFromFile(file, inner);
        break;
    }
    }
    return 0;
}
