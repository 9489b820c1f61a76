/*
 * Tests the typed settings store and the manager that keeps it in step with "config.xml". Store
 * tests parse XML from memory; manager tests run under a temporary home root, with defaults taken
 * from a test folder searched before the shipped one. A setting travels from the defaults into
 * memory and from there, on a save, through "config.tmp" into "config.xml". The manager's stores
 * are static and outlive each test, so only the files start afresh, and tests of missing names use
 * new ones. The last tests fork processes to show that killed or competing saves leave a whole
 * file.
 */
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/KnownFolders.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <xxhash.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using SB::Path;

namespace {

// Callers hand the result to a load within the same expression, because a std::string made from a
// literal argument lives only until that expression ends.
SB::FileHandle MemoryHandle(const std::string& text)
{
    return SB::FileHandle(new SB::MemoryFile(text.data(), text.size()), "memory.xml");
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // The search moves on by one character, so overlapping hits count too: "aa" occurs twice in
    // "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The catalogue of settings every part of the engine reads.
struct CatalogueRow {
    const char* type;
    const char* names;
};
// Adjacent literals are joined by the compiler, so each one that is continued must end in a comma,
// or two names would melt into one. A new setting needs an entry here, one in the shipped defaults
// and a higher total in the catalogue test.
const CatalogueRow Catalogue[] = {
    {"bool",
     "autoCountUseLowRes, autoCountVROff, childWindow, colorMeshesByLabel, componentColoring, cutMesh, cutSWC, "
     "cylinderPreviewSWC, demoMode, dilateCurrentMask, distanceFade, dvrStressTest, easierTouchpadControls, "
     "enableTeleport, eraseCurrentMask, forceIsotropicity, FXAA, hideKeyFrameIndicatorsByDefault, "
     "interpolateVoxels, lockRadiusL, lockRadiusR, loopControl, LumivoxUpdate0, maskBlank, mcConnectedComponents, mcHighestRes, "
     "mcSegmentation, mcSimpl, measureLineSegments, measureWithinCutplanes, meshTexLuminanceOn, MSAA, "
     "positiveMask, rayCastOnLaunch, renderMeshBackFaces, RenderToolsForScreenshot, roiShowDimensions, scaleBar, "
     "showAllPlanes, showAllProofPoints, showBoundingBox, showButtonLabels, showCitation, showLabels, "
     "showLastCountResult, showOnionSeriesNumbers, showOnionTrails, showPatchL, showPatchR, "
     "showProofRegionOvelap, showSubBoundBoxs, SingleScript, snapToAxis, splitEyeDisplay, swcCutL, swcCutR, "
     "swipeToRotate, toggleFixedLocation, traceWebRequests, useAutoRoomBrightness, useColorBlindMode, useHighDataQuality, "
     "useHighestMeshTagOpacity, useMSAA, usePodium, useProjectGridView, useSlabClippingL, useSlabClippingR, "
     "useSpatialAudio, watertight"},
    {"int",
     "assistedTracingCh.L, assistedTracingCh.R, autoCountChn, avatarColorARGB, avatarDownloadLimitMiB, avatarEmotion, "
     "avatarGlbVersion, "
     "bossDbCutoutAttempts, bossDbRequestTimeLimitSeconds, bossDbRetrySeconds, "
     "captureFrameRate, captureResolution, dilateDirLock, downloadTimeLimitSeconds, dvidBodyLimitMiB, dvidConnectTimeoutSeconds, dvidMaxBlockSize, "
     "dvidRequestTimeLimitSeconds, dvidSliceMaxSide, dvidStallSeconds, greenScreenColorARGB, localUDP, maxLevel, "
     "networkMessageLimitMiB, networkReceiveQueuePackets, ROIBrushType, serverTCPBasePort, serverUDPPort, "
     "shollRadiusInterval, skyboxID, sliceDistL, sliceDistR, sliceSizeL, sliceSizeR, stepReaderSeconds, "
     "stereoResolution, "
     "teleprompterFontSize, uploadTimeLimitSeconds, videoCaptureResolution, webRequestTimeLimitSeconds"},
    {"float",
     "autoCountKernel, blockStop, cameraSmoothing, captureBitRateMbps, controllerSmoothing, headClippingRadius, "
     "mcDepth, mcSmoothness, menuBrightness, mirrorSize, narratorVolume, patchSizeL, patchSizeR, radiusMultiplier, "
     "roomBrightness, scrollSpeed, skyboxBrightness, softwareVideoMemoryShare, slabWidthL, slabWidthR, "
     "slicePatchSizeL, slicePatchSizeR, "
     "surfaceCutOffset, timelineZoomL, timelineZoomR, voxelDistortionCoeff"},
    {"vec2", "podiumOffset"},
    {"vec3", "lastDronePosition, teleprompterPosition"},
    {"string",
     "activeSupplementalDirectory, allowedAvatarHosts, avatarAffiliation, avatarGlbURL, avatarName, bossDbApiAddress, "
     "bossDbToken, catalogueBearerToken, catalogueServiceAddress, defaultAudioInput, defaultAudioOutput, "
     "exhibitModeKeywords, roomServiceAddress, "
     "shareFrontEndAddress, swcTypes, uploadServiceAddress, usageServiceAddress, videoCaptureMode, voiceAudioKey, "
     "voltageFolder"},
};

std::vector<std::string> SplitNames(const char* list)
{
    std::vector<std::string> names;
    std::stringstream stream(list);
    std::string name;
    while (std::getline(stream, name, ',')) {
        // Only leading spaces are removed, which turns "a, b" into "a" and "b"; a space before a
        // comma would stay part of the name.
        name.erase(0, name.find_first_not_of(' '));
        names.push_back(name);
    }
    return names;
}

// Tells whether the name exists under exactly this type; the value read is thrown away. It asks
// the store itself and not the manager, so a missing name is not restored from the defaults on the
// way.
bool HasValue(const VariableConfigurations& store, const std::string& type, const char* name)
{
    bool b;
    int i;
    float f;
    glm::vec2 v2;
    glm::vec3 v3;
    std::string s;
    if (type == "bool") return store.GetBoolVariable(name, b);
    if (type == "int") return store.GetIntVariable(name, i);
    if (type == "float") return store.GetFloatVariable(name, f);
    if (type == "vec2") return store.GetVec2Variable(name, v2);
    if (type == "vec3") return store.GetVec3Variable(name, v3);
    // Any type not listed above is looked up as a string, so a new type in the catalogue needs a
    // branch of its own.
    return store.GetStringVariable(name, s);
}

// Splits a saved line of the form <TAB><type name="N" value="V" />. (No
// std::regex: its recursion overflows the stack on long values.)
bool ParseElementLine(const std::string& line, std::string& type, std::string& name)
{
    // Walks the line from left to right, each step starting where the last one ended. A line such
    // as <int name="n" value="5" /> after its tab gives "int" and "n". The outputs may already be
    // filled when a later step fails, so they count only if the result is true.
    if (line.compare(0, 2, "\t<") != 0)
        return false;
    size_t typeEnd = line.find(' ', 2);
    if (typeEnd == std::string::npos)
        return false;
    type = line.substr(2, typeEnd - 2);
    const std::string nameStart = " name=\"";
    if (line.compare(typeEnd, nameStart.size(), nameStart) != 0)
        return false;
    size_t nameEnd = line.find('"', typeEnd + nameStart.size());
    if (nameEnd == std::string::npos)
        return false;
    name = line.substr(typeEnd + nameStart.size(), nameEnd - typeEnd - nameStart.size());
    const std::string valueStart = "\" value=\"";
    if (line.compare(nameEnd, valueStart.size(), valueStart) != 0)
        return false;
    size_t valueEnd = line.find('"', nameEnd + valueStart.size());
    // The next raw quote must be the closing one, because a save writes quotes inside a value as
    // &quot;. Whatever follows it has to be exactly the end of the element.
    return valueEnd != std::string::npos && line.substr(valueEnd) == "\" />";
}

// The stores keep every name for the life of the process, so tests that
// need a name nobody has set yet take a new one each time they run.
std::string Fresh(const char* base)
{
    static int counter = 0;
    // All base names share the counter, so the number only makes a name unique and says nothing
    // about how often that base was used.
    return base + std::to_string(++counter);
}

// One element as a save writes it, without the leading tab.
std::string Element(const std::string& type, const std::string& name, const std::string& value)
{
    // The value is inserted without escaping, so callers pass only text that XML leaves unchanged.
    return "<" + type + " name=\"" + name + "\" value=\"" + value + "\" />";
}

const Path DataFolder = LUMIVOX_DATA_DIR;

// Resources for every test of the process (the registry only grows): a
// folder of test defaults searched before the shipped data folder. A test
// that needs its own defaults writes them there.
struct TestResources {
    LumivoxTest::TempDir dir;
    // Declared after the directory object because members are initialised in this order and the
    // path is taken from it.
    Path folder = dir.Path();
    TestResources()
    {
        // The order of the two calls decides which "DefaultVarConfig.xml" wins; while the test
        // folder has none, the shipped one is found.
        SB::FileSystem::AddResourcesSearchPath(folder);
        SB::FileSystem::AddResourcesSearchPath(DataFolder);
    }
};

TestResources& Resources()
{
    // Built on the first call, which comes from a running test and so after DataFolder is
    // initialised; later calls add no further search paths.
    static TestResources resources;
    return resources;
}

// Every test gets an empty home root, so "config.xml" starts missing.
class ConfigManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Resources();
        std::error_code ec;
        // Drops defaults written by an earlier test. The overload with an error code is used
        // because the file is usually missing, which must not throw.
        fs::remove(Resources().folder / "DefaultVarConfig.xml", ec);
        m_temp = m_tempDir.Path();
        m_oldRoot = std::getenv(SB::KnownFolders::HomeRootVariable) ? std::getenv(SB::KnownFolders::HomeRootVariable) : "";
        // The home root has to be redirected before the manager is first used in the test, or it
        // would read and write the real user's settings.
        setenv(SB::KnownFolders::HomeRootVariable, m_temp.c_str(), 1);
        m_config = m_temp / ".local" / "share" / "Lumivox" / "config.xml";
    }
    void TearDown() override
    {
        LoggingFunc = nullptr;
        // An empty text stands for "was not set", so the variable is removed rather than left
        // behind empty.
        if (m_oldRoot.empty())
            unsetenv(SB::KnownFolders::HomeRootVariable);
        else
            setenv(SB::KnownFolders::HomeRootVariable, m_oldRoot.c_str(), 1);
    }

