// The user's settings: typed values (bool, int, float, vectors, strings)
// looked up by name, kept in "config.xml" in the local application-data
// folder, with defaults from the resource "DefaultVarConfig.xml" and a second
// store of constants from the resource "ConstantsConfig.xml".
//
// VariableConfigurations is one store: ten maps, one per value type, keyed by
// the XXH32 of the name, plus the names themselves for writing the store
// back. One name may hold a value of each type; every typed operation sees
// only its own type. Nothing is ever removed. Every typed get and set, every
// load and every save takes the store's own lock for the map work, so a store
// may be used from any thread.
//
// ConfigManager owns the two process-wide stores. Its typed sets change
// memory only; the caller saves afterwards with SaveConfig (the host
// interface's sets save by themselves). A get of a missing name restores that
// name from the defaults once and then answers from memory. Loads, saves and
// resets are serialised by one file lock, and every write of "config.xml"
// replaces the file atomically, so a crash at any moment leaves either the old
// or the new settings on disk.
#pragma once

#include <glm/fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace SB {
class FileHandle;
}

class VariableConfigurations {
public:
    VariableConfigurations();
    ~VariableConfigurations();

    VariableConfigurations(const VariableConfigurations&) = delete;
    VariableConfigurations& operator=(const VariableConfigurations&) = delete;

    // XXH32 of the name's bytes with the seed 0x01234567.
    static uint32_t GetKey(const char* name);

    // Typed gets: false, with `value` untouched, when the type's map has no
    // entry for the name.
    bool GetBoolVariable(const char* name, bool& value) const;
    bool GetIntVariable(const char* name, int& value) const;
    bool GetFloatVariable(const char* name, float& value) const;
    bool GetVec2Variable(const char* name, glm::vec2& value) const;
    bool GetVec3Variable(const char* name, glm::vec3& value) const;
    bool GetVec4Variable(const char* name, glm::vec4& value) const;
    bool GetQuatVariable(const char* name, glm::quat& value) const;
    bool GetMat3Variable(const char* name, glm::mat3& value) const;
    bool GetMat4Variable(const char* name, glm::mat4& value) const;
    bool GetStringVariable(const char* name, std::string& value) const;

    // Typed sets insert or overwrite; the name is remembered for saving.
    void SetBoolVariable(const char* name, bool value);
    void SetIntVariable(const char* name, int value);
    void SetFloatVariable(const char* name, float value);
    void SetVec2Variable(const char* name, const glm::vec2& value);
    void SetVec3Variable(const char* name, const glm::vec3& value);
    void SetVec4Variable(const char* name, const glm::vec4& value);
    void SetQuatVariable(const char* name, const glm::quat& value);
    void SetMat3Variable(const char* name, const glm::mat3& value);
    void SetMat4Variable(const char* name, const glm::mat4& value);
    void SetStringVariable(const char* name, const std::string& value);

    // Loads every value of a settings file, the whole stream from its start.
    // An invalid handle, a text that is not XML or a document without a
    // `config` root loads nothing, silently; a document that breaks off loads
    // the elements before the break. A later value of one type and name wins.
    void Load(const SB::FileHandle& file);
    // Loads the first element whose "name" is `name`, whatever its type, and
    // stops there. True when a value was stored.
    bool LoadVariable(const SB::FileHandle& file, const char* name);
    // Writes the whole store as a settings document: types in the order bool,
    // int, float, vec2, vec3, vec4, quat, mat3, mat4, string, each by
    // ascending key. True when every byte was written.
    bool Save(SB::FileHandle& file) const;
    // The document that Save writes.
    std::string ToXml() const;

    // The maps and their lock; defined where they are used, opaque here.
    struct Maps;

private:
    std::unique_ptr<Maps> m_maps;
};

class ConfigManager {
public:
    static VariableConfigurations m_variables; // the user's settings
    static VariableConfigurations m_constants; // read by nothing; kept for the host

    // Loads "config.xml" from the local application data, or, when there is
    // none, every default (which then becomes the new "config.xml"); then the
    // constants. May be called again.
    static void LoadConfig();
    // Writes the user's settings to "config.xml" through "config.tmp". When
    // the new file cannot be written completely, the old one stays and the
    // failure is logged.
    static void SaveConfig();
    // How many times SaveConfig has run in this process; the menus promise
    // one save per completed change, and this is how that is checked.
    static int GetSaveCount();
    // Loads all defaults over the current values and saves.
    static void ResetConfig();
    // Loads the default of one name (the first element of that name in the
    // defaults, whatever its type) and saves.
    static void ResetVariable(const char* name);

    // A missing name is restored from the defaults with two warnings in the
    // log, once per name and type until the next LoadConfig or ResetConfig;
    // when the defaults lack it too the zero value of the type is returned.
    static bool GetBoolVariable(const char* name);
    static int GetIntVariable(const char* name);
    static float GetFloatVariable(const char* name);
    static glm::vec2 GetVec2Variable(const char* name);
    static glm::vec3 GetVec3Variable(const char* name);
    static std::string GetStringVariable(const char* name);

    // Memory only: call SaveConfig afterwards to keep the change.
    static void SetBoolVariable(const char* name, bool value);
    static void SetIntVariable(const char* name, int value);
    static void SetFloatVariable(const char* name, float value);
    static void SetVec2Variable(const char* name, const glm::vec2& value);
    static void SetVec3Variable(const char* name, const glm::vec3& value);
    static void SetStringVariable(const char* name, const std::string& value);
};

// The host application's flat interface. Its sets store the value and save.
extern "C" {
ConfigManager* ConfigManager_Create();
void ConfigManager_Destroy(ConfigManager* manager);
void ConfigManager_LoadConfig();
void ConfigManager_SaveConfig();
void ConfigManager_ResetConfig();
void ConfigManager_ResetVariable(const char* name);
float ConfigManager_GetFloatVariable(const char* name);
int ConfigManager_GetIntVariable(const char* name);
// Copies the value, cut to bufferSize - 1 bytes and NUL-terminated, into
// `buffer` (when bufferSize > 0) and returns the value's full length.
int ConfigManager_GetStringVariable(const char* name, char* buffer, int bufferSize);
void ConfigManager_SetFloatVariable(const char* name, float value);
void ConfigManager_SetIntVariable(const char* name, int value);
void ConfigManager_SetStringVariable(const char* name, const char* value);
}
