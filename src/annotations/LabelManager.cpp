/*
 * Loads a project's label texts and their placed instances from the database, renders the texts
 * into textures, draws the instances and writes edits back. The texture map is keyed by normalised
 * text and doubles as the set of known labels: migration and instance loading both test a record's
 * text against it, so the labels have to be loaded first. Positions are multiplied by the voxel
 * size on loading and divided by it on storing. Edits change the list in memory first or
 * regardless, and reach the database only when writes are allowed.
 */
#include "annotations/LabelManager.h"

#include "annotations/detail/StoredRecords.h"

#include "foundation/ConfigManager.h"
#include "projectstore/KeyFamilies.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"
#include "volumerender/ITransformation.h"

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

#include <cstring>
#include <limits>
#include <string_view>

namespace {

namespace Keys = ProjectIO::Keys;

// Instances farther than this from the asking point (world units) are not
// anyone's nearest.
constexpr float kPickDistance = 0.1f;

const glm::vec4 kLabelTextColour(255.0f, 255.0f, 255.0f, 255.0f);
const glm::vec4 kBackground(0.01f, 0.01f, 0.01f, 0.01f);
const glm::ivec4 kBillboardColour(255, 255, 255, 255);

// Three floats, an int32 length and that many bytes, then `trailing` bytes.
bool HasLabelRecordShape(std::string_view bytes, size_t trailing)
{
    constexpr size_t kHead = 3 * sizeof(float) + sizeof(int32_t);
    // This test comes before the subtraction below, which is unsigned and would wrap to a huge
    // value for a record shorter than its 16-byte head.
    if (bytes.size() < kHead)
        return false;
    int32_t length = 0;
    std::memcpy(&length, bytes.data() + 3 * sizeof(float), sizeof(length));
    // The size must match exactly. For the text "abc" an unscaled record has 16 + 3 = 19 bytes and
    // a scaled one 23, so neither shape accepts the other's record for the same length. The sign
    // is tested before the cast, which would turn -1 into a huge length.
    return length >= 0 && bytes.size() - kHead == static_cast<size_t>(length) + trailing;
}

bool IsLegacyLabelInstanceRecord(std::string_view bytes) { return HasLabelRecordShape(bytes, 0); }
bool IsLabelInstanceRecord(std::string_view bytes) { return HasLabelRecordShape(bytes, sizeof(float)); }

} // namespace

// --- Texts and keys ---

std::string LabelManager::NormaliseText(const std::string& text)
{
    std::string normalised;
    normalised.reserve(text.size());
    // For example "a\r\nb" becomes "a<n>b". Instances find their label by comparing this form, so
    // a text that skips this step would not match.
    for (char c : text) {
        if (c == '\n')
            normalised += "<n>";
        else if (c != '\r')
            normalised += c;
    }
    return normalised;
}

std::string LabelManager::InstanceKey(const std::string& text, const glm::vec3& stored)
{
    // std::to_string formats as "%f" does, with no buffer of ours to outgrow.
    return text + std::to_string(stored.x) + "_" + std::to_string(stored.y) + "_" + std::to_string(stored.z);
}

std::string LabelManager::ScaledInstanceName(const std::string& text, const glm::vec3& stored, float scale)
{
    // Six decimals are written, so a scale of 0.0005 ends the name with "_scale:0.000500", and
    // positions that differ only beyond the sixth decimal share a name.
    return Keys::kLabelInstancesScaled + InstanceKey(text, stored) + "_scale:" + std::to_string(scale);
}

// --- Database records ---

void LabelManager::GetAllLabelInstances(
    const ProjectIO::DBAccessor& db, const std::string& prefix,
    std::vector<std::pair<std::string, ProjectIO::LegacyLabelInstanceRecord>>& out)
{
    out = Annotations::detail::ReadFamily<ProjectIO::LegacyLabelInstanceRecord>(
        db, prefix, IsLegacyLabelInstanceRecord, "label instance");
}

void LabelManager::GetAllScaledLabelInstances(const ProjectIO::DBAccessor& db, const std::string& prefix,
                                              std::vector<std::pair<std::string, LabelInstance>>& out)
{
    // The output is emptied first, so a caller's vector can be reused without old entries staying
    // in it.
    out.clear();
    for (auto& [key, record] : Annotations::detail::ReadFamily<ProjectIO::LabelInstanceRecord>(
             db, prefix, IsLabelInstanceRecord, "label instance"))
        out.push_back({key, LabelInstance{record.position, std::move(record.text), record.scale}});
}

