/*
 * Merges the main and the attached volume project into one resampled volume that holds the
 * channels of both side by side. The constructor opens both sources, measures the world box around
 * the two placed volumes and derives a uniform sampling step. ReadBlock then carries each output
 * voxel into world space and from there into either source, whose sample it widens to the common
 * type. A non-empty refusal text marks a reader that cannot be used: ReadBlock then returns a
 * default Raster, and GetCombinedDataProvider logs the text and gives out a default provider.
 */
#include "projects/CombinedVolumeReader.h"

#include "projects/ProjectHost.h"
#include "projects/VoxelProject.h"

#include "volumerender/VolumeRenderHost.h"

#include "projectstore/ProjectIO.h"

#include "foundation/Log.h"

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr float kLargestFloat = std::numeric_limits<float>::max();

// Bytes of one sample. The default covers UINT32, the only other output type the constructor
// accepts.
uint32_t BytesOf(ProjectIO::DataType type)
{
    switch (type) {
    case ProjectIO::UINT8:
        return 1;
    case ProjectIO::UINT16:
        return 2;
    default:
        return 4;
    }
}

// The project's own block file opened read-only, so that the reader shares
// no cache or state with the scene; the scene's handle where the store will
// not open that file a second time.
ProjectIO::Project OpenOwnHandle(VoxelProject& scene)
{
    const SB::Path path = scene.GetPathToProjectFile();
    if (!path.empty()) {
        // A handle counts only with both an implementation and a valid status; otherwise the
        // scene's handle is used, as it is for an empty path.
        ProjectIO::Project own = ProjectIO::OpenProject(path, ProjectIO::OpenMode::ReadOnly);
        if (own.GetImplementation() && own.GetStatus() == ProjectIO::PS_VALID)
            return own;
    }
    return scene.GetProjectFile();
}

// Null for a null project and for one that is not a VoxelProject, so the caller needs a single
// test.
VoxelProject* SceneProject(IVolumeRenderProject* project)
{
    return dynamic_cast<VoxelProject*>(project);
}

} // namespace

