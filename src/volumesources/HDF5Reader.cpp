#include "volumesources/HDF5Reader.h"

#include "volumesources/HDF5Library.h"

#include "projectstore/ProjectTypes.h"
#include "projectstore/SWCGraph.h"

#include "foundation/Assert.h"
#include "foundation/HelperProgram.h"
#include "foundation/Log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

// HDF5's constants (H5T_NATIVE_FLOAT, H5P_GROUP_ACCESS, H5F_ACC_RDONLY and
// the like) are macros that check and start the library and read one of its
// variables. In this file they read the variable through the table
// (LoadHDF5 checked and started the library); the end of the file puts them
// back, for the files compiled after it in the same batch.
#undef H5CHECK
#define H5CHECK
#undef H5OPEN
#define H5OPEN
#define H5T_NATIVE_UCHAR_g (*HDF5().H5T_NATIVE_UCHAR_g)
#define H5T_NATIVE_USHORT_g (*HDF5().H5T_NATIVE_USHORT_g)
#define H5T_NATIVE_INT32_g (*HDF5().H5T_NATIVE_INT32_g)
#define H5T_NATIVE_UINT32_g (*HDF5().H5T_NATIVE_UINT32_g)
#define H5T_NATIVE_INT64_g (*HDF5().H5T_NATIVE_INT64_g)
#define H5T_NATIVE_FLOAT_g (*HDF5().H5T_NATIVE_FLOAT_g)
#define H5T_NATIVE_DOUBLE_g (*HDF5().H5T_NATIVE_DOUBLE_g)
#define H5T_C_S1_g (*HDF5().H5T_C_S1_g)
#define H5P_CLS_LINK_ACCESS_ID_g (*HDF5().H5P_CLS_LINK_ACCESS_ID_g)
#define H5P_CLS_GROUP_ACCESS_ID_g (*HDF5().H5P_CLS_GROUP_ACCESS_ID_g)
#define H5P_CLS_DATASET_ACCESS_ID_g (*HDF5().H5P_CLS_DATASET_ACCESS_ID_g)

static_assert(sizeof(hid_t) == sizeof(int64_t), "HDF5 identifiers are kept as int64_t");