    // Test defaults: the shipped ones plus `extra` elements.
    void UseDefaults(const std::string& extra)
    {
        std::string text = LumivoxTest::ReadText(DataFolder / "DefaultVarConfig.xml");
        // The extra elements go in just before the closing tag. They break the sorted layout of a
        // save, which does not matter, as loading takes elements in any order.
        text.insert(text.find("</config>"), extra);
        LumivoxTest::WriteText(Resources().folder / "DefaultVarConfig.xml", text);
    }

    LumivoxTest::TempDir m_tempDir;
    Path m_temp;
    Path m_config;
    std::string m_oldRoot;
};

TEST(VariableConfigurations, KeyIsXxh32OfTheNameWithTheSettingsSeed)
{
    // The keys decide the order of the elements in a saved file, so a different hash or seed would
    // also change the layout the shipped defaults must match. The empty name is included because
    // elements without a name are stored under it.
    for (const char* name : {"demoMode", "skyboxID", "", "assistedTracingCh.L"})
        EXPECT_EQ(VariableConfigurations::GetKey(name), XXH32(name, std::strlen(name), 0x01234567u)) << name;
}

TEST(VariableConfigurations, ShippedDefaultsHoldTheWholeCatalogueInSavedForm)
{
    const std::string text = LumivoxTest::ReadText(DataFolder / "DefaultVarConfig.xml");
    VariableConfigurations defaults;
    defaults.Load(MemoryHandle(text));
    std::set<uint32_t> keys;
    size_t total = 0;
    for (const CatalogueRow& row : Catalogue) {
        for (const std::string& name : SplitNames(row.names)) {
            EXPECT_TRUE(HasValue(defaults, row.type, name.c_str())) << row.type << " " << name;
            // Keys of all types go into one set, so a collision between, say, a bool and an int
            // name is found as well.
            keys.insert(VariableConfigurations::GetKey(name.c_str()));
            ++total;
        }
    }
    EXPECT_EQ(total, 159u);
    EXPECT_EQ(keys.size(), total) << "two catalogue names share a key";
    // The loop above shows that each listed name is in the file; the equal count shows the
    // reverse, that the file holds no element missing from the catalogue.
    EXPECT_EQ(Count(text, " name="), total);
    // Written exactly as a save writes it, so a first start copies it as is.
    EXPECT_EQ(defaults.ToXml(), text);

    std::string swcTypes;
    ASSERT_TRUE(defaults.GetStringVariable("swcTypes", swcTypes));
    // The expected form is number:label pairs separated by semicolons, such as "1:first;2:second",
    // with no semicolon at the end.
    EXPECT_TRUE(std::regex_match(swcTypes, std::regex(R"(\d+:[^;:]+(;\d+:[^;:]+)*)"))) << swcTypes;
}

