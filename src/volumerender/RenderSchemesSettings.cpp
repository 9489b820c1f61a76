// The render settings of a RenderSchemes in the project database, per
// display preset, and the database functions they use.
#include "volumerender/RenderSchemes.h"

#include "volumerender/PaletteReadBack.h"
#include "volumerender/RenderSettingsDatabase.h"
#include "volumerender/SliderComponents.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/Project.h"

#include "foundation/FileHandle.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/Serialisation.h"


#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

// Legacy record value that selected the transfer function.
constexpr int32_t kLegacyTransferFunctionNumber = -2;

// Record names of presets other than 0 end with the preset number.
std::string PresetSuffix(int preset)
{
    // Preset 0 and negative numbers add nothing, so preset 0 uses "renders" and preset 2 uses
    // "renders2". Saving and loading must form names through this function alike, or stored
    // records are not found again.
    return preset > 0 ? std::to_string(preset) : std::string();
}

// Of two parameters on one uniform the later text stays. Five decimals limit what a round trip
// keeps: 0.123456 is stored as 0.12346.
template <typename T>
void AddToMap(const std::vector<SliderParameter<T>>& parameters, std::map<std::string, std::string>& map)
{
    for (const SliderParameter<T>& parameter : parameters)
        map[parameter.uniform] = SliderValueText(parameter.value, 5); // "%.5f" per component
}

// Copies kCount numbers without checking the length, so the caller has to pass at least that many;
// LoadShaderSettings ensures it by choosing the list from the number count. The numbers go into
// the stored value as they are, with no conversion for logarithmic sliders.
template <typename T>
void SetValues(std::vector<SliderParameter<T>>& parameters, const std::string& uniform,
               const std::vector<float>& numbers)
{
    for (SliderParameter<T>& parameter : parameters) {
        if (parameter.uniform != uniform)
            continue;
        float* components = SliderComponents<T>::Of(parameter.value);
        for (int i = 0; i < SliderComponents<T>::kCount; ++i)
            components[i] = numbers[i];
    }
}

// Each single space separates, so "a b " gives "a", "b" and an empty piece, and an empty text
// gives one empty piece. ParseNumbers depends on those empty pieces to refuse badly spaced
// numbers.
std::vector<std::string> SplitAtSpaces(const std::string& text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t space = text.find(' ', start);
        // At the last piece space is npos; the length is then larger than what is left, and substr
        // cuts it to the rest of the text.
        pieces.push_back(text.substr(start, space - start));
        if (space == std::string::npos)
            return pieces;
        start = space + 1;
    }
}

// Every piece must be a whole finite float; nothing otherwise.
std::optional<std::vector<float>> ParseNumbers(const std::vector<std::string>& pieces)
{
    std::vector<float> numbers;
    numbers.reserve(pieces.size());
    for (const std::string& piece : pieces) {
        float number = 0.0f;
        const char* end = piece.data() + piece.size();
        // from_chars reads a decimal point whatever the locale is, and reports in stop how far it
        // got, so "1.5x" is refused. It also accepts "inf" and "nan", which is why the finite test
        // is needed.
        const auto [stop, error] = std::from_chars(piece.data(), end, number);
        if (piece.empty() || error != std::errc() || stop != end || !std::isfinite(number))
            return std::nullopt;
        numbers.push_back(number);
    }
    return numbers;
}

// The readers below check the element count against the bytes present, so
// a damaged or hostile count never reaches an allocation.
bool CountFits(const std::string& bytes, size_t elementSize, const std::string& key)
{
    // The count keeps -1 when there are fewer than 4 bytes. Testing count < 0 first then prevents
    // the unsigned subtraction from wrapping round.
    int32_t count = -1;
    if (bytes.size() >= sizeof(count))
        std::memcpy(&count, bytes.data(), sizeof(count));
    // Dividing the bytes, instead of multiplying the count, cannot overflow. With 8-byte elements
    // and 20 bytes, (20 - 4) / 8 = 2: a count of 2 passes and 3 is refused. Bytes left over after
    // the last element are accepted.
    if (count < 0 || (bytes.size() - sizeof(count)) / elementSize < static_cast<size_t>(count)) {
        Print(LOG_ERROR, "List under %s is damaged (%zu bytes); read as empty.", key.c_str(), bytes.size());
        VXLOG_LOCATION();
        return false;
    }
    return true;
}

