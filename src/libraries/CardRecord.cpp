/*
 * Converts a card between its fields and two outside forms: a JSON document and a binary record.
 * FromJson changes only the fields it finds usable values for, apart from the pose flag, which it
 * sets anew on each call, so a partial document can be laid over an existing card. The JSON form
 * carries neither the pictures nor the attached project; the binary form carries the pictures, and
 * the attached project when the card has a pose. SerialiseFields runs one field list for reading
 * and writing, so the order of its calls is the storage format.
 */
#include "libraries/CardRecord.h"

#include "libraries/LibraryPaths.h"

#include "foundation/Log.h"

#include <json/writer.h>

#include <iostream>

namespace {

// Passes the components one by one in a fixed order, so the same call reads or writes depending on
// the stream's direction.
void TransferVec3(SB::SerialisationStream& stream, glm::vec3& v)
{
    SB::TransferField(stream, v.x);
    SB::TransferField(stream, v.y);
    SB::TransferField(stream, v.z);
}

// x, y, z, w: w is the real part.
void TransferQuat(SB::SerialisationStream& stream, glm::quat& q)
{
    SB::TransferField(stream, q.x);
    SB::TransferField(stream, q.y);
    SB::TransferField(stream, q.z);
    SB::TransferField(stream, q.w);
}

Json::Value VecToJson(const glm::vec3& v)
{
    Json::Value out(Json::objectValue);
    out["X"] = static_cast<double>(v.x);
    out["Y"] = static_cast<double>(v.y);
    out["Z"] = static_cast<double>(v.z);
    return out;
}

Json::Value QuatToJson(const glm::quat& q)
{
    Json::Value out = VecToJson(glm::vec3(q.x, q.y, q.z));
    out["W"] = static_cast<double>(q.w);
    return out;
}

// A component: numbers and booleans convert, a missing one reads 0; a text
// or a container is no number and reads 0 too.
float Component(const Json::Value& parent, const char* key)
{
    // The const lookup yields a null value for an absent key and inserts nothing; null is neither
    // numeric nor boolean, so it falls through to 0.
    const Json::Value& v = parent[key];
    return v.isNumeric() || v.isBool() ? v.asFloat() : 0.0f;
}

glm::vec3 VecFromJson(const Json::Value& v)
{
    if (!v.isObject())
        return glm::vec3(0.0f);
    return glm::vec3(Component(v, "X"), Component(v, "Y"), Component(v, "Z"));
}

glm::quat QuatFromJson(const Json::Value& v)
{
    // A value that is no object gives four zeros, not the identity rotation, whose w would be 1.
    if (!v.isObject())
        return glm::quat(0.0f, 0.0f, 0.0f, 0.0f);
    // The constructor takes w first, unlike the x, y, z, w order of the binary form.
    return glm::quat(Component(v, "W"), Component(v, "X"), Component(v, "Y"), Component(v, "Z"));
}

// Treats an explicit null like an absent key, so a null member leaves the card's field untouched.
bool Given(const Json::Value& object, const char* key)
{
    return object.isMember(key) && !object[key].isNull();
}

// An object, or the text of one; false (logged) for anything else.
bool AsPoseObject(Json::Value& value, const char* what)
{
    if (value.isString()) {
        // Parsed into a separate value, so a text that fails to parse leaves the argument
        // unchanged.
        Json::Value parsed;
        std::string errors;
        if (!Libraries::ParseDocument(value.asString(), parsed, errors) || !parsed.isObject()) {
            Print(LOG_WARNING, "CardRecord::%s: the text is no JSON object; the pose is left as it was", what);
            return false;
        }
        value = std::move(parsed);
    }
    if (!value.isObject()) {
        Print(LOG_WARNING, "CardRecord::%s: the value is no JSON object; the pose is left as it was", what);
        return false;
    }
    return true;
}

} // namespace

Json::Value CardRecord::ToJson() const
{
    Json::Value out(Json::objectValue);
    out["title"] = m_title;
    out["description"] = m_description;
    Json::Value& pose = out["pose"];
    pose["position"] = VecToJson(m_user_position);
    pose["rotation"] = QuatToJson(m_user_rotation);
    Json::Value& scenePose = out["scenePose"];
    scenePose["position"] = VecToJson(m_scene_position);
    scenePose["rotation"] = QuatToJson(m_scene_rotation);
    scenePose["scale"] = VecToJson(m_scene_scale);
    // Settings that are no JSON document travel as their text.
    Json::Value settings;
    std::string errors;
    // Settings that parse are nested as real JSON instead of a quoted text; FromJson turns either
    // form back into text.
    out["satelliteData"] =
        Libraries::ParseDocument(m_shaderSettings, settings, errors) ? settings : Json::Value(m_shaderSettings);
    out["name"] = m_projectName;
    out["frame"] = m_currentFrame;
    return out;
}

