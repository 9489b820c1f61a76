/*
 * Keeps typed settings in memory and moves them between XML documents and tables looked up by a
 * hash of the name. Two static stores exist: variables, read from the user's settings file or from
 * the shipped defaults when there is none, and constants, read from the resources. A typed read
 * that misses goes back to the defaults once per name and type. Saving turns the variables into
 * one document and swaps it in by a rename. The file mutex is taken before the table mutex, and
 * table locks are not held during disk work. The C functions at the end forward to the same static
 * state.
 */
#include "foundation/ConfigManager.h"

#include "foundation/Assert.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/ParameterReader.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <pugixml.hpp>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <atomic>
#include <mutex>
#include <set>
#include <utility>

// Each value type has its own map, so one name may hold, say, an int and a float at the same time
// without either replacing the other.
struct VariableConfigurations::Maps {
    mutable std::mutex mutex; // guards every map below
    std::map<uint32_t, bool> bools;
    std::map<uint32_t, int> ints;
    std::map<uint32_t, float> floats;
    std::map<uint32_t, glm::vec2> vec2s;
    std::map<uint32_t, glm::vec3> vec3s;
    std::map<uint32_t, glm::vec4> vec4s;
    std::map<uint32_t, glm::quat> quats;
    std::map<uint32_t, glm::mat3> mat3s;
    std::map<uint32_t, glm::mat4> mat4s;
    std::map<uint32_t, std::string> strings;
    // One spelling per key, shared by all the value maps; ToXml needs it because a hash cannot be
    // turned back into a name.
    std::map<uint32_t, std::string> names;
};

