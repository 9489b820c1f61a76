// What the counting-point manager needs of the application and of the
// projects above it, named here so that the annotations library never
// includes their headers: the owning project (its proofreader, ROI manager,
// placement and volume display) and the core (the current and the main
// project, the event manager, the multiplayer client and its world state).
// The projects implement both; tests put recording doubles in their place.
//
// Ownership: the application and the projects own every object behind these
// interfaces; the manager holds plain pointers that stay valid while its
// project is open.
//
// Thread safety: the application thread only.
#pragma once

#include <glm/vec3.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CountProofreader;
class CountingPointManager;
class DenseVoxelRenderer;
class ITransformation;
class OctreeDriver;
class RenderSchemes;
class ROIManager;

namespace Annotations {
struct ColorPoint;
}

namespace SB {
class EventManager;
}

namespace StateSync {
class DynamicState;
}

// A project as its counting points see it.
class ICountingPointProject {
public:
    virtual ~ICountingPointProject() = default;
    // Never null while the project is open, except the transformation
    // before the derived project made it.
    virtual CountProofreader* GetCountProofreader() const = 0;
    virtual ROIManager* GetROIManager() const = 0;
    virtual ITransformation* GetTransformation() const = 0;
    // The volume display; null where the project has none.
    virtual OctreeDriver* GetOctreeDriver() { return nullptr; }
    virtual RenderSchemes* GetRenderSchemes() { return nullptr; }
    virtual std::shared_ptr<DenseVoxelRenderer> GetDenseRenderer() { return nullptr; }
    // The project's own counting points; null where it has none.
    virtual CountingPointManager* GetCountingPointManager() const { return nullptr; }
    // Voxels per block edge of the project's store: the mask that counting
    // points are injected into spans the ROI with this many texels per axis.
    // (0, 0, 0) where there is no store.
    virtual glm::ivec3 GetStoreBlockSize() { return glm::ivec3(0); }
};

// The room's text display as the proofreading results reach it: the room
// shows the lines pushed during the frame. A line may carry the colour
// markup "<c#rrggbbaa>" ... "</c>".
class IRoomTextLines {
public:
    virtual ~IRoomTextLines() = default;
    virtual void PushFormattedTextline(const std::string& line) = 0;
};

// The application core as the counting points see it.
class ICountingPointCore {
public:
    virtual ~ICountingPointCore() = default;
    // Null where the application has none.
    virtual SB::EventManager* GetEventManager() = 0;
    // The current project (the attached one while it is current) and the
    // main project; null while none is open.
    virtual ICountingPointProject* GetCurrentCountingProject() = 0;
    virtual ICountingPointProject* GetMainCountingProject() = 0;

    // --- The multiplayer client ---
    // The client takes part in a session (states 2 and 3): the database is
    // then left alone.
    virtual bool IsActiveState() = 0;
    virtual void UpdateCountingPoints(const std::vector<Annotations::ColorPoint>& points) = 0;
    virtual void UpdateCountingPointColorMap(const std::map<int32_t, int32_t>& counts) = 0;
    virtual void UpdateCountingPointUniqueID(int32_t id) = 0;

    // --- Its world state ---
    // Set while the world state holds state applied from outside (a session,
    // a narration, a key-frame track) that the frame's projects take over.
    virtual bool GetWorldStateHasChanged() = 0;
    // The dynamic slots; null where there is no world state.
    virtual const StateSync::DynamicState* GetWorldStateBuffer() = 0;
    // The session's next counting id (the global block).
    virtual int32_t GetWorldStateCountingPointUniqueID() = 0;
};
