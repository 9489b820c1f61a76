// LabelManager: the text labels of a project. The label set is the texts the
// host created in the project database ("labels::"); the label tool pins
// instances of them in the volume, each with a size. The manager loads both
// when the project opens, renders each text once into a texture, keeps the
// instances in the database as they are added and removed, and draws every
// instance each frame as a camera-facing billboard.
//
// Positions in memory are in the project's model space; the database keeps
// them divided by the project's voxel size. An instance's record is stored
// under "labelInstancesScaled::" + text + "X_Y_Z" + "_scale:S" (each number
// written "%f"), so a record is found again only through the same text,
// stored position and scale.
//
// Ownership: the project holds it through a shared pointer.
//
// Thread safety: application thread only.
#pragma once

#include "projectstore/DBAccessor.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class GeometryRenderer;
class ITransformation;
class LabelTextureFactory;

namespace ProjectIO {
struct LegacyLabelInstanceRecord;
}

namespace SB {
class Texture;
}

class LabelManager {
public:
    struct LabelInstance {
        glm::vec3 position{0.0f}; // model space
        std::string text;         // normalised; empty in "not found" answers
        float scale = 0.0f;       // relative to the project's placement
    };
    struct LabelTexture {
        std::shared_ptr<SB::Texture> texture; // empty without a text engine
        glm::ivec2 size{0};                   // the wrapped text's size in pixels
    };

    // The scale given to instances stored before labels had a size.
    static constexpr float kLegacyInstanceScale = 0.0005f;
    // Label textures are laid out at this DPI, in this style and wrapped at
    // this width, whatever the desktop uses.
    static constexpr int kLabelDPI = 72;
    static constexpr const char* kLabelStyle = "Large";
    static constexpr int kWrapWidth = 400;

    // --- Opening ---
    // Replaces the label set, the textures and the instances with the
    // database's. Textures are made with `labels` when it is given and the
    // text engine has fonts; otherwise every entry stays empty (size 0, 0).
    // Older unscaled instance records of a known text are rewritten with
    // kLegacyInstanceScale; instance records of unknown texts are deleted.
    void InjectDB(ProjectIO::DBAccessor db, LabelTextureFactory* labels);
    int GetInjectCount() const { return m_injectCount; }

    // --- Per frame ---
    // Draws each instance with its label's texture at the instance's model
    // position, sized scale x (placement scale / normalising scale), unless
    // "showLabels" is off. Instances without a texture are not drawn.
    void Update(const ITransformation* placement, GeometryRenderer* renderer);
    int GetUpdateCount() const { return m_updateCount; }

    // --- Editing (the label tool) ---
    // Pins the label at `index` of the set. An empty set or an index outside
    // it adds nothing. Stored unless "demoMode" is on.
    void AddLabelInstance(int32_t index, const glm::vec3& position, float scale);
    // Removes the first instance at exactly that position (text and scale
    // are not compared) and, unless "demoMode" is on, its records.
    void RemoveLabelInstance(LabelInstance instance);
    // The first nearest instance closer than 0.1 world units to `point`;
    // otherwise an instance with an empty text at (0, 0, 0) with scale 0.
    LabelInstance GetClosestLabelInstance(const glm::vec3& point, const ITransformation* placement) const;
    // The texture of the label at `index`; the empty entry for an index
    // outside the set.
    LabelTexture GetLabelTexture(int32_t index) const;
    // Cycling through the set; 0 when it is empty.
    int32_t GetNextLabelIndex(int32_t index) const;
    int32_t GetPreviousLabelIndex(int32_t index) const;

    const std::vector<std::string>& GetLabels() const { return m_labels; }
    const std::vector<LabelInstance>& GetInstances() const { return m_instances; }

    // --- Texts and keys ---
    // Line feeds become the text engine's line break "<n>"; carriage
    // returns are dropped.
    static std::string NormaliseText(const std::string& text);
    // The instance key: the text followed, without a separator, by the
    // stored position as "X_Y_Z".
    static std::string InstanceKey(const std::string& text, const glm::vec3& stored);
    // The record name of a scaled instance: "labelInstancesScaled::" + the
    // instance key + "_scale:S".
    static std::string ScaledInstanceName(const std::string& text, const glm::vec3& stored, float scale);

    // --- Database records ---
    // Every record whose key begins with the current experiment's record
    // name `prefix` (such as "labelInstancesScaled::"), as (whole key,
    // record) in key order, positions as stored. Values of the wrong shape
    // are logged and skipped.
    static void GetAllLabelInstances(const ProjectIO::DBAccessor& db, const std::string& prefix,
                                     std::vector<std::pair<std::string, ProjectIO::LegacyLabelInstanceRecord>>& out);
    static void GetAllScaledLabelInstances(const ProjectIO::DBAccessor& db, const std::string& prefix,
                                           std::vector<std::pair<std::string, LabelInstance>>& out);
    // Stores x, y, z, text and scale (the position as given) under the
    // current experiment's record `name`. A refused store (an over-long key)
    // is logged by the database.
    static void PutScaledLabelInstance(ProjectIO::DBAccessor& db, const std::string& name,
                                       const LabelInstance& instance);

private:
    // Adds the label set and, with a usable factory, its textures.
    void LoadLabels(LabelTextureFactory* labels);
    void MigrateUnscaledInstances();
    void LoadInstances();
    bool WritesAllowed() const;

    ProjectIO::DBAccessor m_db;
    std::vector<LabelInstance> m_instances;
    std::vector<std::string> m_labels;
    std::map<std::string, LabelTexture> m_labelTextures;
    int m_injectCount = 0; // --- Opening ---
    int m_updateCount = 0;
};