namespace {

using Maps = VariableConfigurations::Maps;
// A pointer to one of the maps above. Passing it lets a single template serve every type, with T
// deduced from the map chosen.
template <typename T> using MapMember = std::map<uint32_t, T> Maps::*;

// The XML written here carries names and not keys, so the seed matters only in that storing and
// looking up must use the same one.
constexpr uint32_t KeySeed = 0x01234567u;

// On a miss `value` is left as the caller set it, which lets callers pass in their fallback
// beforehand.
template <typename T> bool GetValue(const Maps& maps, MapMember<T> member, const char* name, T& value)
{
    VXASSERT(name != nullptr, "GetVariable: no name given");
    if (!name)
        return false;
    uint32_t key = VariableConfigurations::GetKey(name);
    std::lock_guard<std::mutex> lock(maps.mutex);
    const std::map<uint32_t, T>& map = maps.*member;
    auto it = map.find(key);
    if (it == map.end())
        return false;
    // The copy is made under the lock; a string could otherwise be replaced by another thread
    // while it is being copied.
    value = it->second;
    return true;
}

// Loading names the key after the file's spelling; a plain set only names a
// key that has no name yet, so that a save can always write it back.
template <typename T>
void SetValue(Maps& maps, MapMember<T> member, const char* name, const T& value, bool fromFile)
{
    VXASSERT(name != nullptr, "SetVariable: no name given");
    if (!name)
        return;
    uint32_t key = VariableConfigurations::GetKey(name);
    // The value and its name go in under one lock, so a concurrent ToXml cannot meet a value whose
    // name is not recorded yet.
    std::lock_guard<std::mutex> lock(maps.mutex);
    (maps.*member)[key] = value;
    if (fromFile)
        maps.names[key] = name;
    else
        maps.names.emplace(key, name);
}

// Stores the value of one element when its name is a type; false for other
// element names.
bool LoadElement(Maps& maps, const pugi::xml_node& element)
{
    const char* type = element.name();
    // pugixml answers an absent attribute with an empty string and not with null, so the name
    // passes SetValue's null check.
    const char* name = element.attribute("name").value();
    SB::ParameterReader reader(element.attribute("value").value());
    // The element name selects the type and thereby the map. Each branch gives its value a defined
    // start (zero, empty or identity), hands it to the reader and stores whatever is there
    // afterwards.
    if (std::strcmp(type, "bool") == 0) {
        bool value = false;
        reader.GetBool(value);
        SetValue(maps, &Maps::bools, name, value, true);
    } else if (std::strcmp(type, "int") == 0) {
        int value = 0;
        reader.GetInt(value);
        SetValue(maps, &Maps::ints, name, value, true);
    } else if (std::strcmp(type, "float") == 0) {
        float value = 0.0f;
        reader.GetFloat(value);
        SetValue(maps, &Maps::floats, name, value, true);
    } else if (std::strcmp(type, "vec2") == 0) {
        glm::vec2 value(0.0f);
        reader.GetVec2(value);
        SetValue(maps, &Maps::vec2s, name, value, true);
    } else if (std::strcmp(type, "vec3") == 0) {
        glm::vec3 value(0.0f);
        reader.GetVec3(value);
        SetValue(maps, &Maps::vec3s, name, value, true);
    } else if (std::strcmp(type, "vec4") == 0) {
        glm::vec4 value(0.0f);
        reader.GetVec4(value);
        SetValue(maps, &Maps::vec4s, name, value, true);
    } else if (std::strcmp(type, "quat") == 0) {
        // glm's quaternion constructor takes w first, so this is the identity rotation.
        glm::quat value(1.0f, 0.0f, 0.0f, 0.0f);
        reader.GetQuat(value);
        SetValue(maps, &Maps::quats, name, value, true);
    } else if (std::strcmp(type, "mat3") == 0) {
        // A single scalar fills the diagonal, which makes this the identity matrix and not a
        // matrix full of ones.
        glm::mat3 value(1.0f);
        reader.GetMat3(value);
        SetValue(maps, &Maps::mat3s, name, value, true);
    } else if (std::strcmp(type, "mat4") == 0) {
        glm::mat4 value(1.0f);
        reader.GetMat4(value);
        SetValue(maps, &Maps::mat4s, name, value, true);
    } else if (std::strcmp(type, "string") == 0) {
        std::string value;
        reader.GetString(value);
        SetValue(maps, &Maps::strings, name, value, true);
    } else {
        return false;
    }
    return true;
}

// Parses the whole stream, from its start. False when the handle is not
// valid or the document has no `config` root; a document with a syntax
// error keeps the elements read before it.
bool ParseSettings(const SB::FileHandle& file, pugi::xml_document& document, pugi::xml_node& root)
{
    if (!file.Valid())
        return false;
    // The caller's read position is put back after the read, so parsing does not disturb other use
    // of the same handle.
    size_t position = file.Tell();
    std::string text(file.GetSize(), '\0');
    file.Seek(0);
    size_t read = 0;
    file.Read(text.data(), text.size(), &read);
    file.Seek(position);
    // Cuts the buffer to the bytes actually delivered; after a short read the rest would still be
    // the zero bytes it was created with.
    text.resize(read);
    // load_buffer works on its own copy of the text, so the document stays valid after `text` is
    // gone. The result is not checked because a partly parsed document is still used.
    document.load_buffer(text.data(), text.size());
    // `root` is only a handle into `document`; the caller must keep the document alive for as long
    // as it walks the nodes.
    root = document.child("config");
    return static_cast<bool>(root);
}

// One overload per stored type, so that AppendElements can be written once and leave the choice of
// conversion to overload resolution.
std::string ValueText(bool value) { return SB::ParameterReader::ToString(value); }
std::string ValueText(int value) { return SB::ParameterReader::ToString(value); }
std::string ValueText(float value) { return SB::ParameterReader::ToString(value); }
std::string ValueText(const glm::vec2& value) { return SB::ParameterReader::ToString(value); }
std::string ValueText(const glm::vec3& value) { return SB::ParameterReader::ToString(value); }
std::string ValueText(const glm::vec4& value) { return SB::ParameterReader::ToString(value); }
std::string ValueText(const glm::quat& value) { return SB::ParameterReader::ToString(value); }
std::string ValueText(const glm::mat3& value) { return SB::ParameterReader::ToString(value); }
std::string ValueText(const glm::mat4& value) { return SB::ParameterReader::ToString(value); }
// Strings are written as they are. The reference is to the argument, so it must not outlive the
// map entry it came from.
const std::string& ValueText(const std::string& value) { return value; }

// Adds one element per entry, in ascending order of the hashed key, so the saved order follows
// neither the loaded file nor the alphabet. The caller must hold the maps' mutex, since both maps
// are walked here.
template <typename T>
void AppendElements(pugi::xml_node& root, const char* type, const std::map<uint32_t, T>& map,
                    const std::map<uint32_t, std::string>& names)
{
    for (const auto& [key, value] : map) {
        pugi::xml_node element = root.append_child(type);
        auto name = names.find(key);
        // SetValue records a name along with every value it stores; the fallback keeps a key
        // without one from dereferencing the end iterator.
        element.append_attribute("name") = name != names.end() ? name->second.c_str() : "";
        // The temporary string lives until the end of the statement, and pugixml copies the text
        // into the document before that.
        element.append_attribute("value") = ValueText(value).c_str();
    }
}

// pugixml hands over its output in pieces, possibly many per document, so each call must append
// and not assign.
struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

} // namespace

