#include "app/core/Quorvel.h"

namespace Quorvel {

std::string RunPythonScript(const std::string& script, const std::vector<std::string>& arguments)
{
    return std::string();
}

} // namespace Quorvel

Raster SLIC(const Raster& image, const Raster& mask, const std::vector<float>& spacing, float compactness,
            int segments)
{
    return Raster();
}
