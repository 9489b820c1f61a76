#include "analysis/MVDVisualization.h"

#include "projectstore/DBAccessor.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace MVD {

namespace {
constexpr const char* kAxisIndexName = "mvdAxisIndex";
} // namespace

void Visualization::RestoreAxisIndex(Visualization& visualization, const ProjectIO::DBAccessor& db)
{
    std::string key;
    std::string bytes;
    if (!db.ExperimentKey(kAxisIndexName, key) || !db.GetRaw(key, bytes) || bytes.size() < 4 * sizeof(int32_t))
        return;
    int32_t stored[4];
    std::memcpy(stored, bytes.data(), sizeof(stored));
    if (stored[0] == 0 && stored[1] == 0 && stored[2] == 0 && stored[3] == 0)
        return;
    const int columns = static_cast<int>(visualization.GetDataset().GetColumns().size());
    glm::ivec4 axes;
    for (int i = 0; i < 4; ++i) {
        if (stored[i] < columns)
            axes[i] = stored[i];
        else
            axes[i] = i < columns ? i : -1;
    }
    visualization.SetAxisIndex(axes);
}

} // namespace MVD