VariableConfigurations::VariableConfigurations() : m_maps(std::make_unique<Maps>()) {}
// Defaulted here and not where the class is declared, because destroying the owned tables needs
// the complete definition of Maps.
VariableConfigurations::~VariableConfigurations() = default;

// Hashes the bytes up to the terminator, so names are case-sensitive. The name must not be null,
// as strlen would read through it; the callers in this file check first.
uint32_t VariableConfigurations::GetKey(const char* name)
{
    return XXH32(name, std::strlen(name), KeySeed);
}

// The getters differ only in the map they search. A name stored as an int is not found by the
// float getter: nothing is converted between types.
bool VariableConfigurations::GetBoolVariable(const char* name, bool& value) const { return GetValue(*m_maps, &Maps::bools, name, value); }
bool VariableConfigurations::GetIntVariable(const char* name, int& value) const { return GetValue(*m_maps, &Maps::ints, name, value); }
bool VariableConfigurations::GetFloatVariable(const char* name, float& value) const { return GetValue(*m_maps, &Maps::floats, name, value); }
bool VariableConfigurations::GetVec2Variable(const char* name, glm::vec2& value) const { return GetValue(*m_maps, &Maps::vec2s, name, value); }
bool VariableConfigurations::GetVec3Variable(const char* name, glm::vec3& value) const { return GetValue(*m_maps, &Maps::vec3s, name, value); }
bool VariableConfigurations::GetVec4Variable(const char* name, glm::vec4& value) const { return GetValue(*m_maps, &Maps::vec4s, name, value); }
bool VariableConfigurations::GetQuatVariable(const char* name, glm::quat& value) const { return GetValue(*m_maps, &Maps::quats, name, value); }
bool VariableConfigurations::GetMat3Variable(const char* name, glm::mat3& value) const { return GetValue(*m_maps, &Maps::mat3s, name, value); }
bool VariableConfigurations::GetMat4Variable(const char* name, glm::mat4& value) const { return GetValue(*m_maps, &Maps::mat4s, name, value); }
bool VariableConfigurations::GetStringVariable(const char* name, std::string& value) const { return GetValue(*m_maps, &Maps::strings, name, value); }