namespace {

// The check program's file name (its CMake target).
constexpr const char kCheckProgramName[] = "lumivox_hdf5_check";

// Imaris attribute texts are short; a longer one is refused rather than cut.
constexpr hssize_t kMaxAttributeBytes = 1023;
// Rows of a point or graph dataset read at most (a few GiB of floats).
constexpr hsize_t kMaxSceneRows = hsize_t(1) << 26;

std::recursive_mutex& LibraryMutex()
{
    static std::recursive_mutex* mutex = new std::recursive_mutex(); // outlives late destructors
    return *mutex;
}

// Opens and starts the library once and checks that the library we run with
// is the release our headers describe (H5check aborts on a mismatch: a
// different release may lay out its structures and constants differently).
// Whether the library may be called from several threads at once; false
// too when it cannot be loaded (then nothing calls it).
bool InitLibrary()
{
    static const bool threadSafe = [] {
        if (!LoadHDF5())
            return false;
        HDF5().H5check_version(H5_VERS_MAJOR, H5_VERS_MINOR, H5_VERS_RELEASE);
        HDF5().H5open();
        hbool_t safe = 0;
        if (HDF5().H5is_library_threadsafe(&safe) < 0)
            safe = 0;
        unsigned major = 0, minor = 0, release = 0;
        if (HDF5().H5get_libversion(&major, &minor, &release) >= 0 && (major < 1 || (major == 1 && minor < 10)))
            Print(LOG_WARNING, "HDF5 %u.%u.%u is older than 1.10; Imaris files may not read correctly", major, minor,
                  release);
        return safe != 0;
    }();
    return threadSafe;
}

// Silences the library's automatic error printing on this thread for the
// scope: a missing optional group or attribute is an answer, not an error.
class QuietErrors {
public:
    QuietErrors()
    {
        HDF5().H5Eget_auto2(H5E_DEFAULT, &m_function, &m_data);
        HDF5().H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~QuietErrors()
    {
        // The messages of the errors met meanwhile are the library's
        // allocations until the next call clears them; they go now.
        HDF5().H5Eclear2(H5E_DEFAULT);
        HDF5().H5Eset_auto2(H5E_DEFAULT, m_function, m_data);
    }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    H5E_auto2_t m_function = nullptr;
    void* m_data = nullptr;
};

// One HDF5 identifier, closed with its own close function. Destroyed while
// the library lock is held (declared after it).
class Handle {
public:
    using CloseFunction = herr_t (*)(hid_t);
    Handle(hid_t id, CloseFunction close) : m_id(id), m_close(close) {}
    ~Handle()
    {
        if (m_id >= 0)
            m_close(m_id);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool Valid() const { return m_id >= 0; }
    operator hid_t() const { return m_id; }

private:
    hid_t m_id;
    CloseFunction m_close;
};

// Access properties (of links, groups or data sets) under which an external
// link is never followed: it names another file, a path that outside input
// chose, which the library would open and read as part of this one.
Handle RefusingExternalLinks(hid_t propertyClass)
{
    const auto refuse = [](const char*, const char*, const char*, const char*, unsigned*, hid_t, void*) -> herr_t {
        return -1;
    };
    hid_t list = HDF5().H5Pcreate(propertyClass);
    if (list >= 0 && HDF5().H5Pset_elink_cb(list, refuse, nullptr) < 0) {
        HDF5().H5Pclose(list);
        list = -1;
    }
    return Handle(list, HDF5().H5Pclose);
}

Handle OpenHdf5Group(hid_t parent, const std::string& name)
{
    if (parent < 0)
        return Handle(-1, HDF5().H5Gclose);
    Handle access = RefusingExternalLinks(H5P_GROUP_ACCESS);
    if (!access.Valid())
        return Handle(-1, HDF5().H5Gclose);
    return Handle(HDF5().H5Gopen2(parent, name.c_str(), access), HDF5().H5Gclose);
}

// True when the data set's values lie outside its file: external storage
// (raw bytes of other files, named by the file) or a virtual data set
// (mapped from data sets of other files). Reading either would read a path
// that outside input chose. (External links are never followed at all.)
bool StoredOutsideTheFile(hid_t dataset)
{
    Handle creation(HDF5().H5Dget_create_plist(dataset), HDF5().H5Pclose);
    if (!creation.Valid())
        return true;
    return HDF5().H5Pget_layout(creation) == H5D_VIRTUAL || HDF5().H5Pget_external_count(creation) != 0;
}

// Whether the link `name` under `parent` is an external link (the links
// before it are followed, external ones refused).
bool IsExternalLink(hid_t parent, const std::string& name)
{
    Handle access = RefusingExternalLinks(H5P_LINK_ACCESS);
    H5L_info_t info{};
    return access.Valid() && HDF5().H5Lexists(parent, name.c_str(), access) > 0 &&
           HDF5().H5Lget_info(parent, name.c_str(), &info, access) >= 0 && info.type == H5L_TYPE_EXTERNAL;
}

// The data set `name` under `parent`; invalid when it is missing or its
// values are stored outside the file, or it is a link into another file
// (then *outside, when given, is set).
Handle OpenDataset(hid_t parent, const std::string& name, bool* outside = nullptr)
{
    if (outside)
        *outside = false;
    if (parent < 0)
        return Handle(-1, HDF5().H5Dclose);
#ifdef LUMIVOX_HDF5_CHECK_FAULTS
    // Test builds of the check program end as a crash would when they are
    // about to open the named data set: the tests see how far the check
    // reaches, and that its crash refuses the file.
    if (const char* crashAt = std::getenv("LUMIVOX_HDF5_CHECK_CRASH_AT"); crashAt && name == crashAt)
        std::abort();
#endif
    Handle access = RefusingExternalLinks(H5P_DATASET_ACCESS);
    if (!access.Valid())
        return Handle(-1, HDF5().H5Dclose);
    const hid_t dataset = HDF5().H5Dopen2(parent, name.c_str(), access);
    if (dataset < 0 && outside && IsExternalLink(parent, name))
        *outside = true;
    if (dataset >= 0 && StoredOutsideTheFile(dataset)) {
        HDF5().H5Dclose(dataset);
        if (outside)
            *outside = true;
        return Handle(-1, HDF5().H5Dclose);
    }
    return Handle(dataset, HDF5().H5Dclose);
}

bool LinkExists(hid_t parent, const std::string& name)
{
    if (parent < 0)
        return false;
    Handle access = RefusingExternalLinks(H5P_LINK_ACCESS);
    return access.Valid() && HDF5().H5Lexists(parent, name.c_str(), access) > 0;
}

// The text of an attribute. Imaris stores every value as an array of
// one-byte strings; other writers use one fixed-length or variable-length
// string, which reads the same. The text ends at its first zero byte.
bool ReadAttributeText(hid_t object, const char* name, std::string& text, const std::string& file)
{
    if (object < 0 || HDF5().H5Aexists(object, name) <= 0)
        return false;
    Handle attribute(HDF5().H5Aopen(object, name, H5P_DEFAULT), HDF5().H5Aclose);
    if (!attribute.Valid())
        return false;
    Handle type(HDF5().H5Aget_type(attribute), HDF5().H5Tclose);
    Handle space(HDF5().H5Aget_space(attribute), HDF5().H5Sclose);
    if (!type.Valid() || !space.Valid() || HDF5().H5Tget_class(type) != H5T_STRING)
        return false;
    const hssize_t count = HDF5().H5Sget_simple_extent_npoints(space);
    auto tooLong = [&] {
        Print(LOG_WARNING, "%s: the attribute \"%s\" is longer than %d bytes; it is ignored", file.c_str(), name,
              int(kMaxAttributeBytes));
        return false;
    };
    if (count < 0)
        return false;
    if (count > kMaxAttributeBytes)
        return tooLong();

    if (HDF5().H5Tis_variable_str(type) > 0) {
        // The library converts no text between character sets.
        Handle memoryType(HDF5().H5Tcopy(H5T_C_S1), HDF5().H5Tclose);
        HDF5().H5Tset_size(memoryType, H5T_VARIABLE);
        HDF5().H5Tset_cset(memoryType, HDF5().H5Tget_cset(type));
        std::vector<char*> strings(static_cast<size_t>(count), nullptr);
        if (HDF5().H5Aread(attribute, memoryType, strings.data()) < 0)
            return false;
        std::string joined;
        for (char* s : strings)
            joined += s ? s : "";
        HDF5().H5Dvlen_reclaim(memoryType, space, H5P_DEFAULT, strings.data());
        if (joined.size() > size_t(kMaxAttributeBytes))
            return tooLong();
        text = joined.substr(0, joined.find('\0'));
        return true;
    }

    const size_t elementSize = HDF5().H5Tget_size(type);
    if (elementSize == 0)
        return false;
    if (static_cast<hssize_t>(elementSize) * count > kMaxAttributeBytes)
        return tooLong();
    // Read as stored: a conversion to another padding would drop the one
    // character of Imaris's one-byte, zero-terminated strings.
    std::vector<char> buffer(elementSize * static_cast<size_t>(count) + 1, '\0');
    if (HDF5().H5Aread(attribute, type, buffer.data()) < 0)
        return false;
    text.assign(buffer.data(), std::strlen(buffer.data()));
    return true;
}

// A number from an attribute: the first number of its text, or the first
// element of a numeric attribute (some writers store numbers as numbers).
bool ReadAttributeNumber(hid_t object, const char* name, double& value, const std::string& file)
{
    std::string text;
    if (ReadAttributeText(object, name, text, file)) {
        std::istringstream stream(text);
        stream.imbue(std::locale::classic());
        double parsed = 0.0;
        if (!(stream >> parsed) || !std::isfinite(parsed))
            return false;
        value = parsed;
        return true;
    }
    if (object < 0 || HDF5().H5Aexists(object, name) <= 0)
        return false;
    Handle attribute(HDF5().H5Aopen(object, name, H5P_DEFAULT), HDF5().H5Aclose);
    Handle type(HDF5().H5Aget_type(attribute), HDF5().H5Tclose);
    Handle space(HDF5().H5Aget_space(attribute), HDF5().H5Sclose);
    if (!type.Valid() || !space.Valid())
        return false;
    const H5T_class_t typeClass = HDF5().H5Tget_class(type);
    const hssize_t count = HDF5().H5Sget_simple_extent_npoints(space);
    if ((typeClass != H5T_INTEGER && typeClass != H5T_FLOAT) || count < 1 || count > kMaxAttributeBytes)
        return false;
    std::vector<double> values(static_cast<size_t>(count));
    if (HDF5().H5Aread(attribute, H5T_NATIVE_DOUBLE, values.data()) < 0 || !std::isfinite(values[0]))
        return false;
    value = values[0];
    return true;
}

// A voxel count or a time point count: a whole number from 0 to INT32_MAX.
bool ReadAttributeCount(hid_t object, const char* name, int32_t& count, const std::string& file)
{
    double value = 0.0;
    if (!ReadAttributeNumber(object, name, value, file) || value < 0.0 ||
        value > static_cast<double>(std::numeric_limits<int32_t>::max()))
        return false;
    count = static_cast<int32_t>(value);
    return true;
}

std::string LevelPath(int32_t level)
{
    return "ResolutionLevel " + std::to_string(level);
}

std::string DataPath(int32_t level, int32_t frame, int32_t channel)
{
    return LevelPath(level) + "/TimePoint " + std::to_string(frame) + "/Channel " + std::to_string(channel) +
           "/Data";
}

// Whether the file names the data set `path` ("a/b/Data") under `parent`,
// whether or not it can be opened: each link along the path exists, and a
// group along it that cannot be opened counts as named too (it is there,
// only damaged). Tells a level or channel the file does not have from one
// that it has but cannot give.
bool DatasetIsNamed(hid_t parent, const std::string& path)
{
    const size_t slash = path.find('/');
    const std::string name = path.substr(0, slash);
    if (!LinkExists(parent, name))
        return false;
    if (slash == std::string::npos)
        return true;
    // The paths are a few groups deep, as DataPath writes them.
    Handle group = OpenHdf5Group(parent, name);
    return !group.Valid() || DatasetIsNamed(group, path.substr(slash + 1));
}

// The dimensions of a rank-2 dataset: rows and row width; false otherwise.
bool TableShape(hid_t dataset, hsize_t& rows, hsize_t& width)
{
    Handle space(HDF5().H5Dget_space(dataset), HDF5().H5Sclose);
    if (!space.Valid() || HDF5().H5Sget_simple_extent_ndims(space) != 2)
        return false;
    hsize_t dims[2] = {0, 0};
    if (HDF5().H5Sget_simple_extent_dims(space, dims, nullptr) != 2)
        return false;
    rows = dims[0];
    width = dims[1];
    return true;
}

// Reads a whole table of `width` columns; false (logged) when the dataset has
// another shape or cannot be read.
template <typename T>
bool ReadTable(hid_t parent, const char* name, hsize_t width, hid_t memoryType, const std::string& file,
               std::vector<T>& values)
{
    Handle dataset = OpenDataset(parent, name);
    if (!dataset.Valid())
        return false;
    hsize_t rows = 0;
    hsize_t columns = 0;
    if (!TableShape(dataset, rows, columns) || columns != width || rows > kMaxSceneRows) {
        Print(LOG_WARNING, "%s: the scene dataset \"%s\" is not a table of %llu columns; it is skipped", file.c_str(),
              name, static_cast<unsigned long long>(width));
        return false;
    }
    values.assign(static_cast<size_t>(rows * width), T());
    if (rows == 0)
        return true;
    if (HDF5().H5Dread(dataset, memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0) {
        Print(LOG_WARNING, "%s: the scene dataset \"%s\" cannot be read; it is skipped", file.c_str(), name);
        values.clear();
        return false;
    }
    return true;
}

hid_t MemoryTypeOf(ProjectIO::DataType type)
{
    switch (type) {
    case ProjectIO::UINT8: return H5T_NATIVE_UCHAR;
    case ProjectIO::UINT16: return H5T_NATIVE_USHORT;
    case ProjectIO::UINT32: return H5T_NATIVE_UINT32;
    case ProjectIO::FLOAT: return H5T_NATIVE_FLOAT;
    case ProjectIO::HALF_FLOAT: break;
    }
    return -1;
}

} // namespace

// --- The library lock --------------------------------------------------------------

bool HDF5Reader::LibraryIsThreadSafe()
{
    return InitLibrary();
}

HDF5Reader::LibraryLock::LibraryLock()
{
    if (!InitLibrary()) {
        LibraryMutex().lock();
        m_locked = true;
    }
}

HDF5Reader::LibraryLock::~LibraryLock()
{
    if (m_locked)
        LibraryMutex().unlock();
}

// --- Opening -----------------------------------------------------------------------

HDF5Reader::HDF5Reader() = default;

HDF5Reader::~HDF5Reader()
{
    Close();
}

void HDF5Reader::Close()
{
    LibraryLock lock;
    if (m_dataSetGroup >= 0)
        HDF5().H5Gclose(m_dataSetGroup);
    if (m_dataSetInfoGroup >= 0)
        HDF5().H5Gclose(m_dataSetInfoGroup);
    if (m_fileId >= 0)
        HDF5().H5Fclose(m_fileId);
    m_dataSetGroup = -1;
    m_dataSetInfoGroup = -1;
    m_fileId = -1;
    m_levelCount = 0;
}

const std::string& HDF5Reader::CheckProgram()
{
    static std::once_flag once;
    static std::string program;
    std::call_once(once, [] {
#ifdef LUMIVOX_HDF5_CHECK_PATH
        const char* built = LUMIVOX_HDF5_CHECK_PATH;
#else
        const char* built = nullptr;
#endif
        program = HelperProgram::Locate(kCheckProgramName, reinterpret_cast<const void*>(&CheckProgram), built);
        if (program.empty())
            Print(LOG_WARNING, "The HDF5 check program %s was not found; Imaris files cannot be opened",
                  kCheckProgramName);
    });
    return program;
}

void HDF5Reader::OpenFile(const std::string& path)
{
    // The check runs before anything of the file reaches the library here.
    std::string refusal;
    const std::string& program = CheckProgram();
    if (program.empty()) {
        refusal = std::string("the program that checks HDF5 files before they are opened (") + kCheckProgramName +
                  ") is not installed";
    } else {
        const HelperProgram::Outcome outcome =
            HelperProgram::Run(program, {std::to_string(getpid()), path}, kCheckSeconds, "HDF5 check: ");
        // Without the exit status the check's last line tells.
        const bool done = outcome.Succeeded() || (outcome.statusLost && outcome.lastLine == LUMIVOX_HDF5_CHECK_DONE);
        if (!done)
            refusal = "the HDF5 library fails on its contents (the check " + outcome.Describe(kCheckSeconds) +
                      "); the file is damaged or not made for this reader";
    }
    if (refusal.empty())
        return OpenFileInThisProcess(path);

    {
        LibraryLock lock;
        Close();
    }
    m_path = path;
    m_size = glm::ivec3(0);
    m_frameCount = 0;
    m_fileChannelCount = 0;
    m_channelCount = 0;
    m_lastError = refusal;
    Print(LOG_ERROR, "%s cannot be opened: %s", path.c_str(), refusal.c_str());
}

void HDF5Reader::OpenFileInThisProcess(const std::string& path)
{
    LibraryLock lock;
    QuietErrors quiet;
    Close();
    m_path = path;
    m_size = glm::ivec3(0);
    m_frameCount = 0;
    m_fileChannelCount = 0;
    m_channelCount = 0;

    m_lastError.clear();

    std::string unavailable;
    if (!LoadHDF5(&unavailable)) {
        m_lastError = "the HDF5 library cannot be loaded (" + unavailable + ")";
        Print(LOG_ERROR, "%s cannot be opened: %s", path.c_str(), m_lastError.c_str());
        return;
    }
    m_fileId = HDF5().H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (m_fileId < 0) {
        m_lastError = "the HDF5 library cannot open it";
        Print(LOG_ERROR, "%s cannot be opened as an HDF5 file", path.c_str());
        return;
    }
    {
        Handle access = RefusingExternalLinks(H5P_GROUP_ACCESS);
        m_dataSetGroup = access.Valid() ? HDF5().H5Gopen2(m_fileId, "DataSet", access) : -1;
        m_dataSetInfoGroup = access.Valid() ? HDF5().H5Gopen2(m_fileId, "DataSetInfo", access) : -1;
    }
    // Nothing else is asked of a file whose voxels cannot be read.
    auto fail = [this](const char* what) {
        m_lastError = what;
        Print(LOG_ERROR, "%s is not a readable Imaris file: %s", m_path.c_str(), what);
        Close();
    };
    if (m_dataSetGroup < 0)
        return fail("it has no \"DataSet\" group");

    int32_t levels = 0;
    while (levels < kMaxResolutionLevels && LinkExists(m_dataSetGroup, LevelPath(levels)) &&
           OpenHdf5Group(m_dataSetGroup, LevelPath(levels)).Valid())
        ++levels;
    if (levels == 0)
        return fail("it has no \"ResolutionLevel 0\"");

    // The voxel type, from the first channel's data at full resolution.
    {
        bool outside = false;
        Handle data = OpenDataset(m_dataSetGroup, DataPath(0, 0, 0), &outside);
        if (outside)
            return fail("its data are stored outside the file (external storage, a virtual data set or a link "
                        "into another file), which is not read");
        if (!data.Valid())
            return fail("\"ResolutionLevel 0/TimePoint 0/Channel 0/Data\" is missing");
        Handle type(HDF5().H5Dget_type(data), HDF5().H5Tclose);
        const H5T_class_t typeClass = type.Valid() ? HDF5().H5Tget_class(type) : H5T_NO_CLASS;
        const size_t size = type.Valid() ? HDF5().H5Tget_size(type) : 0;
        if (typeClass == H5T_FLOAT)
            m_dataType = ProjectIO::FLOAT;
        else if (typeClass == H5T_INTEGER)
            m_dataType = size == 2 ? ProjectIO::UINT16 : size == 4 ? ProjectIO::UINT32 : ProjectIO::UINT8;
        // Another width would be narrowed voxel by voxel into the chosen
        // type, silently clipping the values: such a file is refused.
        const bool supported = (typeClass == H5T_FLOAT && size == 4) ||
                               (typeClass == H5T_INTEGER && (size == 1 || size == 2 || size == 4));
        if (!supported) {
            const char* kind = typeClass == H5T_FLOAT ? "float" : typeClass == H5T_INTEGER ? "integer" : "other";
            Print(LOG_WARNING, "%s: its voxels are stored in %zu-byte %s values, which are not supported",
                  m_path.c_str(), size, kind);
            return fail("unsupported voxel type");
        }
        m_storedTypeClass = int32_t(typeClass);
        m_storedTypeSize = int32_t(size);

        // Size: the geometry attributes, or the dataset's own extent (which
        // Imaris may pad to whole chunks) when they are missing.
        Handle image = OpenHdf5Group(m_dataSetInfoGroup, "Image");
        glm::ivec3 size3(0);
        const bool sized = ReadAttributeCount(image, "X", size3.x, m_path) &&
                           ReadAttributeCount(image, "Y", size3.y, m_path) &&
                           ReadAttributeCount(image, "Z", size3.z, m_path);
        if (!sized) {
            Handle space(HDF5().H5Dget_space(data), HDF5().H5Sclose);
            hsize_t dims[3] = {0, 0, 0};
            if (!space.Valid() || HDF5().H5Sget_simple_extent_ndims(space) != 3 ||
                HDF5().H5Sget_simple_extent_dims(space, dims, nullptr) != 3 ||
                dims[0] > hsize_t(std::numeric_limits<int32_t>::max()) ||
                dims[1] > hsize_t(std::numeric_limits<int32_t>::max()) ||
                dims[2] > hsize_t(std::numeric_limits<int32_t>::max()))
                return fail("its size is unknown");
            size3 = glm::ivec3(int32_t(dims[2]), int32_t(dims[1]), int32_t(dims[0]));
            Print(LOG_WARNING, "%s: \"DataSetInfo/Image\" gives no size; the size of its data is used", m_path.c_str());
        }
        m_size = size3;

        // Geometry.
        double extMin[3] = {0.0, 0.0, 0.0};
        double extMax[3] = {0.0, 0.0, 0.0};
        const char* minNames[3] = {"ExtMin0", "ExtMin1", "ExtMin2"};
        const char* maxNames[3] = {"ExtMax0", "ExtMax1", "ExtMax2"};
        bool extentsKnown = true;
        for (int axis = 0; axis < 3; ++axis) {
            // Without its extent an axis keeps voxels of size 1: a size of 0
            // would make every physical position collapse onto the origin.
            if (!ReadAttributeNumber(image, minNames[axis], extMin[axis], m_path) ||
                !ReadAttributeNumber(image, maxNames[axis], extMax[axis], m_path) || m_size[axis] <= 0) {
                extentsKnown = false;
                extMin[axis] = 0.0;
                extMax[axis] = double(std::max(m_size[axis], 1));
            }
            m_originShift[axis] = static_cast<float>(-extMin[axis]);
            m_voxelDimensions[axis] =
                static_cast<float>((extMax[axis] - extMin[axis]) / double(std::max(m_size[axis], 1)));
        }
        if (!extentsKnown)
            Print(LOG_WARNING, "%s: the physical extent of the volume is incomplete; voxels of size 1 are assumed",
                  m_path.c_str());
        std::string unit;
        ReadAttributeText(image, "Unit", unit, m_path);
        std::istringstream words(unit);
        words.imbue(std::locale::classic());
        m_units.clear();
        words >> m_units;
        if (m_units == "um")
            m_units = std::string("\xB5m", 2);
    }

    // Time points: as the file counts them, or the groups that are there.
    Handle timeInfo = OpenHdf5Group(m_dataSetInfoGroup, "TimeInfo");
    if (!ReadAttributeCount(timeInfo, "FileTimePoints", m_frameCount, m_path)) {
        Handle level0 = OpenHdf5Group(m_dataSetGroup, LevelPath(0));
        m_frameCount = 0;
        while (LinkExists(level0, "TimePoint " + std::to_string(m_frameCount)))
            ++m_frameCount;
    }

    Handle timePoint0 = OpenHdf5Group(m_dataSetGroup, LevelPath(0) + "/TimePoint 0");
    int32_t channels = 0;
    while (LinkExists(timePoint0, "Channel " + std::to_string(channels)))
        ++channels;
    // A channel the file names at full resolution but cannot open is damage
    // that no read could mend: the file is refused rather than converted
    // with a channel of zeros.
    for (int32_t channel = 1; channel < channels; ++channel) {
        bool outside = false;
        Handle data = OpenDataset(m_dataSetGroup, DataPath(0, 0, channel), &outside);
        if (!data.Valid() && !outside && DatasetIsNamed(m_dataSetGroup, DataPath(0, 0, channel))) {
            const std::string what = "\"" + DataPath(0, 0, channel) + "\" cannot be opened: the file is damaged there";
            return fail(what.c_str());
        }
    }
    m_fileChannelCount = channels;
    m_channelCount = m_includedChannels.empty() ? channels : static_cast<int32_t>(m_includedChannels.size());
    m_levelCount = levels;
}

namespace {

// The numbers N of the links "<prefix>N" of a group, in the range [0, limit).
std::set<int32_t> NumberedLinks(hid_t group, const std::string& prefix, int64_t limit)
{
    struct Walk {
        const std::string* prefix;
        int64_t limit;
        std::set<int32_t> numbers;
    } walk{&prefix, limit, {}};
    const auto visit = [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
        Walk& w = *static_cast<Walk*>(data);
        const size_t length = w.prefix->size();
        if (std::strncmp(name, w.prefix->c_str(), length) != 0)
            return 0;
        const char* digits = name + length;
        int64_t number = 0;
        for (const char* d = digits; *d; ++d) {
            if (*d < '0' || *d > '9' || number > w.limit)
                return 0;
            number = number * 10 + (*d - '0');
        }
        if (*digits && number < w.limit)
            w.numbers.insert(static_cast<int32_t>(number));
        return 0;
    };
    if (group >= 0) {
        hsize_t at = 0;
        HDF5().H5Literate(group, H5_INDEX_NAME, H5_ITER_NATIVE, &at, visit, &walk);
    }
    return std::move(walk.numbers);
}

} // namespace

void HDF5Reader::OpenEveryPart()
{
    if (!IsOpen())
        return;
    {
        LibraryLock lock;
        QuietErrors quiet;
        for (int32_t level = 0; level < m_levelCount; ++level) {
            Handle levelGroup = OpenHdf5Group(m_dataSetGroup, LevelPath(level));
            for (int32_t frame : NumberedLinks(levelGroup, "TimePoint ", m_frameCount)) {
                Handle timePoint = OpenHdf5Group(levelGroup, "TimePoint " + std::to_string(frame));
                for (int32_t channel :
                     NumberedLinks(timePoint, "Channel ", int64_t(std::numeric_limits<int32_t>::max()) + 1)) {
                    // As a block read opens it.
                    Handle data = OpenDataset(m_dataSetGroup, DataPath(level, frame, channel));
                    Handle type(data.Valid() ? HDF5().H5Dget_type(data) : -1, HDF5().H5Tclose);
                    Handle space(data.Valid() ? HDF5().H5Dget_space(data) : -1, HDF5().H5Sclose);
                }
            }
        }
    }
    GetStoredExtent();
    GetStoredFrameCount();
    GetChannelNames();
    GetDataRangeUsage();
    GetCounts();
    GetSWCGraph();
}

// --- Shape -------------------------------------------------------------------------

glm::ivec3 HDF5Reader::GetSize() const
{
    return m_size;
}

int32_t HDF5Reader::GetFrameCount() const
{
    return m_frameCount;
}

int32_t HDF5Reader::GetResolutionLayersCount() const
{
    return m_levelCount;
}

ProjectIO::DataType HDF5Reader::GetDataType() const
{
    return m_dataType;
}

ProjectIO::Channels HDF5Reader::GetChannelsCount() const
{
    return static_cast<ProjectIO::Channels>(std::min(m_channelCount, 4));
}

glm::vec3 HDF5Reader::GetVoxelDimensions()
{
    return m_voxelDimensions;
}

std::string HDF5Reader::GetUnits() const
{
    return m_units;
}

void HDF5Reader::SetIncludedChannels(const std::vector<int32_t>& channels)
{
    IReader::SetIncludedChannels(channels);
    m_channelCount = channels.empty() ? m_fileChannelCount : static_cast<int32_t>(channels.size());
}

std::vector<int32_t> HDF5Reader::ChannelsToRead() const
{
    std::vector<int32_t> channels = m_includedChannels;
    if (channels.empty()) {
        for (int32_t c = 0; c < m_fileChannelCount; ++c)
            channels.push_back(c);
    }
    // A block interleaves at most four channels.
    if (channels.size() > 4)
        channels.resize(4);
    return channels;
}

// --- Blocks ------------------------------------------------------------------------

Raster HDF5Reader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    return ReadBlock(offset, size, frame, 0);
}

Raster HDF5Reader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame, int32_t level)
{
    const int32_t resolutionLayers = m_levelCount;
    VXASSERT(level >= 0 && level < resolutionLayers, "Wrong resolution layer");
    const std::vector<int32_t> channels = ChannelsToRead();
    std::vector<Raster> parts;
    for (int32_t channel : channels)
        parts.push_back(ReadBlockOfChannel(offset, size, frame, channel, level));
    switch (parts.size()) {
    case 0: return Raster();
    case 1: return parts[0];
    case 2: return Raster::Combine(parts[0], parts[1]);
    case 3: return Raster::Combine(parts[0], parts[1], parts[2]);
    default: return Raster::Combine(parts[0], parts[1], parts[2], parts[3]);
    }
}

Raster HDF5Reader::ReadBlockOfChannel(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame,
                                      int32_t channel, int32_t level)
{
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
    Raster block = Raster::ConstructEmpty(type, size);
    if (!block.Valid() && size.x > 0 && size.y > 0 && size.z > 0) {
        Print(LOG_ERROR, "%s: a block of %d x %d x %d voxels cannot be held in memory; it is not read",
              m_path.c_str(), size.x, size.y, size.z);
        return block;
    }
    if (!block.Valid() || !IsOpen() || frame < 0 || frame >= m_frameCount || channel < 0 || level < 0 ||
        level >= m_levelCount)
        return block;

    LibraryLock lock;
    QuietErrors quiet;
    bool outside = false;
    Handle data = OpenDataset(m_dataSetGroup, DataPath(level, frame, channel), &outside);
    if (outside)
        throw std::runtime_error(m_path + ": the data of level " + std::to_string(level) + ", time point " +
                                 std::to_string(frame) + ", channel " + std::to_string(channel) +
                                 " are stored outside the file (external storage, a virtual data set or a link "
                                 "into another file), which is not read");
    const auto damaged = [&](const char* what) {
        return std::runtime_error(m_path + ": the data of level " + std::to_string(level) + ", time point " +
                                  std::to_string(frame) + ", channel " + std::to_string(channel) + " " + what);
    };
    if (!data.Valid()) {
        // Only data the file does not have read as zeros; data it has but
        // cannot give are no zeros.
        if (DatasetIsNamed(m_dataSetGroup, DataPath(level, frame, channel)))
            throw damaged("cannot be opened: the file is damaged there");
        return block;
    }
    {
        // Every dataset must have level 0's voxel type; the library would
        // otherwise narrow other widths silently.
        Handle storedType(HDF5().H5Dget_type(data), HDF5().H5Tclose);
        if (!storedType.Valid() || int32_t(HDF5().H5Tget_class(storedType)) != m_storedTypeClass ||
            int32_t(HDF5().H5Tget_size(storedType)) != m_storedTypeSize) {
            if (!m_readFailureReported.exchange(true))
                Print(LOG_WARNING, "%s: the data of level %d, time point %d, channel %d has another voxel type than "
                      "level 0; it reads as zeros", m_path.c_str(), level, frame, channel);
            return block;
        }
    }
    Handle fileSpace(HDF5().H5Dget_space(data), HDF5().H5Sclose);
    hsize_t dims[3] = {0, 0, 0};
    if (!fileSpace.Valid() || HDF5().H5Sget_simple_extent_ndims(fileSpace) != 3 ||
        HDF5().H5Sget_simple_extent_dims(fileSpace, dims, nullptr) != 3)
        throw damaged("are not a three-dimensional data set");

    // Only the part of the box inside the dataset is read; the rest of the
    // block stays zero.
    const int64_t extent[3] = {int64_t(std::min<hsize_t>(dims[2], INT32_MAX)),
                               int64_t(std::min<hsize_t>(dims[1], INT32_MAX)),
                               int64_t(std::min<hsize_t>(dims[0], INT32_MAX))};
    int64_t lo[3];
    int64_t hi[3];
    for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = std::max<int64_t>(offset[axis], 0);
        hi[axis] = std::min<int64_t>(int64_t(offset[axis]) + size[axis], extent[axis]);
        if (lo[axis] >= hi[axis])
            return block;
    }

