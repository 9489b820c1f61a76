// OlympusLibrary: our own binding of the Olympus image data access library
// (a closed library that is not shipped with the system). The calls the
// Olympus reader needs are declared here as a table, filled at run time by
// loading the vendor's shared library with dlopen. When the library is not
// installed there is no table, and the reader reports that OIR and VSI files
// cannot be read here instead of failing to link or crashing.
//
// The library is looked up once per process: the path in the environment
// variable LUMIVOX_OLYMPUS_LIBRARY when it is set (and nothing else then),
// else "libidaldll.so" and "libIdaldll.so" on the loader's search path. Tests
// install a table of their own with SetFunctionsForTesting.
//
// Conventions of the library: every handle is an opaque 64-bit value (0 is
// none); names, keys and texts are 0-terminated UTF-16; a result of 0 is
// success.
//
// Ownership: a loaded library stays loaded for the life of the process; an
// installed test table must outlive every reader made while it is installed.
//
// Thread safety: GetFunctions and UnavailableReason may be called from any
// thread. SetFunctionsForTesting must not race with readers being made.
#pragma once

#include <cstdint>
#include <string>

namespace OlympusSdk {

using Handle = uint64_t;
using Result = int32_t;
constexpr Result Ok = 0;

// Axis codes of an axis position.
enum AxisCode : int32_t { AxisTime = 0, AxisZ = 1, AxisLambda = 2 };

struct AxisPosition {
    int32_t axis = 0;
    int32_t unused = 0;
    int64_t index = 0;
};
static_assert(sizeof(AxisPosition) == 16, "axis positions are 16-byte records");

struct Rect {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
};
static_assert(sizeof(Rect) == 32, "rectangles are 32-byte records");

// One value of a property: a type word and 8 value bytes holding an integer,
// a real, a pointer to a UTF-16 text (owned by the property) or two int32.
struct PropertyValue {
    int32_t type = 0;
    int32_t unused = 0;
    union {
        int64_t integer;
        double real;
        const char16_t* text;
        int32_t pair[2];
        uint8_t bytes[8];
    } value{};
};
static_assert(sizeof(PropertyValue) == 16, "property values are 16-byte records");

// A key-value parameter of GetAreaProperty (e.g. "channelId" = an id).
struct PropertyParameter {
    const char16_t* key = nullptr;
    const char16_t* value = nullptr;
};

struct Functions {
    Result (*Initialize)(int32_t flags) = nullptr;
    Result (*Terminate)() = nullptr;
    Result (*GetAccessor)(const char16_t* path, Handle* accessor) = nullptr;
    Result (*Connect)(Handle accessor) = nullptr;
    Result (*Disconnect)(Handle accessor) = nullptr;
    Result (*ReleaseAccessor)(Handle* accessor) = nullptr;
    Result (*Open)(Handle accessor, const char16_t* path, int32_t flags, Handle* file) = nullptr;
    Result (*Close)(Handle accessor, Handle file) = nullptr;
    Result (*GetNumOfGroups)(Handle accessor, Handle file, int32_t* count) = nullptr;
    Result (*GetGroup)(Handle accessor, Handle file, int32_t index, Handle* group) = nullptr;
    Result (*ReleaseGroup)(Handle accessor, Handle group) = nullptr;
    Result (*GetNumOfLevels)(Handle accessor, Handle group, int32_t* count) = nullptr;
    Result (*GetNumOfArea)(Handle accessor, Handle group, int32_t level, int32_t* count) = nullptr;
    Result (*GetArea)(Handle accessor, Handle group, int32_t level, int32_t index, Handle* area) = nullptr;
    Result (*ReleaseArea)(Handle accessor, Handle area) = nullptr;
    // parameters: null with count 0, or count 1 and one pair.
    Result (*GetAreaProperty)(Handle accessor, Handle area, const char16_t* name, const PropertyParameter* parameters,
                              int32_t parameterCount, Handle* property) = nullptr;
    // With values null and capacity 0 only the count is reported.
    Result (*GetPropertyValue)(Handle accessor, Handle property, const char16_t* key, PropertyValue* values,
                               int32_t capacity, int32_t* count) = nullptr;
    Result (*ReleaseProperty)(Handle accessor, Handle property) = nullptr;
    Result (*GetLUT)(Handle accessor, Handle area, const char16_t* channelId, int32_t* red, int32_t* green,
                     int32_t* blue, int32_t capacity, int32_t* count) = nullptr;
    Result (*GetImage)(Handle accessor, Handle area, const char16_t* channelId, const AxisPosition* positions,
                       int32_t positionCount, Handle* image) = nullptr;
    // With buffer null only the needed size is reported.
    Result (*GetImageBody)(Handle accessor, Handle image, const Rect* rect, uint8_t* buffer, uint64_t bufferSize,
                           uint64_t* neededSize) = nullptr;
    Result (*ReleaseImage)(Handle accessor, Handle image) = nullptr;
};

// The table of the installed library (or of the test installation); null
// when the library is not available.
const Functions* GetFunctions();
// Why GetFunctions is null: a text for the user naming what was looked for.
std::string UnavailableReason();
// Loads the library at path into out; false with the reason in error.
bool LoadFunctions(const std::string& path, Functions& out, std::string& error);
// Replaces the loaded library by a table of the caller's; null returns to it.
void SetFunctionsForTesting(const Functions* functions);

// UTF-8 to UTF-16 for paths and names; false for a text that is not UTF-8.
bool Utf8ToUtf16(const std::string& text, std::u16string& out);

} // namespace OlympusSdk
