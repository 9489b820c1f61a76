// The values that describe a project's voxels and its state: the component
// type and channel count of its blocks (the block file stores their
// numbers), the status every project implementation reports, and the
// conversions between the voxel description and the Raster type of a block.
//
// Kept apart from the project classes so that volume sources, which speak of
// types and channels, need not see the project or its database.
//
// Plain values and pure functions: safe from any thread.
#pragma once

#include "foundation/Raster.h"

#include <cstdint>
#include <string>

namespace ProjectIO {

// The component type of a project's voxels; the numbers are stored in block
// files and equal Raster::ComponentKind.
enum DataType : int32_t {
    UINT8 = 0,
    UINT16 = 1,
    UINT32 = 2,
    HALF_FLOAT = 3,
    FLOAT = 4,
};

// Channels per voxel; the numbers are stored in block files.
enum Channels : int32_t {
    SingleChannel = 1,
    TwoChannels = 2,
    ThreeChannels = 3,
    FourChannels = 4,
};

enum ProjectStatus : int32_t {
    // No readable project: a new implementation, or its file failed a check.
    PS_INVALID = 0,
    // Defined for callers; no implementation sets it (a too new file is
    // PS_INVALID).
    PS_PROJECTFILE_WAS_CREATED_BY_NEWER_VERSION_OF_LUMIVOX = 1,
    // The block file has no closing index: its writer stopped early.
    PS_CONVERSION_WAS_INTERRUPTED = 2,
    // Init was called: the project is being written block by block.
    PS_CONVERTING = 3,
    // FinalizeConversion has written the index.
    PS_CONVERSION_DONE = 4,
    // Read successfully; blocks can be read at random.
    PS_VALID = 5,
};

// The Raster type of a project's blocks: Raster::INVALID_TYPE for a data type
// or channel count outside the enumerations.
Raster::DataType DataTypeAndChannelToRasterType(DataType type, Channels channels);
// The exact inverse for the 20 voxel types; both outputs -1 for any other.
void RasterTypeToDataTypeAndChannel(Raster::DataType rasterType, DataType& type, Channels& channels);
// "8-Bit", "16-Bit", "32-Bit", "Half-Float", "Float"; "" for anything else.
std::string GetDataTypeAsString(DataType type);

} // namespace ProjectIO