void LabelManager::PutScaledLabelInstance(ProjectIO::DBAccessor& db, const std::string& name,
                                          const LabelInstance& instance)
{
    std::string key;
    // When no whole key can be formed, nothing is stored and the caller is not told.
    if (db.ExperimentKey(name, key))
        db.PutRecord(key, ProjectIO::LabelInstanceRecord{instance.position, instance.text, instance.scale});
}

// --- Opening ---

void LabelManager::InjectDB(ProjectIO::DBAccessor db, LabelTextureFactory* labels)
{
    ++m_injectCount;
    m_db = std::move(db);
    m_labels.clear();
    m_labelTextures.clear();
    m_instances.clear();
    if (!m_db.IsOpen())
        return;

    // The order matters: the two later steps look texts up among the labels, and the migration
    // writes scaled records that LoadInstances then picks up in the same opening.
    LoadLabels(labels);
    MigrateUnscaledInstances();
    LoadInstances();
}

void LabelManager::MigrateUnscaledInstances()
{
    // The migration is not the user's edit, and it must not run again at
    // the next opening: it writes whatever the demo setting says. Damaged
    // records are logged by the reader and left as they are.
    std::vector<std::pair<std::string, ProjectIO::LegacyLabelInstanceRecord>> legacy;
    GetAllLabelInstances(m_db, Keys::kLegacyLabelInstances, legacy);
    for (const auto& [key, record] : legacy) {
        // The position is copied unchanged because both record forms hold stored positions. A
        // record of an unknown text is not rewritten, but it is deleted below like the others.
        if (m_labelTextures.count(record.text) != 0)
            PutScaledLabelInstance(m_db, ScaledInstanceName(record.text, record.position, kLegacyInstanceScale),
                                   LabelInstance{record.position, record.text, kLegacyInstanceScale});
        m_db.Delete(Annotations::detail::RecordNameFromKey(m_db, key));
    }
}

void LabelManager::LoadLabels(LabelTextureFactory* labels)
{
    std::string prefix;
    if (!m_db.ExperimentKey(Keys::kLabelsPrefix, prefix))
        return;
    std::vector<std::pair<std::string, std::string>> records;
    m_db.GetAllStrings(prefix, records);

    TextEngine& engine = TextEngine::GetInstance();
    const bool textured = labels && engine.IsInitialised();
    int style = 0;
    if (textured) {
        engine.SetDPI(kLabelDPI, kLabelDPI);
        style = engine.GetStyleId(kLabelStyle);
    }
    for (const auto& record : records) {
        std::string text = NormaliseText(record.second);
        LabelTexture entry;
        if (textured) {
            const std::string wrapped = engine.GetWordWrappedString(text, kWrapWidth, style);
            entry.size = engine.GetTextSize(wrapped, glm::ivec4(kLabelTextColour), style);
            entry.texture = labels->GetTexture(wrapped, kLabelTextColour, kBackground, style, entry.size, true);
        }
        // An entry is made even without a texture, since its key marks the text as known. Equal
        // texts share one entry yet keep separate places in the label list. The text is copied as
        // the key here, before the next line moves it away.
        m_labelTextures[text] = std::move(entry);
        m_labels.push_back(std::move(text));
    }
}

void LabelManager::LoadInstances()
{
    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    std::vector<std::pair<std::string, LabelInstance>> records;
    GetAllScaledLabelInstances(m_db, Keys::kLabelInstancesScaled, records);
    for (auto& [key, instance] : records) {
        if (m_labelTextures.count(instance.text) == 0) {
            // Its label was deleted from the set: the instance goes with it.
            m_db.Delete(Annotations::detail::RecordNameFromKey(m_db, key));
            continue;
        }
        // Done only for instances that are kept; from here on the position is in model space, as
        // Update and the picking expect.
        instance.position *= voxelSize;
        m_instances.push_back(std::move(instance));
    }
}

// --- Per frame ---