TEST(VariableConfigurations, LoadingEdgeCases)
{
    struct Row {
        const char* what;
        const char* text;
        int expected; // value of the int "n" afterwards, -1 when absent
    };
    // Bad input never raises an error: a wrong root or plain text yields nothing, a file that
    // breaks off keeps the elements before the break, and an unreadable or absent number counts as
    // 0 but still creates the setting.
    const Row rows[] = {
        {"later element wins", "<config><int name=\"n\" value=\"1\"/><int name=\"n\" value=\"2\"/></config>", 2},
        {"unknown element skipped",
         "<config><color name=\"n\" value=\"9\"/><int name=\"n\" value=\"3\"/></config>", 3},
        {"not xml", "this is not a settings file", -1},
        {"other root", "<settings><int name=\"n\" value=\"4\"/></settings>", -1},
        {"empty", "", -1},
        {"broken off", "<?xml version=\"1.0\"?>\n<config>\n\t<int name=\"n\" value=\"5\" />\n\t<int name=", 5},
        {"malformed number", "<config><int name=\"n\" value=\"x\"/></config>", 0},
        {"missing value", "<config><int name=\"n\"/></config>", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        VariableConfigurations store;
        store.Load(MemoryHandle(row.text));
        // A failed lookup must leave the variable untouched, so -1 surviving means the name is
        // absent, as opposed to present with the value 0.
        int value = -1;
        store.GetIntVariable("n", value);
        EXPECT_EQ(value, row.expected);
    }

    VariableConfigurations store;
    // An empty handle, as from a file that could not be opened, loads nothing.
    store.Load(SB::FileHandle());
    int unused = 0;
    EXPECT_FALSE(store.GetIntVariable("n", unused));

    // A missing name attribute reads as the empty name.
    store.Load(MemoryHandle("<config><float value=\"0.25\"/></config>"));
    float nameless = 0;
    EXPECT_TRUE(store.GetFloatVariable("", nameless));
    EXPECT_FLOAT_EQ(nameless, 0.25f);

    // Vectors start at zero, matrices at the identity, before a short text.
    store.Load(MemoryHandle("<config><vec3 name=\"v\" value=\"7\"/><mat3 name=\"m\" value=\"2\"/></config>"));
    glm::vec3 v;
    glm::mat3 m;
    ASSERT_TRUE(store.GetVec3Variable("v", v));
    ASSERT_TRUE(store.GetMat3Variable("m", m));
    // The single number fills only the first component; in the matrix it replaces the first
    // diagonal element and the rest keep their starting values.
    EXPECT_EQ(v, glm::vec3(7, 0, 0));
    EXPECT_EQ(m[0][0], 2.0f);
    EXPECT_EQ(m[1][1], 1.0f);
    EXPECT_EQ(m[2][2], 1.0f);
    EXPECT_EQ(m[1][0], 0.0f);
}

TEST(VariableConfigurations, LoadVariableTakesTheFirstElementOfThatName)
{
    // The name "b" occurs first as a float and later as an int, and "c" first under an unknown
    // type, so the results show that the search ends at the first match by name, whatever its
    // type.
    const std::string text = "<config><int name=\"a\" value=\"1\"/><float name=\"b\" value=\"2\"/>"
                             "<color name=\"c\" value=\"3\"/><int name=\"c\" value=\"4\"/>"
                             "<int name=\"b\" value=\"5\"/></config>";
    VariableConfigurations store;
    EXPECT_TRUE(store.LoadVariable(MemoryHandle(text), "b"));
    float b = 0;
    int unused = 0;
    EXPECT_TRUE(store.GetFloatVariable("b", b));
    EXPECT_EQ(b, 2.0f);
    EXPECT_FALSE(store.GetIntVariable("b", unused));
    EXPECT_FALSE(store.GetIntVariable("a", unused));
    // The first "c" has no type this store knows: loading stops there.
    EXPECT_FALSE(store.LoadVariable(MemoryHandle(text), "c"));
    EXPECT_FALSE(store.GetIntVariable("c", unused));
    // Names are compared with their case, so "C" matches none of the elements.
    EXPECT_FALSE(store.LoadVariable(MemoryHandle(text), "C"));
}

TEST_F(ConfigManagerTest, FirstStartWritesTheDefaultsInSavedForm)
{
    ASSERT_FALSE(fs::exists(m_config));
    ConfigManager::LoadConfig();
    ASSERT_TRUE(fs::is_regular_file(m_config));

    // One element per line in the saved layout, the types in their order and
    // the keys ascending within each type.
    const std::string text = LumivoxTest::ReadText(m_config);
    std::istringstream lines(text);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "<?xml version=\"1.0\"?>");
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "<config>");
    // The index in this list is a type's rank in the file. A save that adds a type or moves one
    // has to be matched here.
    const std::vector<std::string> types = {"bool", "int", "float", "vec2", "vec3", "vec4", "quat", "mat3", "mat4", "string"};
    size_t lastType = 0;
    uint32_t lastKey = 0;
    bool closed = false;
    while (std::getline(lines, line)) {
        if (line == "</config>") {
            closed = true;
            break;
        }
        std::string typeName, name;
        // Works line by line because a newline inside a value is saved as &#10; and so never
        // splits an element.
        ASSERT_TRUE(ParseElementLine(line, typeName, name)) << line.substr(0, 200);
        size_t type = std::find(types.begin(), types.end(), typeName) - types.begin();
        ASSERT_LT(type, types.size()) << line;
        uint32_t key = VariableConfigurations::GetKey(name.c_str());
        ASSERT_GE(type, lastType) << line;
        // Keys are compared only within a type, since they start again from a low value at the
        // next one. The strict comparison also rules out the same name twice.
        if (type == lastType) {
            EXPECT_GT(key, lastKey) << line;
        }
        lastType = type;
        lastKey = key;
    }
    EXPECT_TRUE(closed);

    // Every default line is there, in the same order.
    std::istringstream defaults(LumivoxTest::ReadText(DataFolder / "DefaultVarConfig.xml"));
    // The written file is never rewound, so finding each default line after the previous one
    // proves the order too. Extra lines in between are skipped: names set by earlier tests are
    // still in memory and are saved along.
    std::istringstream written(text);
    std::string wanted;
    while (std::getline(defaults, wanted)) {
        bool found = false;
        while (!found && std::getline(written, line))
            found = line == wanted;
        EXPECT_TRUE(found) << wanted;
    }

    EXPECT_FALSE(ConfigManager::GetBoolVariable("demoMode"));
    EXPECT_EQ(ConfigManager::GetIntVariable("captureFrameRate"), 30);
    EXPECT_EQ(ConfigManager::GetStringVariable("videoCaptureMode"), "Normal");
    int version = 0;
    // The format version is kept in a separate store of constants, not among the settings.
    EXPECT_TRUE(ConfigManager::m_constants.GetIntVariable("settingsFormatVersion", version));
    EXPECT_EQ(version, 1);
    // "config.tmp" does not outlive a save.
    EXPECT_FALSE(fs::exists(m_config.parent_path() / "config.tmp"));
}

