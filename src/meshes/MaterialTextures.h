// The material textures of an imported mesh: one image per material, stacked
// into one slice each of a single raster and stored (LZ4-compressed when that
// makes it smaller) under "meshMaterials::<mesh name>" of the current
// experiment.
//
// A plain function; runs on the import thread (it reads image files and
// writes the database, no GL).
#pragma once

#include <string>
#include <vector>

class Raster;

namespace ProjectIO {
class DBAccessor;
}

namespace Meshes {

// Stacks the images (PNG or JPEG; an empty entry for a material without one)
// in material order and replaces the mesh's material record. With one image
// the stack is that image; with more, every slice is the largest width
// (rounded up to a multiple of 4) by the largest height, each image stretched
// (nearest pixel) to fill its slice, an empty entry's slice left zero, and
// an image of another type converted to the first image's. False, with
// nothing stored, for an empty list, a list without a readable image, or an
// entry that is neither PNG nor JPEG.
bool SaveMaterialTextures(const std::string& meshName, const std::vector<std::string>& imageFiles,
                          ProjectIO::DBAccessor& db);

// `source` with the data type `type` (both 8- or 16-bit grey, grey with
// alpha, RGB or RGBA): grey is repeated to colour, colour made grey by its
// first channel, 16-bit keeps its high byte, 8-bit is scaled to 16, alpha is
// added as opaque or dropped. An invalid raster for other types.
Raster ConvertPixels(const Raster& source, int32_t type);

} // namespace Meshes