// An absent key gives the default list, but a damaged record gives an empty one. elementSize is
// the number of stored bytes per element and has to agree with what ReadFromFile takes for this
// list type.
template <typename List>
void ReadList(const ProjectIO::DBAccessor& db, List& list, const std::string& key, const List& defaultList,
              size_t elementSize)
{
    std::string bytes;
    if (!db.GetRaw(key, bytes)) {
        list = defaultList;
        return;
    }
    list.clear();
    if (!CountFits(bytes, elementSize, key))
        return;
    // The file reads directly from bytes without a copy, so bytes must outlive it; being declared
    // earlier, it is destroyed later.
    SB::FileHandle file(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()), SB::Path());
    SB::ReadFromFile(file, list);
}

template <typename List>
void WriteList(ProjectIO::DBAccessor& db, const std::string& key, const List& list)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
    SB::WriteToFile(file, list);
    // Pointer and size are passed together because the data is binary and may hold zero bytes, at
    // which a plain C string would end.
    db.PutRaw(key, std::string(file.GetPointerConst(), file.GetSize()));
}

} // namespace

// --- Database functions -----------------------------------------------------------

void ReadExperimentValue(const ProjectIO::DBAccessor& db, std::string& value, const std::string& name,
                         const std::string& defaultValue)
{
    // Both a name that forms no key and a key without a record end in the default value, so the
    // caller cannot tell them apart.
    std::string key;
    value = db.ExperimentKey(name, key) ? db.GetString(key, defaultValue) : defaultValue;
}

void ReadFloatPairListFromProject(const ProjectIO::DBAccessor& db, std::vector<std::pair<float, float>>& list,
                                  const std::string& key, const std::vector<std::pair<float, float>>& defaultList)
{
    ReadList(db, list, key, defaultList, 2 * sizeof(float));
}

void ReadFloatVec3PairListFromProject(const ProjectIO::DBAccessor& db,
                                      std::vector<std::pair<float, glm::vec3>>& list, const std::string& key,
                                      const std::vector<std::pair<float, glm::vec3>>& defaultList)
{
    // One float and the three of the vec3 make 16 bytes, the same layout that
    // WriteVec4ListToProject stores.
    ReadList(db, list, key, defaultList, 4 * sizeof(float));
}

void WriteFloatPairListToProject(ProjectIO::DBAccessor& db, const std::string& key,
                                 const std::vector<std::pair<float, float>>& list)
{
    WriteList(db, key, list);
}

void WriteVec4ListToProject(ProjectIO::DBAccessor& db, const std::string& key, const std::vector<glm::vec4>& list)
{
    WriteList(db, key, list);
}

// --- RenderSchemes::Render ----------------------------------------------------------

std::map<std::string, std::string> RenderSchemes::Render::ToMap() const
{
    // The four lists share one map, so a uniform that occurs in two of them keeps the text of the
    // later, larger type.
    std::map<std::string, std::string> map;
    AddToMap(GetFloatVect(), map);
    AddToMap(GetVect2(), map);
    AddToMap(GetVect3(), map);
    AddToMap(GetVect4(), map);
    return map;
}

// --- RenderSchemes ------------------------------------------------------------------