TEST_F(ConfigManagerTest, EveryTypeRoundTripsThroughConfigXml)
{
    ConfigManager::LoadConfig();
    // Holds the characters that would break an attribute value if written raw: ampersand, quotes,
    // angle brackets, newline and tab.
    const std::string awkward = "Tom & Jerry say \"hi\"\nsecond line\tand <tags>";
    ConfigManager::SetBoolVariable("rtBool", true);
    ConfigManager::SetIntVariable("rtInt", -123456);
    ConfigManager::SetFloatVariable("rtFloat", 0.5f);
    ConfigManager::SetVec2Variable("rtVec2", glm::vec2(-1.25f, 2.5f));
    ConfigManager::SetVec3Variable("rtVec3", glm::vec3(1, 2, 3));
    ConfigManager::m_variables.SetVec4Variable("rtVec4", glm::vec4(1, 2, 3, 4));
    // glm's constructor takes w first, and the saved text checked below has the same order, so 0.5
    // is w and 0.1 is x.
    ConfigManager::m_variables.SetQuatVariable("rtQuat", glm::quat(0.5f, 0.1f, 0.2f, 0.3f));
    glm::mat3 m3(1, 2, 3, 4, 5, 6, 7, 8, 9);
    glm::mat4 m4(1.0f);
    // glm matrices are indexed by column, so this sets the translation and would expose a save
    // that swapped rows and columns.
    m4[3] = glm::vec4(10, 20, 30, 1);
    ConfigManager::m_variables.SetMat3Variable("rtMat3", m3);
    ConfigManager::m_variables.SetMat4Variable("rtMat4", m4);
    ConfigManager::SetStringVariable("rtString", awkward);
    ConfigManager::SaveConfig();

    const std::string text = LumivoxTest::ReadText(m_config);
    EXPECT_NE(text.find("<bool name=\"rtBool\" value=\"True\" />"), std::string::npos);
    EXPECT_NE(text.find("<float name=\"rtFloat\" value=\"0.500000\" />"), std::string::npos);
    EXPECT_NE(text.find("<vec3 name=\"rtVec3\" value=\"1.000000 2.000000 3.000000\" />"), std::string::npos);
    EXPECT_NE(text.find("<quat name=\"rtQuat\" value=\"0.500000 0.100000 0.200000 0.300000\" />"), std::string::npos);
    EXPECT_NE(text.find("&amp;"), std::string::npos);
    EXPECT_NE(text.find("&quot;"), std::string::npos);
    // An XML parser turns a raw newline in an attribute into a space, so the text survives only if
    // it is written as a character reference.
    EXPECT_NE(text.find("&#10;"), std::string::npos);

    // Another store reading the file sees every value again.
    VariableConfigurations reread;
    // A separate store starts empty, so whatever it returns can only have come from the file and
    // not from the manager's memory.
    reread.Load(SB::FileSystem::OpenFile("config.xml", SB::IFile::FILE_READ, SB::Location::LocalAppData));
    bool b = false;
    int i = 0;
    float f = 0;
    glm::vec2 v2;
    glm::vec3 v3;
    glm::vec4 v4;
    glm::quat q;
    glm::mat3 r3;
    glm::mat4 r4;
    std::string s;
    ASSERT_TRUE(reread.GetBoolVariable("rtBool", b));
    ASSERT_TRUE(reread.GetIntVariable("rtInt", i));
    ASSERT_TRUE(reread.GetFloatVariable("rtFloat", f));
    ASSERT_TRUE(reread.GetVec2Variable("rtVec2", v2));
    ASSERT_TRUE(reread.GetVec3Variable("rtVec3", v3));
    ASSERT_TRUE(reread.GetVec4Variable("rtVec4", v4));
    ASSERT_TRUE(reread.GetQuatVariable("rtQuat", q));
    ASSERT_TRUE(reread.GetMat3Variable("rtMat3", r3));
    ASSERT_TRUE(reread.GetMat4Variable("rtMat4", r4));
    ASSERT_TRUE(reread.GetStringVariable("rtString", s));
    EXPECT_TRUE(b);
    EXPECT_EQ(i, -123456);
    // Exact comparison works here because 0.5 is represented exactly and needs fewer than six
    // decimals; 0.1 in the quaternion does not, hence the tolerant checks there.
    EXPECT_EQ(f, 0.5f);
    EXPECT_EQ(v2, glm::vec2(-1.25f, 2.5f));
    EXPECT_EQ(v3, glm::vec3(1, 2, 3));
    EXPECT_EQ(v4, glm::vec4(1, 2, 3, 4));
    EXPECT_FLOAT_EQ(q.w, 0.5f);
    EXPECT_FLOAT_EQ(q.x, 0.1f);
    EXPECT_FLOAT_EQ(q.z, 0.3f);
    EXPECT_EQ(r3, m3);
    EXPECT_EQ(r4, m4);
    EXPECT_EQ(s, awkward);

    // A load over changed memory brings the saved values back; a float keeps
    // six decimals.
    ConfigManager::SetIntVariable("rtInt", 7);
    ConfigManager::SetFloatVariable("rtFloat", 0.1234567f);
    ConfigManager::SaveConfig();
    // The 8 is set after the save and exists only in memory, so reading 7 after the load proves
    // that the file wins.
    ConfigManager::SetIntVariable("rtInt", 8);
    ConfigManager::LoadConfig();
    EXPECT_EQ(ConfigManager::GetIntVariable("rtInt"), 7);
    EXPECT_NEAR(ConfigManager::GetFloatVariable("rtFloat"), 0.123457f, 1e-7f);
}

