// CombinedVolumeReader: the main project and the attached project, as they
// are placed against each other in the scene, presented as one
// multi-channel volume on a new regular grid of cubic voxels spanning the
// world box around both. The main project's channels come first. Each
// output voxel corner is mapped from the world into each project's volume
// through the inverse of its placement and takes the value of the
// full-resolution voxel that contains it; positions outside a project's box
// (its faces included) read 0. Converting the reader bakes the two aligned
// volumes into one project.
//
// The reader is fixed at construction: it copies the placements and opens
// the two block files anew (read-only; the scene's own handle where the
// store cannot open the file a second time). Samples of a project narrower
// than the reader's type are scaled to its full range (an 8-bit 255 reads
// 65535 in a 16-bit reader). A reader that cannot be meaningful (not both
// projects, float data, more than four channels together, a flat world
// box) says why in GetRefusal; GetCombinedDataProvider then logs that and
// hands out an empty provider.
//
// Ownership: held through a DataProvider; owns its project handles, the
// copied placements and the lookup drivers.
//
// Thread safety: ReadBlock and the getters may run on many threads at once
// (the lookups are safe on any thread); SetSampleMagnitude must not run
// while anything reads.
#pragma once

#include "volumesources/DataProvider.h"
#include "volumesources/IReader.h"

#include "volumerender/OctreeDriver.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include "projectstore/Project.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <memory>
#include <string>

class IProjectCore;

class CombinedVolumeReader : public IReader {
public:
    explicit CombinedVolumeReader(IProjectCore* core);
    ~CombinedVolumeReader() override;
    CombinedVolumeReader(const CombinedVolumeReader&) = delete;
    CombinedVolumeReader& operator=(const CombinedVolumeReader&) = delete;

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using IReader::ReadBlock;
    glm::ivec3 GetSize() const override;
    int32_t GetFrameCount() const override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override { return true; }
    float GetSampleMagnitude() const override { return m_sampleMagnitude; }
    // A magnitude of 0 or less (or not finite) is refused, logged, and
    // changes nothing.
    void SetSampleMagnitude(float magnitude) override;

    // Why the reader cannot deliver a meaningful volume; empty when it can.
    const std::string& GetRefusal() const { return m_refusal; }
    // The world box around both placed volumes and the world size of one
    // output voxel.
    glm::vec3 GetWorldMinimum() const { return m_worldMinimum; }
    glm::vec3 GetWorldMaximum() const { return m_worldMaximum; }
    glm::vec3 GetStep() const { return m_step; }

    // The integer that maps the full range of a `from` sample onto that of a
    // `to` sample (257 for 8 to 16 bits); 1 when `to` is not wider.
    static uint32_t WideningFactor(ProjectIO::DataType from, ProjectIO::DataType to);

private:
    // One of the two projects as the reader samples it.
    struct Side {
        ProjectIO::Project project;
        glm::mat4 worldToVolume{1.0f};
        glm::vec3 boxMinimum{0.0f};
        glm::vec3 boxMaximum{0.0f};
        glm::vec3 voxelSize{1.0f};
        // Copied at construction; the lookup driver points at it.
        std::unique_ptr<UserCoordinateFrameTransformation> placement;
        std::unique_ptr<OctreeDriver> lookup;
        // Fixed at construction, so that reads never ask the store.
        int32_t channels = 0;
        int32_t frames = 0;
        ProjectIO::DataType dataType = ProjectIO::UINT8;
    };

    void UpdateStep();

    Side m_first;
    Side m_second;
    glm::vec3 m_worldMinimum;
    glm::vec3 m_worldMaximum;
    glm::vec3 m_direction{0.0f};
    glm::vec3 m_step{0.0f};
    float m_sampleMagnitude = 0.0f;
    std::string m_refusal;
};

// A provider over a new reader of the core's two projects; an empty provider,
// logged, when the reader refuses (see GetRefusal).
DataProvider GetCombinedDataProvider(IProjectCore* core);