void CardRecord::FromJson(Json::Value value)
{
    std::cout << value << std::endl;
    if (!value.isObject()) {
        // The other fields keep their values; only the pose flag is cleared.
        m_hasPose = false;
        return;
    }
    for (const auto& [key, member] : {std::pair<const char*, std::string*>{"title", &m_title},
                                      {"description", &m_description},
                                      {"name", &m_projectName}}) {
        if (value[key].isString())
            *member = value[key].asString();
    }
    bool hasPose = false;
    if (Given(value, "pose"))
        hasPose = PoseFromJson(value["pose"]);
    // Read after "pose", so where both give a position or rotation, the one from "sceneSpec"
    // stays.
    if (Given(value, "sceneSpec"))
        hasPose = PoseFromJson(value["sceneSpec"]);
    if (Given(value, "scenePose"))
        ScenePoseFromJson(value["scenePose"]);
    if (Given(value, "satelliteData")) {
        const Json::Value& settings = value["satelliteData"];
        if (settings.isObject() || settings.isArray()) {
            Json::StreamWriterBuilder compact;
            // An empty indentation makes the writer put the whole document on one line, so the
            // settings text may come back with other spacing than it had.
            compact["indentation"] = "";
            m_shaderSettings = Json::writeString(compact, settings);
        } else {
            m_shaderSettings = settings.asString();
        }
    }
    if (Given(value, "frame")) {
        const Json::Value& frame = value["frame"];
        // Tested first because asInt throws on a value it cannot convert. A fraction in range is
        // cut, so 12.7 gives frame 12, while the text "12" is refused.
        if (frame.isConvertibleTo(Json::intValue))
            m_currentFrame = frame.asInt();
        else
            Print(LOG_WARNING, "CardRecord::FromJson: \"frame\" is no 32-bit integer; the frame is left as it was");
    }
    m_hasPose = hasPose;
}

// Returns true when a position or a rotation was present, even if its components fell back to 0.
// Taking the value by copy lets a pose given as text be replaced by its parsed object without
// altering the caller's document.
bool CardRecord::PoseFromJson(Json::Value value)
{
    if (!AsPoseObject(value, "PoseFromJson"))
        return false;
    bool applied = false;
    if (Given(value, "position")) {
        m_user_position = VecFromJson(value["position"]);
        applied = true;
    }
    if (Given(value, "rotation")) {
        m_user_rotation = QuatFromJson(value["rotation"]);
        applied = true;
    }
    return applied;
}

// Unlike PoseFromJson it reports nothing, so a scene pose alone does not make the card count as
// having a pose.
void CardRecord::ScenePoseFromJson(Json::Value value)
{
    if (!AsPoseObject(value, "ScenePoseFromJson"))
        return;
    if (Given(value, "position"))
        m_scene_position = VecFromJson(value["position"]);
    if (Given(value, "rotation"))
        m_scene_rotation = QuatFromJson(value["rotation"]);
    if (Given(value, "scale"))
        m_scene_scale = VecFromJson(value["scale"]);
}

// Moving, inserting or removing a field here shifts everything after it and makes cards already
// stored unreadable.
void SerialiseFields(SB::SerialisationStream& stream, CardRecord& record)
{
    TransferVec3(stream, record.m_user_position);
    TransferQuat(stream, record.m_user_rotation);
    TransferVec3(stream, record.m_scene_position);
    TransferQuat(stream, record.m_scene_rotation);
    TransferVec3(stream, record.m_scene_scale);
    SB::TransferField(stream, record.m_title);
    SB::TransferField(stream, record.m_description);
    SB::TransferField(stream, record.m_projectName);
    SB::TransferField(stream, record.m_shaderSettings);
    SB::TransferField(stream, record.m_imageFilename);
    SB::TransferField(stream, record.m_imageDataFull);
    SB::TransferField(stream, record.m_imageDataThumbnail);
    SB::TransferField(stream, record.m_currentFrame);
    SB::TransferField(stream, record.m_hasPose);
    if (stream.IsWriting()) {
        // A card without a pose is stored without its attached project.
        if (!record.m_hasPose)
            return;
        SB::TransferField(stream, record.m_has_2);
    } else {
        // The attached block is optional: a record may end before its flag.
        char flag = 0;
        size_t count = 0;
        // Read directly to get the byte count: at the end of the data the count is 0, and the card
        // simply has no attached project.
        stream.GetFile().Read(&flag, 1, &count);
        record.m_has_2 = count == 1 && flag != 0;
        if (!record.m_has_2)
            return;
    }
    TransferVec3(stream, record.m_position_2);
    TransferQuat(stream, record.m_rotation_2);
    TransferVec3(stream, record.m_scale_2);
    SB::TransferField(stream, record.m_shaderSettings_2);
    SB::TransferField(stream, record.m_projectName_2);
}