TEST_F(ConfigManagerTest, TypedSetsChangeMemoryAndTheHostSetsSave)
{
    ConfigManager::LoadConfig();
    const std::string counter = Fresh("hostCounter");
    ConfigManager::SetIntVariable(counter.c_str(), 11);
    EXPECT_EQ(ConfigManager::GetIntVariable(counter.c_str()), 11);
    // The class's own setter changes memory only: the new name must not be in the file yet. The
    // ConfigManager_ functions below save with each call.
    EXPECT_EQ(LumivoxTest::ReadText(m_config).find(counter), std::string::npos);

    ConfigManager_SetIntVariable(counter.c_str(), 12);
    EXPECT_NE(LumivoxTest::ReadText(m_config).find(Element("int", counter, "12")), std::string::npos);
    ConfigManager_SetFloatVariable("hostFloat", 1.5f);
    EXPECT_NE(LumivoxTest::ReadText(m_config).find(Element("float", "hostFloat", "1.500000")), std::string::npos);
    ConfigManager_SetStringVariable("hostText", "abcdef");
    EXPECT_NE(LumivoxTest::ReadText(m_config).find(Element("string", "hostText", "abcdef")), std::string::npos);

    EXPECT_EQ(ConfigManager_GetIntVariable(counter.c_str()), 12);
    EXPECT_EQ(ConfigManager_GetFloatVariable("hostFloat"), 1.5f);
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // The result is the full length of the text, 6, although only three characters and the
    // terminator fit. A caller sees from a result not smaller than its buffer that the text was
    // cut. The buffer starts full of 'x' so that a missing terminator would show.
    EXPECT_EQ(ConfigManager_GetStringVariable("hostText", buffer, sizeof(buffer)), 6);
    EXPECT_STREQ(buffer, "abc");
    ConfigManager* manager = ConfigManager_Create();
    EXPECT_NE(manager, nullptr);
    ConfigManager_Destroy(manager);
}