    // The rows of a Raster are padded to 4 bytes, a whole number of voxels of
    // 1, 2 or 4 bytes: the memory space is the block with its padded rows,
    // and the library writes straight into it.
    const uint64_t bytesPerVoxel = block.GetBytesPerVoxel();
    const hsize_t rowVoxels = hsize_t(block.GetScanLineSizeAligned() / bytesPerVoxel);
    const hsize_t memoryDims[3] = {hsize_t(size.z), hsize_t(size.y), rowVoxels};
    const hsize_t count[3] = {hsize_t(hi[2] - lo[2]), hsize_t(hi[1] - lo[1]), hsize_t(hi[0] - lo[0])};
    const hsize_t fileStart[3] = {hsize_t(lo[2]), hsize_t(lo[1]), hsize_t(lo[0])};
    const hsize_t memoryStart[3] = {hsize_t(lo[2] - offset.z), hsize_t(lo[1] - offset.y),
                                    hsize_t(lo[0] - offset.x)};
    Handle memorySpace(HDF5().H5Screate_simple(3, memoryDims, nullptr), HDF5().H5Sclose);
    const hid_t memoryType = MemoryTypeOf(m_dataType);
    if (!memorySpace.Valid() || memoryType < 0 ||
        HDF5().H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, fileStart, nullptr, count, nullptr) < 0 ||
        HDF5().H5Sselect_hyperslab(memorySpace, H5S_SELECT_SET, memoryStart, nullptr, count, nullptr) < 0)
        return block;
    if (HDF5().H5Dread(data, memoryType, memorySpace, fileSpace, H5P_DEFAULT, block.GetData()) < 0)
        throw damaged("cannot be read: the file is damaged there");
    return block;
}