// The world box starts inverted, minimum above maximum, so that the first corner measured replaces
// both bounds.
CombinedVolumeReader::CombinedVolumeReader(IProjectCore* core)
    : m_worldMinimum(kLargestFloat), m_worldMaximum(-kLargestFloat)
{
    IVolumeRenderCore* renderCore = core ? core->GetVolumeRenderCore() : nullptr;
    VoxelProject* first = renderCore ? SceneProject(renderCore->GetMainProject()) : nullptr;
    VoxelProject* second = renderCore ? SceneProject(renderCore->GetAttachedProject()) : nullptr;
    if (!first || !second) {
        m_refusal = "combining needs both a main and an attached volume project";
        return;
    }

    float magnitude = 0.0f;
    // Both sides take the same steps, and the first failure returns at once. The sides may then be
    // only partly filled, which is why ReadBlock tests the refusal before it uses them.
    for (auto [scene, side, attached] : {std::tuple{first, &m_first, false}, std::tuple{second, &m_second, true}}) {
        ITransformation* placement = scene->GetTransformation();
        if (!placement) {
            m_refusal = "a project has no placement";
            return;
        }
        side->project = OpenOwnHandle(*scene);
        if (!side->project.GetImplementation()) {
            m_refusal = "a project's block file is not open";
            return;
        }
        // The lookup driver gets a placement owned by this reader, not the scene's. The world
        // mapping below is still taken from the scene's placement, once, so moving the project
        // later does not shift the combined volume.
        if (auto* own = dynamic_cast<UserCoordinateFrameTransformation*>(placement))
            side->placement = std::make_unique<UserCoordinateFrameTransformation>(*own);
        else
            side->placement = std::make_unique<UserCoordinateFrameTransformation>();
        // Without a core: the drivers only look voxels up, and the reader
        // may outlive the application's core (a conversion still running).
        side->lookup = std::make_unique<OctreeDriver>();
        side->lookup->Init(side->project, side->placement.get(), nullptr, nullptr, nullptr, attached);

        const Box box = placement->GetBox();
        const glm::mat4 toWorld = placement->GetCorrectedTransform();
        // Each bit of the index picks the maximum on one axis: corner 5 (binary 101) is max x, min
        // y, max z. A rotated box can have its world extremes at any corner, so all eight are
        // measured.
        for (int corner = 0; corner < 8; ++corner) {
            const glm::vec3 local((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                                  (corner & 4) ? box.max.z : box.min.z);
            const glm::vec3 world = placement->ModelToWorld(local);
            m_worldMinimum = glm::min(m_worldMinimum, world);
            m_worldMaximum = glm::max(m_worldMaximum, world);
        }
        side->voxelSize = side->project.GetVoxelSize();
        // The larger of the two box diagonals, counted in voxels, sets the resolution: a box of
        // 300 x 400 x 1200 voxels gives 1300.
        magnitude = std::max(magnitude, glm::length((box.max - box.min) / side->voxelSize));
        side->worldToVolume = glm::inverse(toWorld);
        side->boxMinimum = box.min;
        side->boxMaximum = box.max;
        side->channels = static_cast<int32_t>(side->project.GetChannelCount());
        side->frames = side->project.GetFrameCount();
        side->dataType = side->project.GetDataType();
    }

    // The direction is the unit diagonal of the world box; it shares the sample magnitude out
    // among the axes. A zero length is not divided by, and the flat-box test below refuses it.
    const glm::vec3 extent = glm::abs(m_worldMaximum - m_worldMinimum);
    const float length = glm::length(extent);
    if (length > 0.0f)
        m_direction = extent / length;
    m_sampleMagnitude = magnitude;
    UpdateStep();

    // These tests need both sides filled in, so they come last; only the first that fails is
    // reported.
    const ProjectIO::DataType type = GetDataType();
    if (type != ProjectIO::UINT8 && type != ProjectIO::UINT16 && type != ProjectIO::UINT32)
        m_refusal = "the projects hold " + ProjectIO::GetDataTypeAsString(type) +
                    " samples, which the combined volume cannot store";
    else if (m_first.channels < 1 || m_second.channels < 1 || m_first.channels + m_second.channels > 4)
        m_refusal = "the projects hold " + std::to_string(m_first.channels + m_second.channels) +
                    " channels together; a volume holds 1 to 4";
    else if (!std::isfinite(length) || extent.x <= 0.0f || extent.y <= 0.0f || extent.z <= 0.0f)
        m_refusal = "the placed projects span a world box that is flat along an axis";
    else if (!(magnitude > 0.0f) || !std::isfinite(magnitude))
        m_refusal = "the projects have no extent in voxels";
}

CombinedVolumeReader::~CombinedVolumeReader()
{
    // The drivers hold the handles and point at the placements: they go first.
    m_first.lookup.reset();
    m_second.lookup.reset();
}

// The step comes out equal on every axis, namely the world diagonal divided by the magnitude. A
// world box of 2 x 3 x 6 has diagonal 7; with magnitude 700 it gets about 200, 300 and 600 cells,
// each 0.01 wide.
void CombinedVolumeReader::UpdateStep()
{
    for (int axis = 0; axis < 3; ++axis) {
        const float cells = m_sampleMagnitude * m_direction[axis];
        m_step[axis] = cells > 0.0f ? (m_worldMaximum[axis] - m_worldMinimum[axis]) / cells : 0.0f;
    }
}

void CombinedVolumeReader::SetSampleMagnitude(float magnitude)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(magnitude > 0.0f) || !std::isfinite(magnitude)) {
        Print(LOG_ERROR, "CombinedVolumeReader: a sample magnitude of %g is refused; it stays %g",
              static_cast<double>(magnitude), static_cast<double>(m_sampleMagnitude));
        return;
    }
    // Size and step both follow from the magnitude, so the world box stays covered while the grid
    // changes: doubling it halves the step. Block offsets from before the change then mean other
    // places.
    m_sampleMagnitude = magnitude;
    UpdateStep();
}

glm::ivec3 CombinedVolumeReader::GetSize() const
{
    glm::ivec3 size(0);
    for (int axis = 0; axis < 3; ++axis) {
        // A partial cell is dropped: 200.7 cells give 200. The float bound is really 2 to the
        // power 31, so the strict comparison keeps the cast in range; NaN fails it and gives 0.
        const float cells = std::trunc(m_sampleMagnitude * m_direction[axis]);
        size[axis] = cells >= 0.0f && cells < 2147483647.0f ? static_cast<int>(cells) : 0;
    }
    return size;
}

int32_t CombinedVolumeReader::GetFrameCount() const
{
    return std::max(m_first.frames, m_second.frames);
}

ProjectIO::DataType CombinedVolumeReader::GetDataType() const
{
    // Takes the larger enumerator, so the narrower source is the one that gets widened.
    return std::max(m_first.dataType, m_second.dataType);
}

ProjectIO::Channels CombinedVolumeReader::GetChannelsCount() const
{
    return static_cast<ProjectIO::Channels>(m_first.channels + m_second.channels);
}

