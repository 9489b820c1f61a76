// CardRecord: a saved view of the scene (a "card"): where the user stood and
// looked, where the main project and an optional attached project were
// placed, how each was rendered, the time-series frame shown, a title, a
// description and the picture taken with it.
//
// Binary form: the value of a card in the card store and the whole content
// of a card file, written and read field by field with SerialiseFields (so
// SB::WriteToFile / SB::ReadFromFile take a record). The attached-project
// block is written only for a card whose pose is set, and is optional when
// read; a reader always reads into a default record.
//
// JSON form (ToJson / FromJson): what the host exchanges; it holds the title,
// description, poses, main render settings, project name and frame, never
// the attached project, the pictures or the flags.
//
// Plain value type; a copy shares nothing. Thread safety: none of its own.
#pragma once

#include "foundation/Serialisation.h"

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <json/value.h>

#include <cstdint>
#include <string>

struct CardRecord {
    // The one-character name that opening code writes into m_projectName_2
    // for "no attached project".
    static constexpr const char* kNoProject = "\n";

    CardRecord() = default;
    CardRecord(const CardRecord&) = default;
    CardRecord& operator=(const CardRecord&) = default;
    // Moves the strings, leaving them empty in the source; the rest is copied.
    CardRecord(CardRecord&&) noexcept = default;
    CardRecord& operator=(CardRecord&&) noexcept = default;

    // The user's head position and view orientation (world coordinates).
    glm::vec3 m_user_position{0.0f};
    glm::quat m_user_rotation{1.0f, 0.0f, 0.0f, 0.0f};
    // The main project's placement.
    glm::vec3 m_scene_position{0.0f};
    glm::quat m_scene_rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 m_scene_scale{1.0f};
    // The attached project's placement.
    glm::vec3 m_position_2{0.0f};
    glm::quat m_rotation_2{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 m_scale_2{1.0f};
    std::string m_title;
    std::string m_description;
    // Library names of the main and the attached project.
    std::string m_projectName;
    std::string m_projectName_2;
    // Render settings: the JSON text the projects' render schemes serialise to.
    std::string m_shaderSettings;
    std::string m_shaderSettings_2;
    // The picture's file name where the card's maker recorded one.
    std::string m_imageFilename;
    // Base64 of the picture's image file and of a PNG thumbnail.
    std::string m_imageDataFull;
    std::string m_imageDataThumbnail;
    // The time-series frame shown; -1 for none.
    int32_t m_currentFrame = -1;
    // The user pose and the main placement are to be applied on restore.
    bool m_hasPose = false;
    // The card includes an attached project (the _2 members).
    bool m_has_2 = false;

    // {"title", "description", "pose", "scenePose", "satelliteData", "name",
    // "frame"}; "satelliteData" embeds m_shaderSettings as JSON, or holds its
    // text when it is not JSON (an empty text stays "").
    Json::Value ToJson() const;
    // Fills the record from such a document (printed to standard output
    // first); members the document does not give, or gives with the wrong
    // kind, keep their values. A "satelliteData" object or array is kept as
    // its compact JSON text. "sceneSpec" is read after "pose", into the same
    // user pose; m_hasPose says whether one of them gave a pose.
    void FromJson(Json::Value value);
    // Reads "position" and "rotation" of an object (or of the text of one)
    // into the user pose; true when one was there. Any other value changes
    // nothing and gives false.
    bool PoseFromJson(Json::Value value);
    // The same for the main placement's "position", "rotation" and "scale".
    void ScenePoseFromJson(Json::Value value);
};

// Both directions of the binary form. Reading: the fixed part with the
// serialisation's checks (a cut or lying field is reported, nothing is
// allocated for it, and the record keeps what was read), then one optional
// byte read plainly: missing or 0 ends the record.
void SerialiseFields(SB::SerialisationStream& stream, CardRecord& record);