glm::ivec3 HDF5Reader::GetStoredExtent() const
{
    LibraryLock lock;
    QuietErrors quiet;
    glm::ivec3 extent(0);
    for (int32_t level = 0; level < m_levelCount; ++level) {
        Handle data = OpenDataset(m_dataSetGroup, DataPath(level, 0, 0));
        Handle space(data.Valid() ? HDF5().H5Dget_space(data) : -1, HDF5().H5Sclose);
        hsize_t dims[3] = {0, 0, 0};
        if (!space.Valid() || HDF5().H5Sget_simple_extent_ndims(space) != 3 ||
            HDF5().H5Sget_simple_extent_dims(space, dims, nullptr) != 3)
            continue;
        for (int axis = 0; axis < 3; ++axis)
            extent[axis] = std::max(extent[axis], int(std::min<hsize_t>(dims[2 - axis], INT32_MAX)));
    }
    return extent;
}

int32_t HDF5Reader::GetStoredFrameCount() const
{
    LibraryLock lock;
    QuietErrors quiet;
    Handle level0 = OpenHdf5Group(m_dataSetGroup, LevelPath(0));
    int32_t frames = 0;
    while (frames < m_frameCount && LinkExists(level0, "TimePoint " + std::to_string(frames)))
        ++frames;
    return frames;
}