// The factor maps full scale to full scale: from 8 to 16 bits it is 65535 / 255 = 257, and 255 x
// 257 = 65535. The ranges are 64-bit because shifting a 32-bit one by 32 would be undefined.
uint32_t CombinedVolumeReader::WideningFactor(ProjectIO::DataType from, ProjectIO::DataType to)
{
    const uint32_t fromBytes = BytesOf(from), toBytes = BytesOf(to);
    if (toBytes <= fromBytes)
        return 1;
    const uint64_t fromRange = (uint64_t(1) << (8 * fromBytes)) - 1;
    const uint64_t toRange = (uint64_t(1) << (8 * toBytes)) - 1;
    return static_cast<uint32_t>(toRange / fromRange);
}

Raster CombinedVolumeReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    const ProjectIO::DataType type = GetDataType();
    const int32_t channels = m_first.channels + m_second.channels;
    if (!m_refusal.empty() || size.x <= 0 || size.y <= 0 || size.z <= 0)
        return Raster();
    Raster block = Raster::ConstructEmpty(
        ProjectIO::DataTypeAndChannelToRasterType(type, static_cast<ProjectIO::Channels>(channels)), size);
    if (!block.Valid())
        return block;

    const uint32_t bytes = BytesOf(type);
    // Neighbouring output voxels mostly fall into the same source block: the
    // block of the last lookup is kept for the next one.
    struct Lookup {
        const Side* side;
        int32_t firstComponent;
        int32_t frame;
        uint32_t factor;
        int32_t node;
        Raster block;
    };
    // The second source's components follow the first's. A source with fewer frames holds its last
    // one: with 10 and 4 frames, frame 7 reads frames 7 and 3. Node -1 means no block is held yet.
    Lookup lookups[2] = {
        {&m_first, 0, std::min(frame, m_first.frames - 1), WideningFactor(m_first.dataType, type), -1, Raster()},
        {&m_second, m_first.channels, std::min(frame, m_second.frames - 1), WideningFactor(m_second.dataType, type),
         -1, Raster()},
    };

    for (int z = 0; z < size.z; ++z) {
        for (int y = 0; y < size.y; ++y) {
            uint8_t* row = block.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x) {
                const glm::vec3 voxel(offset + glm::ivec3(x, y, z));
                // Voxel 0 samples exactly at the world minimum; a sample is taken at the low
                // corner of its cell.
                const glm::vec4 world(m_worldMinimum + voxel * m_step, 1.0f);
                uint8_t* out = row + static_cast<size_t>(x) * channels * bytes;
                for (Lookup& lookup : lookups) {
                    const Side& side = *lookup.side;
                    const glm::vec3 local(side.worldToVolume * world);
                    // A point exactly on a face counts as outside. Where the volumes overlap
                    // nothing is blended, since each source writes only its own components.
                    if (!(glm::all(glm::greaterThan(local, side.boxMinimum)) &&
                          glm::all(glm::lessThan(local, side.boxMaximum))))
                        continue; // the block is zero-filled
                    int32_t node = 0;
                    glm::ivec3 inBlock(0);
                    if (!side.lookup->LocateVoxel(local / side.voxelSize, node, inBlock))
                        continue;
                    // The node alone is enough as the key, because each source has its own entry
                    // and its frame is fixed for the whole call.
                    if (node != lookup.node) {
                        lookup.block = side.lookup->GetLookupBlock(lookup.frame, node);
                        lookup.node = node;
                    }
                    for (int32_t c = 0; c < side.channels; ++c) {
                        // An 8-bit sample of 200 becomes 51400 in a 16-bit volume. The largest
                        // product is the output type's maximum, so it fits in 32 bits.
                        const uint32_t sample =
                            static_cast<uint32_t>(OctreeDriver::SampleOf(lookup.block, inBlock, c)) * lookup.factor;
                        uint8_t* component = out + static_cast<size_t>(lookup.firstComponent + c) * bytes;
                        if (bytes == 1) {
                            *component = static_cast<uint8_t>(sample);
                        } else if (bytes == 2) {
                            const uint16_t v = static_cast<uint16_t>(sample);
                            // Copied bytewise, as the target is a plain byte pointer into the row.
                            std::memcpy(component, &v, 2);
                        } else {
                            std::memcpy(component, &sample, 4);
                        }
                    }
                }
            }
        }
    }
    return block;
}

DataProvider GetCombinedDataProvider(IProjectCore* core)
{
    auto reader = std::make_shared<CombinedVolumeReader>(core);
    // A refused reader is dropped here, so a provider is only ever built around a usable one.
    if (!reader->GetRefusal().empty()) {
        Print(LOG_ERROR, "Cannot combine the projects: %s.", reader->GetRefusal().c_str());
        return DataProvider();
    }
    return DataProvider(reader);
}