void LabelManager::Update(const ITransformation* placement, GeometryRenderer* renderer)
{
    ++m_updateCount;
    if (!placement || !renderer || !ConfigManager::GetBoolVariable("showLabels"))
        return;
    // Labels were sized against the placement they were placed in, so they
    // grow and shrink with it.
    const float placementScale = placement->GetScale() / placement->GetNormalizingScale();
    for (const LabelInstance& instance : m_instances) {
        const auto entry = m_labelTextures.find(instance.text);
        if (entry == m_labelTextures.end() || !entry->second.texture)
            continue; // no text engine, nothing to show
        const glm::ivec2 size = entry->second.size;
        renderer->SetBillboardTexture(entry->second.texture, glm::ivec4(size.x, size.y, size.x / 2, size.y / 2));
        renderer->AddVertex(instance.position, placementScale * instance.scale, kBillboardColour);
        // Committed inside the loop, before the next instance sets its own texture.
        renderer->CommitBillboards();
    }
}

// --- Editing ---

bool LabelManager::WritesAllowed() const
{
    return m_db.IsOpen() && !ConfigManager::GetBoolVariable("demoMode");
}

void LabelManager::AddLabelInstance(int32_t index, const glm::vec3& position, float scale)
{
    // The sign is tested first, because the cast would turn a negative index into a large one.
    if (index < 0 || static_cast<size_t>(index) >= m_labels.size())
        return;
    const std::string& text = m_labels[static_cast<size_t>(index)];
    // The instance is added in memory even when writes are not allowed; it is then gone after the
    // next InjectDB.
    m_instances.push_back(LabelInstance{position, text, scale});
    if (!WritesAllowed())
        return;
    // The same divided position goes into the name and the record. With a voxel size of 0.5, x = 3
    // is stored as 6 and written "6.000000" in the name.
    const glm::vec3 stored = position / Annotations::detail::ReadVoxelSize(m_db);
    PutScaledLabelInstance(m_db, ScaledInstanceName(text, stored, scale), LabelInstance{stored, text, scale});
}

void LabelManager::RemoveLabelInstance(LabelInstance instance)
{
    for (auto it = m_instances.begin(); it != m_instances.end(); ++it) {
        // The comparison is exact, so callers should pass a position taken from this manager's own
        // instances rather than one they computed again.
        if (it->position != instance.position)
            continue;
        if (WritesAllowed()) {
            const glm::vec3 stored = it->position / Annotations::detail::ReadVoxelSize(m_db);
            // The name is built from the instance found, not from the argument, whose text and
            // scale may differ.
            m_db.DeletePrefix(ScaledInstanceName(it->text, stored, it->scale));
        }
        // Erasing invalidates the iterator, so the loop must end here.
        m_instances.erase(it);
        return;
    }
}

LabelManager::LabelInstance LabelManager::GetClosestLabelInstance(const glm::vec3& point,
                                                                  const ITransformation* placement) const
{
    LabelInstance closest;
    if (!placement)
        return closest;
    float best = std::numeric_limits<float>::max();
    for (const LabelInstance& instance : m_instances) {
        const float distance = glm::distance(point, placement->ModelToWorld(instance.position));
        // The strict comparison keeps the earlier of two equally near instances. Distances are
        // taken in world space, so the reach does not change with the placement's scale.
        if (distance < best && distance < kPickDistance) {
            closest = instance;
            best = distance;
        }
    }
    return closest;
}

LabelManager::LabelTexture LabelManager::GetLabelTexture(int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_labels.size())
        return {};
    const auto entry = m_labelTextures.find(m_labels[static_cast<size_t>(index)]);
    return entry != m_labelTextures.end() ? entry->second : LabelTexture{};
}

int32_t LabelManager::GetNextLabelIndex(int32_t index) const
{
    const int64_t n = static_cast<int64_t>(m_labels.size());
    // With 3 labels, index 2 gives 3 % 3 = 0. The 64-bit sum keeps the largest int32 index from
    // overflowing.
    return n == 0 ? 0 : static_cast<int32_t>((static_cast<int64_t>(index) + 1) % n);
}

int32_t LabelManager::GetPreviousLabelIndex(int32_t index) const
{
    const int64_t n = static_cast<int64_t>(m_labels.size());
    // Adding the count first keeps index 0 from going negative: with 3 labels it gives (0 + 3 - 1)
    // % 3 = 2.
    return n == 0 ? 0 : static_cast<int32_t>((static_cast<int64_t>(index) + n - 1) % n);
}