// The setters pass false for `fromFile`, so a spelling already recorded for the key is kept. They
// change memory only.
void VariableConfigurations::SetBoolVariable(const char* name, bool value) { SetValue(*m_maps, &Maps::bools, name, value, false); }
void VariableConfigurations::SetIntVariable(const char* name, int value) { SetValue(*m_maps, &Maps::ints, name, value, false); }
void VariableConfigurations::SetFloatVariable(const char* name, float value) { SetValue(*m_maps, &Maps::floats, name, value, false); }
void VariableConfigurations::SetVec2Variable(const char* name, const glm::vec2& value) { SetValue(*m_maps, &Maps::vec2s, name, value, false); }
void VariableConfigurations::SetVec3Variable(const char* name, const glm::vec3& value) { SetValue(*m_maps, &Maps::vec3s, name, value, false); }
void VariableConfigurations::SetVec4Variable(const char* name, const glm::vec4& value) { SetValue(*m_maps, &Maps::vec4s, name, value, false); }
void VariableConfigurations::SetQuatVariable(const char* name, const glm::quat& value) { SetValue(*m_maps, &Maps::quats, name, value, false); }
void VariableConfigurations::SetMat3Variable(const char* name, const glm::mat3& value) { SetValue(*m_maps, &Maps::mat3s, name, value, false); }
void VariableConfigurations::SetMat4Variable(const char* name, const glm::mat4& value) { SetValue(*m_maps, &Maps::mat4s, name, value, false); }
void VariableConfigurations::SetStringVariable(const char* name, const std::string& value) { SetValue(*m_maps, &Maps::strings, name, value, false); }

// Merges the file into the tables: entries the file does not mention keep their values, and when a
// name occurs twice with the same type the later element wins. An unreadable file changes nothing.
void VariableConfigurations::Load(const SB::FileHandle& file)
{
    pugi::xml_document document;
    pugi::xml_node root;
    if (!ParseSettings(file, document, root))
        return;
    // Comments and other non-element nodes are skipped, and the result of LoadElement is ignored,
    // so an unknown type does not stop the elements after it.
    for (pugi::xml_node element = root.first_child(); element; element = element.next_sibling())
        if (element.type() == pugi::node_element)
            LoadElement(*m_maps, element);
}

// Takes the first element with this name and looks no further, even if its type is unknown and the
// answer is therefore false. The value lands in the map of the type the file gives, which need not
// be the type a caller is about to ask for.
bool VariableConfigurations::LoadVariable(const SB::FileHandle& file, const char* name)
{
    VXASSERT(name != nullptr, "LoadVariable: no name given");
    pugi::xml_document document;
    pugi::xml_node root;
    if (!name || !ParseSettings(file, document, root))
        return false;
    for (pugi::xml_node element = root.first_child(); element; element = element.next_sibling())
        if (element.type() == pugi::node_element && std::strcmp(element.attribute("name").value(), name) == 0)
            return LoadElement(*m_maps, element);
    return false;
}

// Groups the elements by type in the fixed order below. All maps are copied under one lock, so the
// result is a consistent snapshot of the settings.
std::string VariableConfigurations::ToXml() const
{
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("config");
    {
        std::lock_guard<std::mutex> lock(m_maps->mutex);
        const Maps& maps = *m_maps;
        AppendElements(root, "bool", maps.bools, maps.names);
        AppendElements(root, "int", maps.ints, maps.names);
        AppendElements(root, "float", maps.floats, maps.names);
        AppendElements(root, "vec2", maps.vec2s, maps.names);
        AppendElements(root, "vec3", maps.vec3s, maps.names);
        AppendElements(root, "vec4", maps.vec4s, maps.names);
        AppendElements(root, "quat", maps.quats, maps.names);
        AppendElements(root, "mat3", maps.mat3s, maps.names);
        AppendElements(root, "mat4", maps.mat4s, maps.names);
        AppendElements(root, "string", maps.strings, maps.names);
    }
    // The document now holds its own copies, so the text is produced after the lock is released
    // and other threads can go on reading settings.
    StringWriter writer;
    document.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
    return writer.text;
}

bool VariableConfigurations::Save(SB::FileHandle& file) const
{
    if (!file.Valid())
        return false;
    // Writes directly through the caller's handle; the replacement by rename belongs to
    // WriteConfigLocked, which does not use this method.
    return file.WriteString(ToXml());
}

