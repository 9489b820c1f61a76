// DecoratorToolManager: the arrows and boxes of a project, the decorations
// that point at or frame what matters in the volume. It keeps them in the
// project database, publishes every change to the multiplayer session, takes
// the lists over from the shared world state when a session, a narration or
// a key-frame track drives it, and draws them every frame.
//
// Positions in the lists are in the project's model space, as the tools give
// them; the database keeps them divided by the voxel size. The database is
// left alone while writes are blocked ("demoMode", or this user takes part in
// a session); the lists, counters and the session still change then.
//
// Ownership: the project holds it through a shared pointer and gives it the
// link to the core, which the manager owns.
//
// Thread safety: application thread only.
#pragma once

#include "annotations/DecorationRecords.h"

#include "projectstore/DBAccessor.h"

#include <glm/vec4.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class GeometryRenderer;
class IDecorationCore;
class ITransformation;

class DecoratorToolManager {
public:
    // The records and their lists (annotations/DecorationRecords.h).
    using Arrow = Annotations::Arrow;
    using Box = Annotations::Box;
    using ArrowList = Annotations::ArrowList;
    using BoxList = Annotations::BoxList;

    static constexpr size_t kArrowRecordSize = 88;
    static constexpr size_t kBoxRecordSize = 72;

    DecoratorToolManager();
    ~DecoratorToolManager();
    DecoratorToolManager(const DecoratorToolManager&) = delete;
    DecoratorToolManager& operator=(const DecoratorToolManager&) = delete;

    // The core as the decorations see it; the owning project gives it right
    // after construction. Without one nothing is published and no world
    // state is read.
    void SetCore(std::unique_ptr<IDecorationCore> core);
    IDecorationCore* GetCore() const { return m_core.get(); }

    // --- Opening ---
    // Attaches the database, reads the counters, moves older "arrows::" and
    // "boxes::" records (whatever blocks writes) and loads both lists in key
    // order, replacing what they held. Stored records of the wrong size are
    // logged and skipped.
    void InjectDB(ProjectIO::DBAccessor db);
    // How often a database was attached; the project opens each manager once.
    int GetInjectCount() const { return m_injectCount; }

    // --- Editing (the decorator tool) ---
    void PushArrow(const glm::vec4& tip, const glm::vec4& tail, float radius, const glm::ivec4& color);
    // The box spanned by two opposite corners.
    void PushBox(const glm::vec4& p, const glm::vec4& q, float edgeRadius, const glm::ivec4& color);
    // Marks every arrow whose selectable part passes within its shaft radius
    // of `p`, and every box that holds `p` (faces included). A miss keeps a
    // mark.
    void SelectArrow(const glm::vec4& p);
    void SelectBox(const glm::vec4& p);
    void UnselectAll();
    // Removes the marked decorations; ids are not given out again.
    void DeleteSelectedArrows();
    void DeleteSelectedBoxes();
    // Removes every decoration of the kind; the next one gets id 0.
    void ClearArrows();
    void ClearBoxes();

    ArrowList GetArrowContainer() const { return m_arrows; }
    BoxList GetBoxContainer() const { return m_boxes; }
    int32_t GetArrowCount() const { return m_arrow_count; }
    int32_t GetBoxCount() const { return m_box_count; }
    int32_t GetNextArrowId() const { return m_next_arrow_id; }
    int32_t GetNextBoxId() const { return m_next_box_id; }

    bool GetIsShowingDecorations() const { return m_isShowingDecorations; }
    void SetIsShowingDecorations(bool showing) { m_isShowingDecorations = showing; }

    // The frame: takes the lists over from the world state when it was
    // changed from outside and they differ in size or last element, draws
    // them into `renderer` (scaled with `placement`; null draws at scale 1)
    // while shown, and clears every selection.
    void Update(GeometryRenderer* renderer, const ITransformation* placement, float dt);
    int GetUpdateCount() const { return m_updateCount; }

    // A list value from a peer: an int32 count, then exactly that many
    // records. False, with a warning naming `what`, when the bytes are not
    // such a list; `list` is then left as it was.
    static bool ReadArrowList(std::string_view bytes, ArrowList& list, const char* what);
    static bool ReadBoxList(std::string_view bytes, BoxList& list, const char* what);

private:
    // The database may be written: one is attached, "demoMode" is off and
    // this user is not in a session. Tested at each write.
    bool CanWrite() const;
    // The counters to the database, the list to the session.
    void StoreCounters(const char* countName, int32_t count, const char* nextIdName, int32_t nextId);
    void SyncArrows();
    void SyncBoxes();
    void TakeOverWorldState();
    void Draw(GeometryRenderer& renderer, float scale) const;

    std::unique_ptr<IDecorationCore> m_core;
    ProjectIO::DBAccessor m_db;
    ArrowList m_arrows; // in creation order
    BoxList m_boxes;
    // Kept beside the lists and saved; never compared with their sizes.
    int32_t m_arrow_count = 0;
    int32_t m_box_count = 0;
    // Only a push and a clear change these.
    int32_t m_next_arrow_id = 0;
    int32_t m_next_box_id = 0;
    bool m_isShowingDecorations = true;
    int m_injectCount = 0;
    int m_updateCount = 0;
};

namespace ProjectIO {

// Every record whose whole key begins with `prefix` (the caller puts the
// experiment in front), as (key, record) in key order. Empty values are
// skipped; values of the wrong size are logged and skipped. False when no
// database is open.
bool GetAllArrows(const DBAccessor& db, const std::string& prefix,
                  std::vector<std::pair<std::string, DecoratorToolManager::Arrow>>& arrows);
bool GetAllBoxes(const DBAccessor& db, const std::string& prefix,
                 std::vector<std::pair<std::string, DecoratorToolManager::Box>>& boxes);
// Stores one record under the whole key.
bool PutArrow(DBAccessor& db, const std::string& key, const DecoratorToolManager::Arrow& arrow);
bool PutBox(DBAccessor& db, const std::string& key, const DecoratorToolManager::Box& box);

} // namespace ProjectIO
