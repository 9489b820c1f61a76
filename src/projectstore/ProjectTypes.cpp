/*
 * Converts between a voxel description, given as component type and channel count, and the single
 * Raster type of a block. One table holds the pairing, and the reverse conversion searches it
 * through the forward function, so the two directions can't disagree.
 */
#include "projectstore/ProjectTypes.h"

namespace ProjectIO {

Raster::DataType DataTypeAndChannelToRasterType(DataType type, Channels channels)
{
    // Rows follow the DataType numbers and columns are channels minus one: HALF_FLOAT (3) with two
    // channels reads kTypes[3][1], RGHF.
    static constexpr Raster::DataType kTypes[5][4] = {
        {Raster::R8, Raster::RG8, Raster::RGB8, Raster::RGBA8},
        {Raster::R16, Raster::RG16, Raster::RGB16, Raster::RGBA16},
        {Raster::R32, Raster::RG32, Raster::RGB32, Raster::RGBA32},
        {Raster::RHF, Raster::RGHF, Raster::RGBHF, Raster::RGBAHF},
        {Raster::RF, Raster::RGF, Raster::RGBF, Raster::RGBAF},
    };
    const int t = static_cast<int>(type);
    const int c = static_cast<int>(channels);
    if (t < 0 || t > 4 || c < 1 || c > 4)
        return Raster::INVALID_TYPE;
    return kTypes[t][c - 1];
}

void RasterTypeToDataTypeAndChannel(Raster::DataType rasterType, DataType& type, Channels& channels)
{
    for (int t = 0; t <= 4; ++t) {
        for (int c = 1; c <= 4; ++c) {
            if (DataTypeAndChannelToRasterType(static_cast<DataType>(t), static_cast<Channels>(c)) == rasterType &&
                rasterType != Raster::INVALID_TYPE) {
                type = static_cast<DataType>(t);
                channels = static_cast<Channels>(c);
                return;
            }
        }
    }
    // Neither -1 is a valid enumerator, so passing the pair back to the forward conversion gives
    // INVALID_TYPE.
    type = static_cast<DataType>(-1);
    channels = static_cast<Channels>(-1);
}

std::string GetDataTypeAsString(DataType type)
{
    switch (type) {
    case UINT8: return "8-Bit";
    case UINT16: return "16-Bit";
    case UINT32: return "32-Bit";
    case HALF_FLOAT: return "Half-Float";
    case FLOAT: return "Float";
    }
    return std::string();
}

} // namespace ProjectIO