void RenderSchemes::SaveShaderSettings(ProjectIO::Project& project, int preset)
{
    // Each record is written on its own: when a key cannot be formed, only that record is skipped.
    // key is a shared buffer that every ExperimentKey call fills anew, so it has to be used before
    // the next call.
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    const std::string suffix = PresetSuffix(preset);
    std::string key;

    // Without a valid current mode nothing is written, and a name stored earlier stays in the
    // database.
    if (m_currentRenderID >= 0 && m_currentRenderID < GetRenderCount() &&
        db.ExperimentKey("activeRenderer" + suffix, key))
        db.PutSerializedString(key, m_renders[m_currentRenderID].m_name);
    // The key may be empty. LoadShaderSettings takes an empty text as no stored choice and leaves
    // the palette alone.
    if (db.ExperimentKey("paletteHash" + suffix, key))
        db.PutSerializedString(key, m_currentPaletteID);

    // The anchor position becomes x and the colour y, z and w: an anchor at 0.25 with colour (1,
    // 0.5, 0) is stored as 0.25, 1, 0.5, 0. Loading reads the same four floats as a float and a
    // vec3.
    std::vector<glm::vec4> colors;
    for (const TransferFunction::ColorAnchor& anchor : m_transferFunction.GetColorAnchors())
        colors.emplace_back(anchor.first, anchor.second);
    if (db.ExperimentKey("transferFunctionColors" + suffix, key))
        WriteVec4ListToProject(db, key, colors);
    if (db.ExperimentKey("transferFunctionOpacity" + suffix, key))
        WriteFloatPairListToProject(db, key, m_transferFunction.GetOpacityAnchors());

    for (const Render& render : m_renders) {
        // For preset 2 and a mode named M the records are "renders2::M::enabledOptions" and
        // "renders2::M::" followed by each uniform. LoadShaderSettings takes the part after the
        // last colon as the parameter.
        const std::string prefix = "renders" + suffix + "::" + render.m_name + "::";
        std::string options;
        if (render.m_activeVariant >= 0 && render.m_activeVariant < static_cast<int>(render.m_variants.size()))
            for (const auto& entry : render.m_variants[render.m_activeVariant].options)
                options += entry.first + " ";
        if (db.ExperimentKey(prefix + "enabledOptions", key))
            db.PutSerializedString(key, options);
        for (const auto& [uniform, text] : render.ToMap())
            if (db.ExperimentKey(prefix + uniform, key))
                db.PutSerializedString(key, text);
    }
}

bool RenderSchemes::HasStoredRenderSettings(ProjectIO::Project& project, int preset, int index)
{
    // Only asks whether at least one record exists under the mode's prefix and changes no setting.
    // A null render, a closed database and a prefix that forms no key all count as nothing stored.
    const Render* render = GetRender(index);
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    std::string key;
    if (!render || !db.IsOpen())
        return false;
    if (!db.ExperimentKey("renders" + PresetSuffix(preset) + "::" + render->m_name + "::", key))
        return false;
    std::vector<std::pair<std::string, std::string>> records;
    db.GetAllStrings(key, records);
    return !records.empty();
}

