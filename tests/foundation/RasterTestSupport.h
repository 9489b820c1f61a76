// Helpers shared by the raster tests: assertion capture and voxel access.
#pragma once

#include "foundation/MessageBox.h"
#include "foundation/Raster.h"

#include <cstring>
#include <string>
#include <vector>

namespace RasterTestSupport {

// Records the text of every assertion dialog (message, then the expression)
// while it lives; assertions continue as they do headless.
class AssertionRecorder {
public:
    AssertionRecorder()
    {
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& request) {
            texts.push_back(request.text);
            return int(SB::MB_RESULT_CANCEL);
        });
    }
    ~AssertionRecorder() { SB::SetMessageBoxHandler({}); }
    AssertionRecorder(const AssertionRecorder&) = delete;
    AssertionRecorder& operator=(const AssertionRecorder&) = delete;

    size_t Count() const { return texts.size(); }
    bool Saw(const std::string& needle) const
    {
        for (const auto& text : texts)
            if (text.find(needle) != std::string::npos)
                return true;
        return false;
    }

    std::vector<std::string> texts;
};

// Component c of voxel (x, y, z), read as T from the padded layout.
template <typename T>
T Get(const Raster& r, int x, int y, int z, int c = 0)
{
    T value;
    const uint8_t* p = r.GetScanLinePtr(y, z) + static_cast<size_t>(x) * r.GetBytesPerVoxel() + c * sizeof(T);
    std::memcpy(&value, p, sizeof(T));
    return value;
}

template <typename T>
void Set(Raster& r, int x, int y, int z, T value, int c = 0)
{
    uint8_t* p = r.GetScanLinePtr(y, z) + static_cast<size_t>(x) * r.GetBytesPerVoxel() + c * sizeof(T);
    std::memcpy(p, &value, sizeof(T));
}

// Fills every voxel byte (not the padding) with a position-dependent pattern.
inline void FillPattern(Raster& r, int seed = 1)
{
    const glm::ivec3 size = r.GetSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y) {
            uint8_t* row = r.GetScanLinePtr(y, z);
            for (uint64_t i = 0; i < r.GetScanLineSize(); ++i)
                row[i] = static_cast<uint8_t>(seed * 31 + i * 7 + y * 13 + z * 101);
        }
}

inline std::vector<uint8_t> AllBytes(const Raster& r)
{
    return std::vector<uint8_t>(r.GetData(), r.GetData() + r.GetDataSize());
}

} // namespace RasterTestSupport