TEST_F(ConfigManagerTest, MissingSettingIsRestoredFromTheDefaultsOnce)
{
    const std::string restore = Fresh("restoreMe");
    const std::string typedAsInt = Fresh("typedAsInt");
    // The defaults must be in place before the first read, which is when the missing name is
    // looked up in them.
    UseDefaults(Element("int", restore, "42") + "\n" + Element("int", typedAsInt, "3") + "\n");
    // A config.xml of an older version that lacks the settings.
    LumivoxTest::WriteText(m_config, "<?xml version=\"1.0\"?>\n<config>\n</config>\n");
    ConfigManager::LoadConfig();
    // Capturing starts after the load, so the counts below cover only the messages caused by the
    // reads.
    LumivoxTest::LogCapture logged;

    EXPECT_EQ(ConfigManager::GetIntVariable(restore.c_str()), 42);
    EXPECT_EQ(Count(logged.Text(), "Trying to get a variable \"" + restore + "\" that does not exist!!! Trying to reset it"), 1u);
    EXPECT_EQ(Count(logged.Text(), "Reset of settings didn't help"), 0u);
    // The restored value is saved at once, so the next start finds it in the file.
    EXPECT_NE(LumivoxTest::ReadText(m_config).find(Element("int", restore, "42")), std::string::npos);

    // A float whose default is an int element: the int is loaded, the float
    // is still missing.
    logged.Clear();
    // Restoring goes by name and not by type: the int element is loaded, the second lookup as a
    // float fails again, and the caller gets zero.
    EXPECT_EQ(ConfigManager::GetFloatVariable(typedAsInt.c_str()), 0.0f);
    EXPECT_EQ(Count(logged.Text(), "Trying to get a variable \"" + typedAsInt + "\""), 1u);
    EXPECT_EQ(Count(logged.Text(), "Reset of settings didn't help. Stopping"), 1u);
    EXPECT_NE(logged.Text().find("File:"), std::string::npos);
    int asInt = 0;
    // Reads the store directly, because the manager's getter would itself restore a missing value
    // and hide whether it was already there.
    EXPECT_TRUE(ConfigManager::m_variables.GetIntVariable(typedAsInt.c_str(), asInt));
    EXPECT_EQ(asInt, 3);
}