std::vector<std::string> HDF5Reader::GetChannelNames()
{
    std::vector<std::string> names;
    LibraryLock lock;
    QuietErrors quiet;
    for (int32_t i = 1; i <= m_channelCount; ++i) {
        const std::string group = "Channel " + std::to_string(i);
        Handle channel = OpenHdf5Group(m_dataSetInfoGroup, group);
        std::string name;
        if (channel.Valid())
            ReadAttributeText(channel, "Name", name, m_path);
        names.push_back(group + ": " + name);
    }
    return names;
}

float HDF5Reader::GetDataRangeUsage() const
{
    constexpr hsize_t kBins = 256;
    LibraryLock lock;
    QuietErrors quiet;
    std::vector<int32_t> channels = m_includedChannels;
    if (channels.empty()) {
        for (int32_t c = 0; c < m_fileChannelCount; ++c)
            channels.push_back(c);
    }
    int32_t highest = 0;
    // The time points are those the file holds: a count the file states
    // beyond its groups (100000 over one) would otherwise look for every
    // missing histogram, which takes the library seconds.
    Handle level0 = OpenHdf5Group(m_dataSetGroup, LevelPath(0));
    for (int32_t frame = 0; frame < m_frameCount; ++frame) {
        const std::string timePoint = "TimePoint " + std::to_string(frame);
        if (!LinkExists(level0, timePoint))
            break;
        for (int32_t channel : channels) {
            const std::string path = timePoint + "/Channel " + std::to_string(channel) + "/Histogram";
            Handle histogram = OpenDataset(level0, path);
            if (!histogram.Valid())
                continue;
            // Another bin count would make the library read past the
            // buffer, or bins of another meaning.
            Handle space(HDF5().H5Dget_space(histogram), HDF5().H5Sclose);
            if (!space.Valid() || HDF5().H5Sget_simple_extent_npoints(space) != hssize_t(kBins))
                continue;
            Handle memorySpace(HDF5().H5Screate_simple(1, &kBins, nullptr), HDF5().H5Sclose);
            int32_t bins[kBins] = {};
            if (HDF5().H5Dread(histogram, H5T_NATIVE_INT32, memorySpace, H5S_ALL, H5P_DEFAULT, bins) < 0)
                continue;
            for (int32_t j = 0; j < int32_t(kBins); ++j) {
                if (bins[j] > 0 && j > highest)
                    highest = j;
            }
        }
    }
    return float(highest) * (1.0f / 255.0f);
}

