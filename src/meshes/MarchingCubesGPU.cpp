// The GPU pre-pass of meshing: the "Mask" program classifies a raster's
// voxels, and the decision is read back into the raster's own bytes.
#include "meshes/MarchingCubes.h"

#include "volumerender/VolumeTexture.h"

#include "render/Compute.h"
#include "render/Shader.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "foundation/Raster.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cstring>

namespace MarchingCubes {

namespace {

// Sampler units and image units are separate binding points in GL, so these numbers only have to
// differ within their own kind. Unit 5 is merely named to the program here; it samples whatever is
// bound there at the time of the dispatch.
constexpr int kColorMapUnit = 5;
constexpr int kMaskUnit = 6;
constexpr int kVoxelUnit = 7;
constexpr uint32_t kByteImageUnit = 1;
constexpr uint32_t kLabelImageUnit = 2;

// The type of `value` picks the SetUniform overload, so callers turn flags into 1 or 1.0f to suit
// the uniform. The name is looked up on each call.
template <typename Value>
void SetNamed(const SB::Shader& program, const char* name, const Value& value)
{
    SB::SetUniform(program.GetUniform(name), value);
}

} // namespace

// Rounds each axis up to whole groups of 4 voxels, so a partly filled last group still runs: 4
// voxels give 1 group, 5 give (8 & ~3) / 4 = 2. An axis of zero or negative size gives 0 groups,
// and a dispatch with a zero count does no work.
glm::uvec3 ClassifyGroupCount(const glm::ivec3& voxels)
{
    auto groups = [](int n) { return n <= 0 ? 0u : static_cast<unsigned>(((n + 3) & ~3) / 4); };
    return glm::uvec3(groups(voxels.x), groups(voxels.y), groups(voxels.z));
}

// The translation times the scale takes the unit cube to the region box, so the inverse takes the
// box to the unit cube. With low 0.25 and high 0.75 on an axis, 0.25 maps to 0, 0.5 to 0.5 and
// 0.75 to 1. The box needs a non-zero extent on each axis, as a flat one has no inverse.
glm::mat4 RoiInverseTransform(const Box& roiBox)
{
    const glm::vec3 low(roiBox[0], roiBox[1], roiBox[2]);
    const glm::vec3 high(roiBox[3], roiBox[4], roiBox[5]);
    const glm::mat4 scale = glm::scale(glm::mat4(1.0f), high - low);
    const glm::mat4 translation = glm::translate(glm::mat4(1.0f), low);
    return glm::inverse(translation * scale);
}

// The raster is both input and result: its voxels go up as a texture to sample, the program writes
// into a second texture, and that one is read back over the raster's bytes. Needs a current GL
// context. On success the raster may have changed its type as well as its contents, since
// half-float labels come back as R16.
bool ClassifyRasterOnGPU(Raster& raster, const SB::Shader& program, VolumeTexture& maskTexture,
                         const ClassifyInputs& inputs)
{
    const glm::ivec3 size = raster.GetSize();
    const Raster::DataType type = raster.GetDataType();
    const uint32_t bytesPerVoxel = raster.GetBytesPerVoxel();
    // Label mode reads back one 16-bit channel per voxel: the raster must
    // hold exactly that, or the read-back would not fill its bytes.
    const bool typeFits = inputs.splitByID ? (type == Raster::R16 || type == Raster::RHF) : bytesPerVoxel > 0;
    // Channels count from 0, so channel 1 of 2-byte channels needs (1 + 1) * 2 = 4 bytes per
    // voxel. Rejecting a non-positive bytesPerChannel here also keeps the channel count below from
    // dividing by zero.
    if (!raster.Valid() || !raster.GetData() || !typeFits || inputs.bytesPerChannel <= 0 ||
        inputs.channel < 0 || static_cast<uint32_t>((inputs.channel + 1) * inputs.bytesPerChannel) > bytesPerVoxel) {
        // A missing buffer is one of the reasons to arrive here, so the pointer is tested again
        // before clearing.
        if (raster.GetData())
            std::memset(raster.GetData(), 0, raster.GetDataSize());
        Print(LOG_ERROR,
              "MarchingCubes::ClassifyRasterOnGPU: a raster of type %d (%d x %d x %d) cannot take the %s "
              "classification of channel %d; it is cleared.",
              static_cast<int>(type), size.x, size.y, size.z, inputs.splitByID ? "label" : "byte", inputs.channel);
        return false;
    }
    const int channelCount = static_cast<int>(bytesPerVoxel) / inputs.bytesPerChannel;
    const glm::mat4 roiMatrix = RoiInverseTransform(inputs.roiBox);

    maskTexture.Bind(kMaskUnit);

    // The output starts as the raster's bytes: texels the program leaves
    // alone read back unchanged.
    VolumeTexture output;
    output.Reset();
    if (inputs.splitByID) {
        // Stored as normalised 16 bits even for a half-float raster, so the
        // labels written through the R16 image read back bit for bit.
        Raster labels = raster;
        labels.SetDataType(Raster::R16);
        output.Upload(labels);
        SB::Compute::BindImage(kLabelImageUnit, output.GetTextureID(), SB::Compute::ImageAccess::WriteOnly,
                               SB::Compute::ImageFormat::R16);
    } else {
        // Byte mode treats the output as single 8-bit texels whatever the raster's type. The image
        // format bound here and the R8 of the read-back have to stay in step.
        output.UploadRaw(raster);
        SB::Compute::BindImage(kByteImageUnit, output.GetTextureID(), SB::Compute::ImageAccess::WriteOnly,
                               SB::Compute::ImageFormat::R8);
    }

    // The output image is bound write-only, so the program cannot read voxels from it. This second
    // texture gives it the original values, untouched by what the dispatch has already written.
    VolumeTexture voxels;
    voxels.Reset();
    voxels.Upload(raster);
    voxels.Bind(kVoxelUnit);

    SB::UseProgram(program);
    SetNamed(program, "u_roiITransform", roiMatrix);
    SetNamed(program, "u_rasterSize", size);
    SetNamed(program, "u_channelCount", channelCount);
    // Boxes and ranges hold the three minima first and then the three maxima, so entry axis + 3 is
    // the upper bound of entry axis.
    SetNamed(program, "u_bbMin", glm::vec3(inputs.rasterBox[0], inputs.rasterBox[1], inputs.rasterBox[2]));
    SetNamed(program, "u_bbMax", glm::vec3(inputs.rasterBox[3], inputs.rasterBox[4], inputs.rasterBox[5]));
    SetNamed(program, "u_rangeMin", glm::ivec3(inputs.cellRange[0], inputs.cellRange[1], inputs.cellRange[2]));
    SetNamed(program, "u_rangeMax", glm::ivec3(inputs.cellRange[3], inputs.cellRange[4], inputs.cellRange[5]));
    SetNamed(program, "u_colormap", kColorMapUnit);
    SetNamed(program, "u_mask", kMaskUnit);
    SetNamed(program, "u_voxels", kVoxelUnit);
    // Read from the configuration on each call, so a changed setting takes effect with the next
    // raster classified.
    SetNamed(program, "u_positiveMask", ConfigManager::GetBoolVariable("positiveMask") ? 1.0f : 0.0f);
    SetNamed(program, "u_channel", inputs.channel);
    SetNamed(program, "u_bpChn", inputs.bytesPerChannel);
    SetNamed(program, "u_splitByID", inputs.splitByID ? 1 : 0);
    SetNamed(program, "u_cullOnly", inputs.cullOnly ? 1 : 0);
    SetNamed(program, "u_maskType", inputs.maskType ? 1.0f : 0.0f);
    // The program's mask-trim pass shares these uniforms; the switch is
    // only on for this dispatch.
    SetNamed(program, "u_meshClassify", 1);
    // GL does not order image writes against later texture reads by itself. Without the
    // texture-update barrier the read-back could fetch texels from before the dispatch.
    SB::Compute::Dispatch(ClassifyGroupCount(size),
                          SB::Compute::kImageAccessBarrier | SB::Compute::kTextureUpdateBarrier);
    SetNamed(program, "u_meshClassify", 0);

    maskTexture.Unbind();
    voxels.Unbind();

    // The texels hold 16-bit labels, not half floats, so the raster has to be declared R16 before
    // it receives them. Both types take 2 bytes per voxel, which leaves the buffer size as it was.
    if (inputs.splitByID && type == Raster::RHF)
        raster.SetDataType(Raster::R16);
    if (!output.ReadBackChannel(raster, inputs.splitByID ? Raster::R16 : Raster::R8)) {
        // Clearing keeps leftover voxel values from being taken for a classification by whoever
        // uses the raster after a failure.
        std::memset(raster.GetData(), 0, raster.GetDataSize());
        Print(LOG_ERROR, "MarchingCubes::ClassifyRasterOnGPU: the classification of %d x %d x %d voxels does "
                         "not fit the raster's bytes; it is cleared.",
              size.x, size.y, size.z);
        return false;
    }
    return true;
}

} // namespace MarchingCubes
