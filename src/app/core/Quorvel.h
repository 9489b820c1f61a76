// The scripting entry points the host interface offers. Scripts are not
// run by this engine and superpixels are not computed: the calls exist so
// that hosts written against them keep working.
#pragma once

#include "foundation/Raster.h"

#include <string>
#include <vector>

namespace Quorvel {

// Runs nothing; returns an empty text.
std::string RunPythonScript(const std::string& script, const std::vector<std::string>& arguments);

} // namespace Quorvel

// Supervoxel labels (R16, 1 to about `segments`) of the voxels `mask` marks;
// `spacing` holds the voxel size per axis. See Supervoxels::SLIC.
Raster SLIC(const Raster& image, const Raster& mask, const std::vector<float>& spacing, float compactness,
            int segments);