// --- Scene -------------------------------------------------------------------------

std::vector<std::vector<glm::vec3>> HDF5Reader::GetCounts()
{
    std::vector<std::vector<glm::vec3>> lists;
    LibraryLock lock;
    QuietErrors quiet;
    Handle content = OpenHdf5Group(m_fileId, "Scene/Content");
    if (!content.Valid())
        return lists;
    for (int k = 0;; ++k) {
        const std::string name = "Points" + std::to_string(k);
        if (!LinkExists(content, name))
            break;
        Handle points = OpenHdf5Group(content, name);
        if (!points.Valid())
            break;
        std::vector<float> values;
        if (!ReadTable(points, "CoordsXYZR", 4, H5T_NATIVE_FLOAT, m_path, values))
            continue;
        std::vector<glm::vec3> list;
        list.reserve(values.size() / 4);
        for (size_t row = 0; row + 3 < values.size(); row += 4)
            list.push_back(glm::vec3(values[row], values[row + 1], values[row + 2]) + m_originShift);
        lists.push_back(std::move(list));
    }
    return lists;
}

SWCP::Graph HDF5Reader::GetSWCGraph()
{
    SWCP::Graph graph;
    LibraryLock lock;
    QuietErrors quiet;
    Handle content = OpenHdf5Group(m_fileId, "Scene/Content");
    if (!content.Valid())
        return graph;
    int64_t firstId = 0;
    for (int k = 0;; ++k) {
        const std::string name = "Filaments" + std::to_string(k);
        if (!LinkExists(content, name))
            break;
        Handle filaments = OpenHdf5Group(content, name);
        if (!filaments.Valid())
            break;
        Handle graphs = OpenHdf5Group(filaments, "Graphs");
        if (!graphs.Valid())
            continue;

        std::vector<float> vertices;
        ReadTable(graphs, "Vertices", 5, H5T_NATIVE_FLOAT, m_path, vertices);
        const int64_t rows = static_cast<int64_t>(vertices.size() / 5);
        for (int64_t row = 0; row < rows; ++row) {
            const float* v = &vertices[static_cast<size_t>(row) * 5];
            const glm::vec3 p = glm::vec3(v[0], v[1], v[2]) + m_originShift;
            graph.vertices.emplace_back(firstId + row, 0, double(p.x), double(p.y), double(p.z), v[3]);
        }

        std::vector<int64_t> segments;
        ReadTable(graphs, "Segments", 2, H5T_NATIVE_INT64, m_path, segments);
        size_t dropped = 0;
        for (size_t i = 0; i + 1 < segments.size(); i += 2) {
            // A segment must join two vertices of its own group.
            if (segments[i] < 0 || segments[i] >= rows || segments[i + 1] < 0 || segments[i + 1] >= rows) {
                ++dropped;
                continue;
            }
            graph.edges.push_back({firstId + segments[i], firstId + segments[i + 1]});
        }
        if (dropped > 0)
            Print(LOG_WARNING, "%s: %zu segments of \"%s\" name vertices it does not have; they are skipped",
                  m_path.c_str(), dropped, name.c_str());
        firstId += rows;
    }
    return graph;
}

#undef H5CHECK
#define H5CHECK H5check(),
#undef H5OPEN
#define H5OPEN H5open(),
#undef H5T_NATIVE_UCHAR_g
#undef H5T_NATIVE_USHORT_g
#undef H5T_NATIVE_INT32_g
#undef H5T_NATIVE_UINT32_g
#undef H5T_NATIVE_INT64_g
#undef H5T_NATIVE_FLOAT_g
#undef H5T_NATIVE_DOUBLE_g
#undef H5T_C_S1_g
#undef H5P_CLS_LINK_ACCESS_ID_g
#undef H5P_CLS_GROUP_ACCESS_ID_g
#undef H5P_CLS_DATASET_ACCESS_ID_g