// ---------------------------------------------------------------------------

VariableConfigurations ConfigManager::m_variables;
// LoadConfig fills this store from the resources, and the code here never writes it back to disk.
VariableConfigurations ConfigManager::m_constants;

namespace {

constexpr const char* ConfigFile = "config.xml";
// Created in the same folder as "config.xml": a rename replaces its target in one step only within
// one file system.
constexpr const char* TemporaryFile = "config.tmp";
constexpr const char* DefaultsFile = "DefaultVarConfig.xml";
constexpr const char* ConstantsFile = "ConstantsConfig.xml";

// Serialises LoadConfig, SaveConfig, ResetConfig and ResetVariable, so that
// "config.tmp" has one writer at a time.
std::mutex g_fileMutex;

// Names (per type) whose restore from the defaults found nothing: asking
// again answers the zero value without touching the disk, because settings
// are read every frame.
enum class ValueType { Bool, Int, Float, Vec2, Vec3, String };
std::mutex g_unrestorableMutex;
// The type is part of the entry because a name can be missing as one type and present as another;
// a failed float read must not block an int read.
std::set<std::pair<ValueType, uint32_t>> g_unrestorable; // guarded by g_unrestorableMutex

// Called when the settings are loaded or reset as a whole, so that names given up on earlier get
// another attempt at the defaults.
void ForgetUnrestorable()
{
    std::lock_guard<std::mutex> lock(g_unrestorableMutex);
    g_unrestorable.clear();
}

// Pushes a closed file's bytes to the disk and checks that all of them are
// there: a full disk may only show when the stream is closed.
bool SyncAndCheckSize(const SB::Path& path, size_t expectedSize)
{
    // The stream that wrote the file is closed by now, so it is opened afresh; fsync acts on the
    // file, whichever descriptor the bytes came through.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    // Evaluated left to right, stopping at the first failure. If 4000 bytes of a 4096-byte
    // document arrived, the last comparison makes the result false.
    bool ok = ::fsync(fd) == 0 && ::fstat(fd, &status) == 0 && static_cast<size_t>(status.st_size) == expectedSize;
    ::close(fd);
    return ok;
}

// A rename is a change to the folder, so the folder needs its own fsync for the new name to
// survive a power loss. Failure is not reported, as the new file is already in place.
void SyncConfigFolder(const SB::Path& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Another process may save its settings at the same moment (a second
// window, the command line, the tests run side by side): the writers take
// turns through an exclusive lock on the settings folder, so that none
// truncates or renames a "config.tmp" another is still writing. Released
// when it goes out of scope; without a folder to lock it is a no-op.
class SettingsFolderLock {
public:
    // Each object opens the folder separately and flock ties the lock to that open, so it excludes
    // threads as well as processes. Nesting two for the same folder in one thread would wait
    // forever.
    explicit SettingsFolderLock(const SB::Path& folder)
    {
        std::error_code ec;
        // A first start may have no settings folder yet. The error-code form does not throw; if
        // creation fails, the open below fails too.
        std::filesystem::create_directories(folder, ec);
        m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Blocks until the current holder lets go. A signal can interrupt the wait, which is then
        // started again; other errors end the loop.
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~SettingsFolderLock()
    {
        // Closing the descriptor drops the lock. O_CLOEXEC keeps a program launched meanwhile from
        // inheriting the descriptor and holding the lock on.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time, by when the number might belong to
    // another file.
    SettingsFolderLock(const SettingsFolderLock&) = delete;
    SettingsFolderLock& operator=(const SettingsFolderLock&) = delete;

private:
    int m_fd = -1;
};

// The mode a new "config.xml" gets: it may hold the services' tokens, so
// only its owner reads it.
constexpr mode_t kNewConfigMode = 0600;

// The permission bits "config.xml" has (kNewConfigMode when there is none):
// a rewrite keeps what its owner chose.
mode_t ConfigFileMode(const SB::Path& folder)
{
    struct stat status {};
    const SB::Path path = folder / ConfigFile;
    // The mask strips the file-type bits: a regular file with st_mode 0100644 yields 0644.
    // Anything but a regular file gets the default mode.
    if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        return status.st_mode & 07777;
    return kNewConfigMode;
}

// The one way "config.xml" is written: the whole document goes to
// "config.tmp", which then replaces "config.xml" in one rename. The old
// file stays whole until the new one is complete on disk, so a crash or a
// full disk at any moment leaves either the old or the new settings. The
// temporary file takes the mode of the old one (0600 for a first one)
// before a byte is written to it. Requires g_fileMutex.
bool WriteConfigLocked()
{
    // Taken before waiting for the folder, and kept, because its size is what the finished file is
    // checked against. A variable set after this point goes into the next save.
    const std::string document = ConfigManager::m_variables.ToXml();
    SB::Path temporaryPath;
    // Held to the end of the function, so it covers the rename and the folder sync and not just
    // the writing.
    const SettingsFolderLock turn(SB::FileSystem::GetLocationFolder(SB::Location::LocalAppData));
    try {
        SB::FileHandle file =
            SB::FileSystem::OpenFile(TemporaryFile, SB::IFile::FILE_WRITE, SB::Location::LocalAppData);
        temporaryPath = file.GetPath();
        if (!file.Valid()) {
            Print(LOG_ERROR, "Cannot create %s; the settings were not saved", temporaryPath.c_str());
            return false;
        }
        // The mode is set explicitly since the one given at creation depends on the process's
        // umask.
        if (::chmod(temporaryPath.c_str(), ConfigFileMode(temporaryPath.parent_path())) != 0) {
            Print(LOG_ERROR, "Cannot set the mode of %s (%s); the settings were not saved", temporaryPath.c_str(),
                  std::strerror(errno));
            // Closes the stream before the file is removed.
            file = SB::FileHandle();
            std::error_code ec;
            std::filesystem::remove(temporaryPath, ec);
            return false;
        }
        bool written = file.WriteString(document);
        file.Flush();
        file = SB::FileHandle(); // closes the stream
        // The check has to follow the close, when the stream has handed over its last bytes. The
        // old "config.xml" has not been touched yet, so giving up here only discards the temporary
        // file.
        if (!written || !SyncAndCheckSize(temporaryPath, document.size())) {
            Print(LOG_ERROR, "Cannot write %s; the settings were not saved", temporaryPath.c_str());
            std::error_code ec;
            std::filesystem::remove(temporaryPath, ec);
            return false;
        }
    } catch (const std::filesystem::filesystem_error& error) {
        Print(LOG_ERROR, "Cannot save the settings: %s", error.what());
        return false;
    }
    // The point at which the new settings take effect; each return above leaves the previous file
    // in place.
    if (!SB::FileSystem::Rename(TemporaryFile, ConfigFile, SB::Location::LocalAppData)) {
        Print(LOG_ERROR, "Cannot replace %s with %s; the settings were not saved", ConfigFile,
              temporaryPath.c_str());
        return false;
    }
    SyncConfigFolder(temporaryPath.parent_path());
    return true;
}

// Requires g_fileMutex. The defaults are laid over the current variables, so a variable they do
// not list keeps its value and is written out again.
void ResetConfigLocked()
{
    ConfigManager::m_variables.Load(
        SB::FileSystem::OpenFile(DefaultsFile, SB::IFile::FILE_READ, SB::Location::Resources));
    ForgetUnrestorable();
    WriteConfigLocked();
}

// Looks the value up, restores it from the defaults on a miss, looks again, and finally remembers
// the failure. `type`, `get` and `zero` must describe the same type, as `type` is what the failure
// is filed under.
template <typename T>
T GetOrRestore(const char* name, ValueType type, bool (VariableConfigurations::*get)(const char*, T&) const,
               const T& zero)
{
    T value = zero;
    // The store is asked before the list of failures, so a value set later is found even if its
    // name was once given up on.
    if ((ConfigManager::m_variables.*get)(name, value))
        return value;
    // Must precede GetKey, which cannot take null.
    if (!name)
        return zero;
    const std::pair<ValueType, uint32_t> id{type, VariableConfigurations::GetKey(name)};
    {
        // The inner scope releases this lock before the restore, so reads of other missing names
        // do not wait for the disk.
        std::lock_guard<std::mutex> lock(g_unrestorableMutex);
        if (g_unrestorable.count(id))
            return zero;
    }
    Print(LOG_WARNING, "Trying to get a variable \"%s\" that does not exist!!! Trying to reset it", name);
    VXLOG_LOCATION();
    // Locks g_fileMutex, which is not recursive: code that holds it must not call the typed
    // getters. It also rewrites "config.xml", so a first miss costs disk work.
    ConfigManager::ResetVariable(name);
    // May still miss: if the defaults list the name as an int and a float was asked for, the value
    // went into the int map, and the float request is recorded as a failure.
    if ((ConfigManager::m_variables.*get)(name, value))
        return value;
    Print(LOG_WARNING, "Reset of settings didn't help. Stopping");
    VXLOG_LOCATION();
    std::lock_guard<std::mutex> lock(g_unrestorableMutex);
    g_unrestorable.insert(id);
    return zero;
}

} // namespace

// Call before reading settings. Without a settings file the defaults are loaded and at once
// written as the first "config.xml".
void ConfigManager::LoadConfig()
{
    std::lock_guard<std::mutex> lock(g_fileMutex);
    ForgetUnrestorable();
    if (SB::FileSystem::IsFile(ConfigFile, SB::Location::LocalAppData))
        m_variables.Load(SB::FileSystem::OpenFile(ConfigFile, SB::IFile::FILE_READ, SB::Location::LocalAppData));
    else
        ResetConfigLocked();
    // Runs in both cases, because constants come from the resources whether or not the user has a
    // settings file.
    m_constants.Load(SB::FileSystem::OpenFile(ConstantsFile, SB::IFile::FILE_READ, SB::Location::Resources));
}

namespace {
// Atomic because GetSaveCount reads it without taking g_fileMutex.
std::atomic<int> g_saveCount{0};
} // namespace

void ConfigManager::SaveConfig()
{
    std::lock_guard<std::mutex> lock(g_fileMutex);
    WriteConfigLocked();
    // Counts completed calls whatever the write returned; the writes made by resets are not
    // included.
    ++g_saveCount;
}

int ConfigManager::GetSaveCount()
{
    return g_saveCount.load();
}

void ConfigManager::ResetConfig()
{
    std::lock_guard<std::mutex> lock(g_fileMutex);
    ResetConfigLocked();
}

// A name the defaults do not list keeps its current value.
void ConfigManager::ResetVariable(const char* name)
{
    VXASSERT(name != nullptr, "ResetVariable: no name given");
    if (!name)
        return;
    std::lock_guard<std::mutex> lock(g_fileMutex);
    m_variables.LoadVariable(SB::FileSystem::OpenFile(DefaultsFile, SB::IFile::FILE_READ, SB::Location::Resources),
                             name);
    // Writes the whole store, so changes to other variables that were set but not yet saved reach
    // the disk as well.
    WriteConfigLocked();
}

// False can mean a stored false or a name found nowhere; the same holds for the zero or empty
// answers of the getters below.
bool ConfigManager::GetBoolVariable(const char* name)
{
    return GetOrRestore(name, ValueType::Bool, &VariableConfigurations::GetBoolVariable, false);
}

int ConfigManager::GetIntVariable(const char* name)
{
    return GetOrRestore(name, ValueType::Int, &VariableConfigurations::GetIntVariable, 0);
}

float ConfigManager::GetFloatVariable(const char* name)
{
    return GetOrRestore(name, ValueType::Float, &VariableConfigurations::GetFloatVariable, 0.0f);
}

glm::vec2 ConfigManager::GetVec2Variable(const char* name)
{
    return GetOrRestore(name, ValueType::Vec2, &VariableConfigurations::GetVec2Variable, glm::vec2(0.0f));
}

glm::vec3 ConfigManager::GetVec3Variable(const char* name)
{
    return GetOrRestore(name, ValueType::Vec3, &VariableConfigurations::GetVec3Variable, glm::vec3(0.0f));
}

std::string ConfigManager::GetStringVariable(const char* name)
{
    return GetOrRestore(name, ValueType::String, &VariableConfigurations::GetStringVariable, std::string());
}

// These change memory only; the new value reaches the disk with the next SaveConfig or reset.
void ConfigManager::SetBoolVariable(const char* name, bool value) { m_variables.SetBoolVariable(name, value); }
void ConfigManager::SetIntVariable(const char* name, int value) { m_variables.SetIntVariable(name, value); }
void ConfigManager::SetFloatVariable(const char* name, float value) { m_variables.SetFloatVariable(name, value); }
void ConfigManager::SetVec2Variable(const char* name, const glm::vec2& value) { m_variables.SetVec2Variable(name, value); }
void ConfigManager::SetVec3Variable(const char* name, const glm::vec3& value) { m_variables.SetVec3Variable(name, value); }
void ConfigManager::SetStringVariable(const char* name, const std::string& value) { m_variables.SetStringVariable(name, value); }

// ---------------------------------------------------------------------------

extern "C" {

// The settings are static, so the functions below take no manager. An object made here must be
// released through ConfigManager_Destroy.
ConfigManager* ConfigManager_Create() { return new ConfigManager(); }
void ConfigManager_Destroy(ConfigManager* manager) { delete manager; }
void ConfigManager_LoadConfig() { ConfigManager::LoadConfig(); }
void ConfigManager_SaveConfig() { ConfigManager::SaveConfig(); }
void ConfigManager_ResetConfig() { ConfigManager::ResetConfig(); }
void ConfigManager_ResetVariable(const char* name) { ConfigManager::ResetVariable(name); }
float ConfigManager_GetFloatVariable(const char* name) { return ConfigManager::GetFloatVariable(name); }
int ConfigManager_GetIntVariable(const char* name) { return ConfigManager::GetIntVariable(name); }

// Returns the full length without the terminator, even if less was copied. With 10 characters and
// a buffer of 8, 7 are copied plus the terminator and 10 is returned; a null buffer just asks for
// the length.
int ConfigManager_GetStringVariable(const char* name, char* buffer, int bufferSize)
{
    std::string value = ConfigManager::GetStringVariable(name);
    if (buffer && bufferSize > 0) {
        // The test for a positive size above keeps the subtraction from wrapping around to a huge
        // count.
        size_t count = std::min(value.size(), static_cast<size_t>(bufferSize) - 1);
        std::memcpy(buffer, value.data(), count);
        buffer[count] = '\0';
    }
    return static_cast<int>(value.size());
}

// Unlike the C++ setter, the C setters save at once, so each call rewrites the whole file.
void ConfigManager_SetFloatVariable(const char* name, float value)
{
    ConfigManager::SetFloatVariable(name, value);
    ConfigManager::SaveConfig();
}

void ConfigManager_SetIntVariable(const char* name, int value)
{
    ConfigManager::SetIntVariable(name, value);
    ConfigManager::SaveConfig();
}

void ConfigManager_SetStringVariable(const char* name, const char* value)
{
    // A std::string cannot be built from a null pointer, so null is stored as an empty string.
    ConfigManager::SetStringVariable(name, value ? value : "");
    ConfigManager::SaveConfig();
}

} // extern "C"