TEST_F(ConfigManagerTest, AnUnknownSettingDoesNotRewriteConfigXmlOnEveryRead)
{
    const std::string unknown = Fresh("neverDefinedAnywhere");
    ConfigManager::LoadConfig();
    LumivoxTest::LogCapture logged;
    EXPECT_EQ(ConfigManager::GetIntVariable(unknown.c_str()), 0);
    EXPECT_EQ(Count(logged.Text(), "Trying to get a variable \"" + unknown + "\""), 1u);
    EXPECT_EQ(Count(logged.Text(), "Reset of settings didn't help. Stopping"), 1u);
    ASSERT_TRUE(fs::exists(m_config));

    // Later reads (a frame loop) answer from memory: no log, no file access.
    fs::remove(m_config);
    logged.Clear();
    for (int frame = 0; frame < 100; ++frame)
        EXPECT_EQ(ConfigManager::GetIntVariable(unknown.c_str()), 0);
    EXPECT_TRUE(logged.Text().empty());
    EXPECT_FALSE(fs::exists(m_config));
    // Another type of the same name is a setting of its own.
    EXPECT_EQ(ConfigManager::GetStringVariable(unknown.c_str()), "");
    // The log was last cleared before the loop, so this one message must come from the string
    // read: a failed lookup is remembered for name and type together.
    EXPECT_EQ(Count(logged.Text(), "Trying to get a variable"), 1u);

    // New defaults after a reset are consulted again.
    UseDefaults(Element("int", unknown, "5") + "\n");
    // The reset must also forget which names were found missing; otherwise the next read would go
    // on answering 0 from memory instead of finding the 5.
    ConfigManager::ResetConfig();
    EXPECT_EQ(ConfigManager::GetIntVariable(unknown.c_str()), 5);
}

TEST_F(ConfigManagerTest, UnreadableConfigXmlIsKeptAndFilledNameByName)
{
    const std::string fill = Fresh("fillMe");
    UseDefaults(Element("bool", fill, "True") + "\n");
    LumivoxTest::WriteText(m_config, "garbage, not a settings file");
    ConfigManager::LoadConfig();
    // Loading alone must not overwrite a file it cannot parse. Only the read of a missing name
    // below triggers a save, which then replaces the garbage with a proper file.
    EXPECT_EQ(LumivoxTest::ReadText(m_config), "garbage, not a settings file");
    EXPECT_TRUE(ConfigManager::GetBoolVariable(fill.c_str()));
    EXPECT_NE(LumivoxTest::ReadText(m_config).find(Element("bool", fill, "True")), std::string::npos);
}

TEST_F(ConfigManagerTest, AFailedSaveKeepsTheOldConfigXml)
{
    ConfigManager::LoadConfig();
    ConfigManager::SetIntVariable("keptValue", 1);
    ConfigManager::SaveConfig();
    const std::string before = LumivoxTest::ReadText(m_config);

    // A folder in the way of "config.tmp" makes every write fail.
    fs::create_directory(m_config.parent_path() / "config.tmp");
    LumivoxTest::LogCapture logged;
    ConfigManager::SetIntVariable("keptValue", 2);
    ConfigManager::SaveConfig();
    EXPECT_EQ(LumivoxTest::ReadText(m_config), before);
    EXPECT_NE(logged.Text().find("config.tmp"), std::string::npos);

    // Resets write through the same path and keep the file as well.
    ConfigManager::ResetConfig();
    EXPECT_EQ(LumivoxTest::ReadText(m_config), before);
    ConfigManager::ResetVariable("demoMode");
    EXPECT_EQ(LumivoxTest::ReadText(m_config), before);

    fs::remove(m_config.parent_path() / "config.tmp");
    ConfigManager::SaveConfig();
    // The 2 is still in memory because "keptValue" is not among the defaults, so neither reset
    // touched it. Once the obstacle is gone, the next save succeeds without a new load.
    EXPECT_NE(LumivoxTest::ReadText(m_config).find("<int name=\"keptValue\" value=\"2\" />"), std::string::npos);
}

// The settings may hold tokens: a first file is its owner's alone, and a
// rewrite keeps the mode the owner gave it, also over a leftover
// "config.tmp" that was readable by everyone.
TEST_F(ConfigManagerTest, ConfigXmlIsCreatedPrivateAndKeepsItsModeWhenRewritten)
{
    const auto modeOf = [](const Path& path) {
        return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
    };
    // With this mask an ordinarily created file would get mode 0644, so the 0600 found below must
    // have been asked for explicitly.
    const mode_t mask = ::umask(022);
    ConfigManager::LoadConfig();
    ASSERT_TRUE(fs::is_regular_file(m_config));
    EXPECT_EQ(modeOf(m_config), 0600u);

    for (const unsigned mode : {0600u, 0640u, 0644u}) {
        SCOPED_TRACE(mode);
        fs::permissions(m_config, static_cast<fs::perms>(mode));
        LumivoxTest::WriteText(m_config.parent_path() / "config.tmp", "left by a killed save");
        // The mode is set separately because the mask would have cut it when the file was created.
        fs::permissions(m_config.parent_path() / "config.tmp", static_cast<fs::perms>(0666));
        // The token differs in each round, which proves that this save reached the file: mode 0600
        // is 384 in decimal and gives "secret-384".
        ConfigManager::SetStringVariable("bossDbToken", "secret-" + std::to_string(mode));
        ConfigManager::SaveConfig();
        EXPECT_EQ(modeOf(m_config), mode);
        EXPECT_NE(LumivoxTest::ReadText(m_config).find("secret-" + std::to_string(mode)), std::string::npos);
        EXPECT_FALSE(fs::exists(m_config.parent_path() / "config.tmp"));
    }
    ::umask(mask);
}