void RenderSchemes::LoadShaderSettings(ProjectIO::Project& project, int preset)
{
    // The steps build on each other: the palette by its old number, then by its key, then the
    // transfer function, then the sliders and options of every mode, and the activation at the
    // end, when those values are in place.
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    const std::string suffix = PresetSuffix(preset);
    std::string key;

    // Makes a loaded palette current with its pixels; a key without a
    // texture leaves the current palette as it is.
    auto selectPalette = [this](const std::string& paletteKey, const std::string& source) {
        if (!HasPalette(paletteKey)) {
            Print(LOG_ERROR, "Stored palette %s names no loaded palette; the current one stays.", source.c_str());
            VXLOG_LOCATION();
            return;
        }
        m_currentPaletteID = paletteKey;
        // Reads the pixels back through GL, so loading settings needs a current context.
        m_currentPaletteRaster = PaletteReadBack::ReadTexture(*m_palettes[paletteKey]);
    };

    std::string legacy;
    // The record is raw bytes, not a serialized string. It must hold at least the 4 bytes of the
    // number, which memcpy takes out without relying on alignment.
    if (db.ExperimentKey("palette" + suffix, key) && db.GetRaw(key, legacy) && legacy.size() >= sizeof(int32_t)) {
        int32_t number = 0;
        std::memcpy(&number, legacy.data(), sizeof(number));
        // Numbers from 0 up are translated to a key. An unknown number passes an empty key, so
        // that selectPalette logs it by its number. Negative numbers other than the transfer
        // function's are ignored.
        if (number >= 0) {
            const auto found = m_oldPalettes.find(number);
            selectPalette(found == m_oldPalettes.end() ? std::string() : found->second, std::to_string(number));
        } else if (number == kLegacyTransferFunctionNumber) {
            m_currentPaletteID = k_transferFunctionPaletteID;
        }
    }

    // Read after the old number, so a usable key overrides it. If the key names no loaded palette,
    // the choice made by the number stays.
    std::string hash;
    ReadExperimentValue(db, hash, "paletteHash" + suffix, std::string());
    if (hash == k_transferFunctionPaletteID)
        m_currentPaletteID = k_transferFunctionPaletteID;
    else if (!hash.empty())
        selectPalette(hash, hash);

    std::vector<TransferFunction::ColorAnchor> colors;
    std::vector<TransferFunction::OpacityAnchor> opacities;
    if (db.ExperimentKey("transferFunctionColors" + suffix, key))
        ReadFloatVec3PairListFromProject(db, colors, key, {});
    if (db.ExperimentKey("transferFunctionOpacity" + suffix, key))
        ReadFloatPairListFromProject(db, opacities, key, {});
    // The transfer function is replaced in every case, also by one built from two empty lists when
    // nothing is stored for this preset.
    m_transferFunction = TransferFunction(colors, opacities);

    for (Render& render : m_renders) {
        if (!db.ExperimentKey("renders" + suffix + "::" + render.m_name + "::", key))
            continue;
        std::vector<std::pair<std::string, std::string>> records;
        db.GetAllStrings(key, records);
        for (const auto& [recordKey, text] : records) {
            // Keeps the text after the last colon. A key without a colon would be taken whole,
            // since npos + 1 is 0.
            const std::string parameter = recordKey.substr(recordKey.rfind(':') + 1);
            const std::vector<std::string> pieces = SplitAtSpaces(text);
            if (parameter == "enabledOptions") {
                // Switching everything off first makes the stored names the complete set, so an
                // option that the record does not list ends up off. The loop runs over a copy
                // because EnableOption works on the render that owns the list.
                for (const Render::Option& option : std::vector<Render::Option>(render.m_options))
                    render.EnableOption(option.name, false, false);
                // The text ends with a space: its empty last piece names no
                // option and changes nothing.
                for (const std::string& piece : pieces)
                    render.EnableOption(piece, true, false);
                continue;
            }
            // One bad piece rejects the whole value, so a vector slider is not left with some new
            // and some old components.
            const std::optional<std::vector<float>> numbers = ParseNumbers(pieces);
            if (!numbers) {
                Print(LOG_ERROR, "Slider value \"%s\" under %s is not a number; the slider keeps its value.",
                      text.c_str(), recordKey.c_str());
                VXLOG_LOCATION();
                continue;
            }
            // "0.1 0.2 0.3" reaches only the vec3 sliders. More than four numbers fit no list and
            // are dropped.
            switch (numbers->size()) {
            case 1:
                SetValues(*render.GetFloatVect(), parameter, *numbers);
                break;
            case 2:
                SetValues(*render.GetVect2(), parameter, *numbers);
                break;
            case 3:
                SetValues(*render.GetVect3(), parameter, *numbers);
                break;
            case 4:
                SetValues(*render.GetVect4(), parameter, *numbers);
                break;
            default:
                break;
            }
        }
    }

    std::string active;
    ReadExperimentValue(db, active, "activeRenderer" + suffix, std::string());
    bool matched = false;
    // The loop does not stop at a match, so if two modes share the name, both are activated in
    // turn and the later one remains current.
    for (int i = 0; i < GetRenderCount(); ++i) {
        if (m_renders[i].m_name == active) {
            ActivateRender(i, true);
            matched = true;
        }
    }
    // With no stored name, or one that is not in the list, the first mode is activated, so a
    // non-empty list ends with a mode activated in either case.
    if (!matched && GetRenderCount() > 0)
        ActivateRender(0, true);
}
