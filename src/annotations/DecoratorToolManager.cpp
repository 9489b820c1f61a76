/*
 * Loads arrows and boxes from the project database, edits them, hands them to the core for the
 * session and draws them. A push, deletion or clear changes the lists and counters in memory
 * whether or not CanWrite lets the database follow, and calls a Sync method, which stores the
 * counters and passes the whole list to the core. Records hold positions divided by the voxel
 * size, so InjectDB multiplies on the way in and the pushes divide on the way out. Selection marks
 * last until the end of the next Update, so a deletion has to run between the marking and that
 * point.
 */
#include "annotations/DecoratorToolManager.h"

#include "annotations/DecorationHost.h"
#include "annotations/detail/StoredRecords.h"

#include "volumerender/ITransformation.h"

#include "render/GeometryRenderer.h"
#include "render/UserGeometrySync.h"

#include "projectstore/KeyFamilies.h"
#include "projectstore/LegacyMigrations.h"
#include "projectstore/RecordShapes.h"

#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "statesync/DynamicState.h"

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vector_relational.hpp>

namespace {

using Arrow = DecoratorToolManager::Arrow;
using DecoratorBox = DecoratorToolManager::Box;

// Database to model space, component by component. The w of the input is dropped and set to 1, so
// the result is a point whatever was stored.
glm::vec4 Scaled(const glm::vec4& p, const glm::vec3& factor)
{
    return glm::vec4(glm::vec3(p) * factor, 1.0f);
}

// The inverse of Scaled, used on the copies that go to the database; the lists themselves stay in
// model space.
glm::vec4 Unscaled(const glm::vec4& p, const glm::vec3& divisor)
{
    return glm::vec4(glm::vec3(p) / divisor, 1.0f);
}

// Leaves w out, so two points that differ in w alone are at distance 0.
float Distance3(const glm::vec4& a, const glm::vec4& b)
{
    return glm::distance(glm::vec3(a), glm::vec3(b));
}

template <typename List>
bool ReadList(std::string_view bytes, size_t elementSize, List& list, const char* what)
{
    // Tested before decoding, so that `list` is still untouched when the bytes are refused.
    if (!ProjectIO::IsFixedList(bytes, elementSize)) {
        Print(LOG_WARNING, "%s (%zu bytes) are not a list of %zu-byte records; they are ignored.", what,
              bytes.size(), elementSize);
        return false;
    }
    List read;
    ProjectIO::DecodeRecord(bytes, read);
    list = std::move(read);
    return true;
}

// The list in a world-state slot: empty when the slot is; false when the slot
// holds no list of the kind.
template <typename List>
bool ReadSlot(const StateSync::DynamicState& state, int slot, size_t elementSize, List& list, const char* what)
{
    // Cleared here because an empty slot skips ReadList and still counts as success: the caller
    // gets an empty list, and with it the news that the decorations are gone.
    list.clear();
    return state.IsSlotEmpty(slot) || ReadList(state.SlotBytes(slot), elementSize, list, what);
}

// Whether a list taken from the world state replaces ours. Only the sizes and
// the last elements are compared: the take-over runs every frame while the
// world state is driven from outside.
template <typename List, typename Same>
bool Differs(const List& mine, const List& theirs, Same same)
{
    if (mine.size() != theirs.size())
        return true;
    // Two empty lists count as equal; the test also keeps back() from being called on an empty
    // vector.
    return !mine.empty() && !same(mine.back(), theirs.back());
}

// Removes the selected elements in place, keeping the order of the rest, and
// hands each one's id to `forget` first; returns how many went.
template <typename T, typename Forget>
int32_t RemoveSelected(std::vector<T>& list, Forget forget)
{
    int32_t removed = 0;
    for (size_t i = 0; i < list.size();) {
        // The index moves on only past an element that stays. After an erase the next element has
        // slid into place i: with the first two of three selected, i stays 0 through both removals
        // and the old third element is then tested at 0.
        if (!list[i].isSelected) {
            ++i;
            continue;
        }
        // Has to come before the erase, after which place i holds another element or none.
        forget(list[i].id);
        ++removed;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return removed;
}

template <typename T>
void Unselect(std::vector<T>& list)
{
    for (T& element : list)
        element.isSelected = false;
}

} // namespace

namespace Annotations {

// The order and types of these calls are the stored and transmitted format: 16 + 16 + 8 + 16 + 16
// + 4 * 4 = 88 bytes. A field added or dropped here changes the size that kArrowRecordSize is
// checked against, and records already stored would then be refused.
void SerialiseFields(SB::SerialisationStream& stream, Arrow& arrow)
{
    SB::TransferField(stream, arrow.a);
    SB::TransferField(stream, arrow.b);
    SB::TransferField(stream, arrow.threshold_along);
    SB::TransferField(stream, arrow.color);
    SB::TransferField(stream, arrow.alternativeColor);
    SB::TransferField(stream, arrow.length);
    SB::TransferField(stream, arrow.aRadius);
    SB::TransferField(stream, arrow.bRadius);
    SB::TransferField(stream, arrow.id);
}

// Four 16-byte vectors, the radius and the id make 4 * 16 + 4 + 4 = 72 bytes, which kBoxRecordSize
// has to match.
void SerialiseFields(SB::SerialisationStream& stream, DecoratorBox& box)
{
    SB::TransferField(stream, box.min);
    SB::TransferField(stream, box.max);
    SB::TransferField(stream, box.color);
    SB::TransferField(stream, box.alternativeColor);
    SB::TransferField(stream, box.edgeRadius);
    SB::TransferField(stream, box.id);
}

} // namespace Annotations

namespace ProjectIO {

bool GetAllArrows(const DBAccessor& db, const std::string& prefix,
                  std::vector<std::pair<std::string, DecoratorToolManager::Arrow>>& arrows)
{
    return Annotations::detail::GetAllOfSize(db, prefix, DecoratorToolManager::kArrowRecordSize, "arrow", arrows);
}

bool GetAllBoxes(const DBAccessor& db, const std::string& prefix,
                 std::vector<std::pair<std::string, DecoratorToolManager::Box>>& boxes)
{
    return Annotations::detail::GetAllOfSize(db, prefix, DecoratorToolManager::kBoxRecordSize, "box", boxes);
}

// Writes the record as given: the caller has already divided the positions by the voxel size and
// put the experiment into the key.
bool PutArrow(DBAccessor& db, const std::string& key, const DecoratorToolManager::Arrow& arrow)
{
    return db.PutRaw(key, DBAccessor::EncodeValue(arrow));
}

bool PutBox(DBAccessor& db, const std::string& key, const DecoratorToolManager::Box& box)
{
    return db.PutRaw(key, DBAccessor::EncodeValue(box));
}

} // namespace ProjectIO

DecoratorToolManager::DecoratorToolManager() = default;
// Defined here and not in the header, where IDecorationCore is only declared: destroying the
// unique_ptr needs the complete type from DecorationHost.h.
DecoratorToolManager::~DecoratorToolManager() = default;

void DecoratorToolManager::SetCore(std::unique_ptr<IDecorationCore> core)
{
    // A core set earlier is destroyed by this, so pointers got from GetCore before the call no
    // longer hold.
    m_core = std::move(core);
}

bool DecoratorToolManager::ReadArrowList(std::string_view bytes, ArrowList& list, const char* what)
{
    return ReadList(bytes, kArrowRecordSize, list, what);
}

bool DecoratorToolManager::ReadBoxList(std::string_view bytes, BoxList& list, const char* what)
{
    return ReadList(bytes, kBoxRecordSize, list, what);
}

bool DecoratorToolManager::CanWrite() const
{
    // Without a core there is no session to respect, so the last test passes and an attached
    // database can be written.
    return m_db.IsOpen() && !ConfigManager::GetBoolVariable("demoMode") && !(m_core && m_core->IsActiveState());
}

// --- Opening -----------------------------------------------------------------

void DecoratorToolManager::InjectDB(ProjectIO::DBAccessor db)
{
    ++m_injectCount;
    m_db = db;
    // A database attached again brings the same records: they replace the
    // lists instead of standing in them twice.
    m_arrows.clear();
    m_boxes.clear();
    // An accessor that is not open leaves both lists empty but the counters as they were.
    if (!m_db.IsOpen())
        return;

    m_arrow_count = m_db.GetInt(ProjectIO::Keys::kArrowCount, 0);
    m_box_count = m_db.GetInt(ProjectIO::Keys::kBoxCount, 0);
    m_next_arrow_id = m_db.GetInt(ProjectIO::Keys::kNextArrowId, 0);
    m_next_box_id = m_db.GetInt(ProjectIO::Keys::kNextBoxId, 0);
    // Runs before the lists are read, so that records it moves are loaded by this same call.
    ProjectIO::MigrateLegacyDecorations(m_db);

    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    std::string prefix;
    std::vector<std::pair<std::string, Arrow>> arrows;
    if (m_db.ExperimentKey(ProjectIO::Keys::kArrowDecorations, prefix))
        ProjectIO::GetAllArrows(m_db, prefix, arrows);
    for (auto& entry : arrows) {
        Arrow arrow = entry.second;
        arrow.isSelected = false;
        arrow.a = Scaled(arrow.a, voxelSize);
        arrow.b = Scaled(arrow.b, voxelSize);
        // The stored length was measured between the divided points, and no single factor converts
        // it when the voxel size differs by axis. With voxel size (1, 1, 2), a tail stored at (3,
        // 0, 2) from a tip at the origin has length 3.6, but is scaled to (3, 0, 4), length 5.
        // SelectArrow divides by this value, so it must fit a and b.
        arrow.length = Distance3(arrow.a, arrow.b);
        m_arrows.push_back(arrow);
    }
    std::vector<std::pair<std::string, DecoratorBox>> boxes;
    if (m_db.ExperimentKey(ProjectIO::Keys::kBoxDecorations, prefix))
        ProjectIO::GetAllBoxes(m_db, prefix, boxes);
    for (auto& entry : boxes) {
        DecoratorBox box = entry.second;
        box.isSelected = false;
        box.min = Scaled(box.min, voxelSize);
        box.max = Scaled(box.max, voxelSize);
        m_boxes.push_back(box);
    }
}

// --- Editing -----------------------------------------------------------------

void DecoratorToolManager::PushArrow(const glm::vec4& tip, const glm::vec4& tail, float radius,
                                     const glm::ivec4& color)
{
    Arrow arrow;
    // The id is used up even when the database cannot be written, so later arrows in the list do
    // not share it.
    arrow.id = m_next_arrow_id++;
    ++m_arrow_count;
    arrow.a = tip;
    arrow.b = tail;
    arrow.threshold_along[0] = 0.0f;
    arrow.threshold_along[1] = 1.0f;
    arrow.color = color;
    arrow.alternativeColor = glm::ivec4(255);
    arrow.length = Distance3(tip, tail);
    arrow.aRadius = 0.001f;
    arrow.bRadius = radius;
    m_arrows.push_back(arrow);

    std::string key;
    if (CanWrite() && m_db.ExperimentKey(ProjectIO::ArrowDecorationKey(arrow.id), key)) {
        const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
        // A copy is converted, because the arrow in the list has to stay in model space; its
        // length is measured anew to go with the divided points.
        Arrow stored = arrow;
        stored.a = Unscaled(arrow.a, voxelSize);
        stored.b = Unscaled(arrow.b, voxelSize);
        stored.length = Distance3(stored.a, stored.b);
        ProjectIO::PutArrow(m_db, key, stored);
    }
    SyncArrows();
}

void DecoratorToolManager::PushBox(const glm::vec4& p, const glm::vec4& q, float edgeRadius,
                                   const glm::ivec4& color)
{
    DecoratorBox box;
    box.id = m_next_box_id++;
    ++m_box_count;
    // Sorts each axis on its own, so the corners may come in either order: (3, 0, 5) and (1, 2, 4)
    // give min (1, 0, 4) and max (3, 2, 5). SelectBox relies on min not exceeding max.
    box.min = glm::vec4(glm::min(glm::vec3(p), glm::vec3(q)), 1.0f);
    box.max = glm::vec4(glm::max(glm::vec3(p), glm::vec3(q)), 1.0f);
    box.color = color;
    box.alternativeColor = glm::ivec4(255);
    box.edgeRadius = edgeRadius;
    m_boxes.push_back(box);

    std::string key;
    if (CanWrite() && m_db.ExperimentKey(ProjectIO::BoxDecorationKey(box.id), key)) {
        const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
        DecoratorBox stored = box;
        stored.min = Unscaled(box.min, voxelSize);
        stored.max = Unscaled(box.max, voxelSize);
        ProjectIO::PutBox(m_db, key, stored);
    }
    SyncBoxes();
}

void DecoratorToolManager::SelectArrow(const glm::vec4& point)
{
    const glm::vec3 p(point);
    for (Arrow& arrow : m_arrows) {
        const glm::vec3 a(arrow.a);
        const glm::vec3 b(arrow.b);
        // The position along the arrow; not a number for an arrow of length
        // 0, which the range test below then refuses.
        const float t = glm::dot(a - b, a - p) / (arrow.length * arrow.length);
        // Written as "not inside" because comparisons with NaN are false: testing for t below or
        // above the range would let NaN through.
        if (!(t >= arrow.threshold_along[0] && t <= arrow.threshold_along[1]))
            continue;
        // The cross product's length is the area of the parallelogram on the arrow and the
        // tip-to-point vector; divided by the arrow's length it gives the distance from the axis.
        // For a = (0, 0, 0), b = (4, 0, 0) and p = (1, 0.5, 0), t is 4 / 16 = 0.25 and the
        // distance 2 / 4 = 0.5, so a bRadius of 0.5 or more selects it.
        const float distance = glm::length(glm::cross(b - a, p - a)) / arrow.length;
        if (distance <= arrow.bRadius)
            arrow.isSelected = true;
    }
}

void DecoratorToolManager::SelectBox(const glm::vec4& point)
{
    const glm::vec3 p(point);
    for (DecoratorBox& box : m_boxes)
        if (glm::all(glm::lessThanEqual(glm::vec3(box.min), p)) && glm::all(glm::lessThanEqual(p, glm::vec3(box.max))))
            box.isSelected = true;
}

void DecoratorToolManager::UnselectAll()
{
    Unselect(m_arrows);
    Unselect(m_boxes);
}

void DecoratorToolManager::DeleteSelectedArrows()
{
    // The counter drops by the number removed and the next id stays. With writes blocked the
    // record is kept in the database, though the list and counter still lose the arrow.
    m_arrow_count -= RemoveSelected(m_arrows, [this](int32_t id) {
        if (CanWrite())
            m_db.Delete(ProjectIO::ArrowDecorationKey(id));
    });
    SyncArrows();
}

void DecoratorToolManager::DeleteSelectedBoxes()
{
    m_box_count -= RemoveSelected(m_boxes, [this](int32_t id) {
        if (CanWrite())
            m_db.Delete(ProjectIO::BoxDecorationKey(id));
    });
    SyncBoxes();
}

void DecoratorToolManager::ClearArrows()
{
    m_arrows.clear();
    // Both counters are reset before SyncArrows, which stores them and publishes the emptied list.
    // Numbering can restart at 0 because the prefix delete below, where writing is allowed,
    // removes the records with the old ids.
    m_arrow_count = 0;
    m_next_arrow_id = 0;
    SyncArrows();
    if (CanWrite())
        m_db.DeletePrefix(ProjectIO::Keys::kArrowDecorations);
}

void DecoratorToolManager::ClearBoxes()
{
    m_boxes.clear();
    m_box_count = 0;
    m_next_box_id = 0;
    SyncBoxes();
    // Tested separately from the check inside SyncBoxes: the list is emptied and published even
    // when the stored records have to stay.
    if (CanWrite())
        m_db.DeletePrefix(ProjectIO::Keys::kBoxDecorations);
}

void DecoratorToolManager::StoreCounters(const char* countName, int32_t count, const char* nextIdName,
                                         int32_t nextId)
{
    if (!CanWrite())
        return;
    m_db.PutInt(countName, count);
    m_db.PutInt(nextIdName, nextId);
}

void DecoratorToolManager::SyncArrows()
{
    StoreCounters(ProjectIO::Keys::kArrowCount, m_arrow_count, ProjectIO::Keys::kNextArrowId, m_next_arrow_id);
    // The whole list is passed on, not the change, so an empty list is how a clear reaches the
    // session.
    if (m_core)
        m_core->UpdateArrowDecorations(m_arrows);
}

void DecoratorToolManager::SyncBoxes()
{
    StoreCounters(ProjectIO::Keys::kBoxCount, m_box_count, ProjectIO::Keys::kNextBoxId, m_next_box_id);
    if (m_core)
        m_core->UpdateBoxDecorations(m_boxes);
}

// --- The frame ---------------------------------------------------------------

void DecoratorToolManager::TakeOverWorldState()
{
    // Uses m_core unchecked; Update calls this only after testing it.
    const StateSync::DynamicState* state = m_core->GetWorldStateBuffer();
    if (!state)
        return;
    // The slots hold what other users sent: a list whose count its bytes do
    // not hold is refused, and ours stays.
    ArrowList arrows;
    // Replacing the list drops its selection marks, which the encoding does not carry, so an equal
    // list is left alone and marks made for this frame still show. The counters and the database
    // are not touched by a take-over.
    if (ReadSlot(*state, StateSync::DynamicState::ArrowDecorations, kArrowRecordSize, arrows,
                 "The shared arrows") &&
        Differs(m_arrows, arrows, [](const Arrow& x, const Arrow& y) {
            return x.a == y.a && x.b == y.b && x.color == y.color;
        }))
        m_arrows = std::move(arrows);
    BoxList boxes;
    if (ReadSlot(*state, StateSync::DynamicState::BoxDecorations, kBoxRecordSize, boxes,
                 "The shared boxes") &&
        Differs(m_boxes, boxes, [](const DecoratorBox& x, const DecoratorBox& y) {
            return x.min == y.min && x.max == y.max && x.color == y.color;
        }))
        m_boxes = std::move(boxes);
}

void DecoratorToolManager::Draw(GeometryRenderer& renderer, float scale) const
{
    for (const Arrow& arrow : m_arrows) {
        const glm::ivec4 color = arrow.isSelected ? arrow.alternativeColor : arrow.color;
        const glm::vec3 a(arrow.a);
        const glm::vec3 b(arrow.b);
        const glm::vec3 headEnd = a + 0.33f * (b - a);
        renderer.AddVertex(a, scale * arrow.aRadius, color);
        // Two vertices share this point: the first ends the cone at 1.75 times the shaft radius,
        // the next starts the shaft, which makes a flat step behind the head. For a shaft radius
        // of 0.02 at scale 1, the cone's base is 0.035.
        renderer.AddVertex(headEnd, scale * arrow.bRadius * 1.75f, color);
        renderer.AddVertex(headEnd, scale * arrow.bRadius, color);
        renderer.AddVertex(b, scale * arrow.bRadius, color);
        // Committed inside the loop, so that one arrow's tail is not joined to the next arrow's
        // tip.
        renderer.CommitCylinderStrip();
    }
    // Box edges are this project's own drawing, not the user's: they are
    // recorded into a sink that nobody replicates.
    UserGeometrySync local;
    for (const DecoratorBox& box : m_boxes) {
        const glm::ivec4 color = box.isSelected ? box.alternativeColor : box.color;
        renderer.DrawWireBox(&local, glm::vec3(box.min), glm::vec3(box.max), glm::mat4(1.0f), -1.0f,
                             scale * box.edgeRadius * 0.5f, color);
    }
}

void DecoratorToolManager::Update(GeometryRenderer* renderer, const ITransformation* placement, float dt)
{
    (void)dt;
    ++m_updateCount;
    // Comes before drawing, so that a list taken over shows in this same frame.
    if (m_core && m_core->GetWorldStateHasChanged())
        TakeOverWorldState();
    if (m_isShowingDecorations && renderer)
        Draw(*renderer, placement ? placement->GetScale() : 1.0f);
    // Runs last, after Draw has used the marks for the alternative colour, and also when the
    // decorations are hidden or there is no renderer. A tool has to mark again for each frame in
    // which the highlight should show.
    UnselectAll();
}