// Kills a process that saves without pause at random moments: after every
// kill "config.xml" must hold either the old or the new settings, whole.
TEST_F(ConfigManagerTest, KillingASaveAtAnyMomentLeavesAWholeConfigXml)
{
    ConfigManager::LoadConfig();
    // Large values widen the window in which a write is under way.
    const std::string first(64 * 1024, 'a');
    // Each value is one repeated letter, so a file that mixed two saves would yield a text equal
    // to neither.
    const std::string second(64 * 1024, 'b');
    ConfigManager::SetStringVariable("crashMarker", first);
    ConfigManager::SetBoolVariable("crashFlag", true);
    ConfigManager::SaveConfig();

    // The fixed seed repeats the same delays on each run; where in a save the kill lands still
    // depends on the machine.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayMicroseconds(0, 20000);
    const int kills = 25;
    int interrupted = 0;
    for (int round = 0; round < kills; ++round) {
        // The child gets a copy of the settings in memory but shares the files, so its changes
        // reach the parent only through "config.xml".
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The time limit ends the child even if the parent stops before killing it. It is far
            // above the longest delay of 20 ms.
            auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (int i = 0; std::chrono::steady_clock::now() < stop; ++i) {
                ConfigManager::SetStringVariable("crashMarker", i % 2 ? first : second);
                ConfigManager::SaveConfig();
            }
            // Leaves without running exit handlers or static destructors, and keeps the child from
            // going on with the parent's tests.
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        // Waiting for the child to be gone comes before the file is read, so no write can still be
        // under way.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Counts only children ended by the signal; one that had left by itself would not have
        // been interrupted while saving.
        interrupted += WIFSIGNALED(status) ? 1 : 0;

        ASSERT_TRUE(fs::is_regular_file(m_config)) << "round " << round;
        VariableConfigurations saved;
        saved.Load(SB::FileSystem::OpenFile("config.xml", SB::IFile::FILE_READ, SB::Location::LocalAppData));
        std::string marker;
        bool flag = false;
        int captureFrameRate = 0;
        ASSERT_TRUE(saved.GetStringVariable("crashMarker", marker)) << "round " << round;
        EXPECT_TRUE(marker == first || marker == second) << "round " << round;
        // These two settings never change in the loop, so they must be found after each kill;
        // their absence would mean a file cut short.
        EXPECT_TRUE(saved.GetBoolVariable("crashFlag", flag));
        EXPECT_TRUE(saved.GetIntVariable("captureFrameRate", captureFrameRate));
    }
    EXPECT_EQ(interrupted, kills);
}

// Processes saving at the same moment (two windows, the command line) take
// turns: every save succeeds and "config.xml" ends whole, holding one
// writer's settings.
TEST_F(ConfigManagerTest, ProcessesSavingAtOnceTakeTurns)
{
    ConfigManager::LoadConfig();
    ConfigManager::SaveConfig();
    const std::string large(64 * 1024, 'w');
    constexpr int kWriters = 4;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Capturing begins inside the child, so each writer sees its own messages only.
            LumivoxTest::LogCapture logged;
            for (int i = 0; i < 40; ++i) {
                // The leading digit tells the writers apart, and it has to stay a single digit for
                // the size check at the end to hold.
                ConfigManager::SetStringVariable("writerMarker", std::to_string(w) + large);
                ConfigManager::SaveConfig();
            }
            // A failed save reports itself only in the log, so an error line is turned into the
            // exit status, the one thing the parent can read.
            _exit(logged.Contains("E: ") ? 1 : 0);
        }
        writers.push_back(child);
    }
    // All writers must have finished before the file is checked, as any of them may be the last to
    // save.
    for (pid_t child : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed in writer " << child;
    }
    VariableConfigurations saved;
    saved.Load(SB::FileSystem::OpenFile("config.xml", SB::IFile::FILE_READ, SB::Location::LocalAppData));
    std::string marker;
    ASSERT_TRUE(saved.GetStringVariable("writerMarker", marker));
    // One digit plus the 64 KiB filler: a shorter value would mean a truncated file. Which writer
    // came last is left open.
    EXPECT_EQ(marker.size(), large.size() + 1);
    EXPECT_FALSE(fs::exists(m_config.parent_path() / "config.tmp"));
}

} // namespace
