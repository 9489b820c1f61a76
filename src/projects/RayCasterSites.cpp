// The ray caster's results as labels, the saved sites and their export (a
// CSV table and a picture of the numbered sites).
#include "projects/RayCaster.h"

#include "projects/CaptureHost.h"
#include "projects/MultiplayerHost.h"
#include "projects/ProjectHost.h"
#include "projects/VoxelProject.h"

#include "volumerender/ITransformation.h"
#include "projectstore/Project.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"
#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/SafeSave.h"
#include "foundation/TaskManager.h"

#include <glm/geometric.hpp>

#include <cstdio>
#include <filesystem>
#include <locale>
#include <sstream>
#include <system_error>

namespace {

// Greek mu in UTF-8, the same bytes that AreaFactor compares in the measurement.
const std::string kMicrometre = "\xCE\xBCm";

// Cubic centimetres of one cubic unit.
double VolumeFactor(const std::string& unit)
{
    if (unit == "nm")
        return 1e-21;
    if (unit == kMicrometre)
        return 1e-12;
    if (unit == "mm")
        return 0.001;
    if (unit == "m")
        return 1e6;
    // Cubic centimetres, an empty unit and unknown ones pass unchanged. AreaFactor differs here:
    // its fallback is the metre, so a new unit must be added to both.
    return 1.0;
}

std::string SiteFixed(double value)
{
    char text[512];
    // The longest double in this format takes 317 characters: a sign, 309 digits, the point and
    // six decimals. The buffer holds it with room to spare.
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// A name holding a separator, a quote or a line break would shift the
// columns of its row: such a name becomes one quoted field.
std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        // A quote inside a quoted field is written twice, so a"b,c becomes "a""b,c".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The project's name as one file-name component.
std::string FileNameOf(const std::string& name)
{
    std::string safe = name;
    // Separators would turn the name into several path components, so "a/b" becomes "a_b". The
    // cast matters where char is signed: the bytes of a UTF-8 letter would be negative, count as
    // control characters and be replaced.
    for (char& c : safe)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    return safe;
}

} // namespace

// Stores the current measurement under the next number. It acts only while a site is pending and
// clears that flag, so one measurement is not stored twice.
void RayCaster::SaveSite()
{
    if (!m_sitePending)
        return;
    RayCasterSite site;
    site.thickness = m_averageThickness;
    site.averageGrayLevel = static_cast<float>(m_averageGrayLevel);
    site.porosity = m_porosity;
    site.grayLevelSum = m_grayLevelSum;
    site.crossSectionArea = m_crossSectionArea;
    site.bandVoxelCount = m_bandVoxelCount;
    site.bandGrayLevelSum = m_bandGrayLevelSum;
    site.box = m_transform;
    // Keys count up from 0 without gaps, which FormatSiteTable relies on to find every site.
    m_sites[m_nextSiteNumber] = site;
    ++m_nextSiteNumber;
    m_sitePending = false;
    // Called after the results have been copied into the site. The dirty flags are set afterwards,
    // so they stand whatever the reset does to them.
    Reset();
    m_dirtyFlags = {true, true};
}

std::string RayCaster::FormatResults()
{
    VoxelProject* project = GetCurrentVoxelProject();
    // Without a project an empty handle takes its place. The unit is then empty and the voxel size
    // 1, and the labels name an unknown unit.
    ProjectIO::Project file = project ? project->GetProjectFile() : ProjectIO::Project();
    const bool hasFile = file.GetImplementation() != nullptr;
    const std::string unit = hasFile ? file.GetVoxelUnit() : std::string();
    const glm::vec3 s = hasFile ? file.GetVoxelSize() : glm::vec3(1.0f);
    const double volume = static_cast<double>(s.x) * s.y * s.z * VolumeFactor(unit);
    const double weight = hasFile ? file.GetSampleWeight() : 0.0;
    const double estimate = hasFile ? static_cast<double>(file.GetTotalGrayLevelEstimate(0)) : 0.0;
    // Weight over the estimated grey total gives grams per grey level. Times the band's sum, this
    // is the mass in the band, divided by the band's volume in cubic centimetres. For example, 2 g
    // over 1000 and a band sum of 500 give 1 g; 500 voxels of 0.001 cc give 0.5 cc, hence 2 g/cc.
    // FormatSiteTable repeats this calculation, so the two must change together.
    const float density = static_cast<float>(weight / estimate * m_bandGrayLevelSum) /
                          static_cast<float>(volume * m_bandVoxelCount);
    const float basisWeight = density * m_averageThickness;
    return "Average Thickness: " + SiteFixed(m_averageThickness) + " " + unit + "\n" + "Basis Weight: " +
           SiteFixed(basisWeight) + " " + (unit.empty() ? "g/unknown unit\xC2\xB2" : "g/m\xC2\xB2") + "\n" +
           "Average Porosity: " + SiteFixed(m_porosity) + "\n" + "Volumetric Density: " + SiteFixed(density) + " g/cc";
}

// Measures the text and then asks for a texture of that size. The size depends on the DPI set in
// the text engine, which the caller must choose beforehand.
RayCasterLabel RayCaster::MakeLabel(const std::string& text, const char* style, const glm::mat4& box)
{
    TextEngine& engine = TextEngine::GetInstance();
    RayCasterLabel label;
    label.box = box;
    const int styleId = engine.GetStyleId(style);
    const glm::ivec4 white(255);
    label.pixelSize = engine.GetTextSize(text, white, styleId);
    // Without a core or a factory the label keeps its box and size but gets no texture from here.
    if (LabelTextureFactory* factory = m_core ? m_core->GetLabelTextureFactory() : nullptr)
        label.texture = factory->GetTexture(text, glm::vec4(white), glm::vec4(0.0f), styleId, label.pixelSize, false);
    return label;
}

// Adds a results label and a number label for the same box, so the two lists grow together and
// DrawLabels can show either one.
void RayCaster::ShowResults(const glm::mat4& box)
{
    TextEngine& engine = TextEngine::GetInstance();
    const glm::ivec2 dpi = engine.GetDPI();
    // A fixed DPI makes the label sizes independent of the current setting. The text engine is
    // shared, so the earlier value is put back once both labels are made.
    engine.SetDPI(96, 96);
    m_resultLabels.push_back(MakeLabel(FormatResults(), "Small", box));
    // The number comes from the list's size before the label is added, so the first label reads 1.
    m_numberLabels.push_back(MakeLabel(std::to_string(m_numberLabels.size() + 1), "Medium", box));
    engine.SetDPI(dpi.x, dpi.y);
}

// The numbering restarts together with the emptied map. Clearing the map alone would leave the
// next site under a key beyond the range FormatSiteTable walks through.
void RayCaster::DeleteSavedSites()
{
    if (IMultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateRayCasterTransform(glm::mat4(1.0f));
    m_sites.clear();
    m_nextSiteNumber = 0;
}

// Draws one billboard per label. While an export is pending the numbers replace the results, so
// the captured picture shows which site is which.
void RayCaster::DrawLabels(GeometryRenderer* renderer)
{
    VoxelProject* project = GetCurrentVoxelProject();
    ITransformation* placement = project ? project->GetTransformation() : nullptr;
    if (!renderer || !placement)
        return;
    const bool exporting = m_exportPending;
    const std::vector<RayCasterLabel>& labels = exporting ? m_numberLabels : m_resultLabels;
    const float factor = exporting ? 0.002f : 0.001f;
    // The size follows the current scale relative to the normalizing scale, so labels grow and
    // shrink with the volume. Numbers are drawn at twice the factor of the results.
    const float size = factor * placement->GetScale() / placement->GetNormalizingScale();
    for (const RayCasterLabel& label : labels) {
        const glm::vec3 x(label.box[0]), y(label.box[1]), z(label.box[2]), t(label.box[3]);
        // The columns of the matrix are the box's half axes and its centre. The anchor is the
        // local point (1.3, 1, 1.3), level with the upper face and outside its corner.
        renderer->AddVertex(t + y + 1.3f * (x + z), size, glm::ivec4(255));
        const glm::ivec2 p = label.pixelSize;
        renderer->SetBillboardTexture(label.texture, glm::ivec4(p.x, p.y, p.x / 2, p.y / 2));
        // Each label has its own texture, so it is committed before the next one sets another.
        renderer->CommitBillboards();
    }
}

// Builds one row per saved site, using the current project's voxel size, unit, weight and grey
// total. The two headers and the rows must keep the same columns, including the empty one after
// the density.
std::string RayCaster::FormatSiteTable()
{
    VoxelProject* project = GetCurrentVoxelProject();
    ProjectIO::Project file = project ? project->GetProjectFile() : ProjectIO::Project();
    const bool hasFile = file.GetImplementation() != nullptr;
    const std::string name = project ? project->GetProjectName() : std::string();
    const std::string unit = hasFile ? file.GetVoxelUnit() : std::string();
    const glm::vec3 s = hasFile ? file.GetVoxelSize() : glm::vec3(1.0f);
    const double volume = static_cast<double>(s.x) * s.y * s.z * VolumeFactor(unit);

    std::ostringstream out;
    // The classic locale writes a decimal point and no digit grouping. A comma from another locale
    // would split a number into two columns.
    out.imbue(std::locale::classic());
    if (unit.empty()) {
        out << "Filename, Site Number, Basis Weight (g/unknown unit), Average Thickness (Unknown Unit), Average "
               "Porosity, Volumetric Density (g/unknown unit), , Average Gray Level, Gray Level Sum, Cross-Sectional "
               "Area (Unknown Unit),Site Gray Level / Cross-Sectional Area, Sample Weight (g), Sample Gray Level "
               "Sum\n";
    } else {
        // The table is Latin-1: the micro sign and the superscript two are
        // one byte each.
        const std::string headerUnit = unit == kMicrometre ? std::string("\xB5m") : unit;
        // A hex escape swallows hexadecimal digits that follow it, so the character right after
        // \xB2 must not be one. The bracket here ends it.
        out << "Filename, Site Number, Basis Weight (g/m\xB2), Average Thickness (" << headerUnit
            << "), Average Porosity, Volumetric Density (g/cc), , Average Gray Level, Site Gray Level Sum, "
               "Cross-Sectional Area (m\xB2), Site Gray Level / Cross-Sectional Area, Sample Weight (g), Sample Gray "
               "Level Sum\n";
    }

    const float weight = hasFile ? file.GetSampleWeight() : 0.0f;
    const uint64_t estimate = hasFile ? file.GetTotalGrayLevelEstimate(0) : 0;
    const double perGray = static_cast<double>(weight) / static_cast<double>(estimate);
    const std::string field = CsvField(name);
    // Walks the keys from 0 up to the number of sites, which covers them all as long as SaveSite
    // numbers without gaps.
    for (int i = 0; i < static_cast<int>(m_sites.size()); ++i) {
        const auto found = m_sites.find(i);
        if (found == m_sites.end())
            continue;
        const RayCasterSite& site = found->second;
        const float density = static_cast<float>(perGray * site.bandGrayLevelSum) /
                              static_cast<float>(volume * site.bandVoxelCount);
        // Key 0 is printed as site 1, in line with the number labels, which also start at 1.
        out << field << ", " << i + 1 << ", " << density * site.thickness << ", " << site.thickness << ", "
            << site.porosity << ", " << density << ", , " << site.averageGrayLevel << ", " << site.grayLevelSum
            << ", " << site.crossSectionArea << ", "
            << static_cast<float>(site.grayLevelSum / static_cast<double>(site.crossSectionArea)) << ", " << weight
            << ", " << estimate << "\n";
    }
    return out.str();
}

// Writes the table at once and requests the picture, which arrives later through the callback.
// Until WriteExportPicture has run, m_exportPending stays set and DrawLabels keeps showing the
// numbers.
void RayCaster::ExportSites()
{
    VoxelProject* project = GetCurrentVoxelProject();
    const std::string name = project ? project->GetProjectName() : std::string();
    // Built once and shared by both files, so the table and the picture carry the same time in
    // their names.
    const SB::Path base = SB::Path("RayCaster") / SB::PathFromUtf8(FileNameOf(name) + SB::FileSystem::GenDateTimeSecStr());

    ICaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
    if (capture) {
        // The caster keeps the receiver, and the receiver keeps this callback. A shared pointer in
        // the callback would close a circle and keep the caster alive.
        std::weak_ptr<RayCaster> weak = weak_from_this();
        auto receiver = capture->CreateCallbackReceiver(
            glm::ivec2(kExportPictureSize), false, [weak, capture, base](Raster picture) {
                // Done before the caster is looked up, so thumbnail mode ends even if the caster
                // is already gone.
                capture->SetIsThumbnailCapture(false);
                std::shared_ptr<RayCaster> caster = weak.lock();
                if (!caster)
                    return;
                // The job holds the caster, so a project closing meanwhile
                // does not take it away from under the job.
                auto shared = std::make_shared<Raster>(std::move(picture));
                // The resizing runs in a task and not in the capture's callback. The shared
                // pointer passes the pixels on without another copy.
                TaskManager::GetInstance().AddTask([caster, shared, base](std::function<void()>&) {
                    caster->WriteExportPicture(*shared, base);
                });
            });
        capture->SetReciever(receiver);
        capture->SetIsThumbnailCapture(true);
        m_exportReceiver = receiver;
    }

    SB::Path path = base;
    // Appended to the whole name, so a dot in the project's name does not cost it its last part.
    path += ".csv";
    // Written beside its name and moved there when complete.
    const SB::Path absolute = SB::FileSystem::GetWritePath(path, SB::Location::Documents);
    std::string reason;
    if (!SB::WriteWholeFileSafely(absolute, FormatSiteTable(), reason))
        Print(LOG_WARNING, "The ray caster's sites could not be written to %s (%s).", SB::PathToUtf8(absolute).c_str(),
              reason.c_str());

    if (m_core)
        m_core->ShowHUDMessage("Exported CSV", kExportMessageMs);
    // No picture will come: the export ends with the table.
    if (!capture)
        m_exportPending = false;
}

// Called from the task that ExportSites queues. Resizes the picture to the export size and leaves
// encoding and writing to a second task.
void RayCaster::WriteExportPicture(const Raster& picture, const SB::Path& base)
{
    ICaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
    if (capture) {
        const Raster resized = capture->Resize(picture, glm::ivec2(kExportPictureSize));
        SB::Path path = base;
        path += ".png";
        if (resized.Valid()) {
            // The task holds its own copies of the image handle and the path and does not need the
            // caster.
            TaskManager::GetInstance().AddTask([capture, resized, path](std::function<void()>&) {
                const std::vector<uint8_t> png = capture->EncodePNG(resized);
                const SB::Path absolute = SB::FileSystem::GetWritePath(path, SB::Location::Documents);
                // Logged as it stands if the encoder returns nothing, because the write is then
                // not attempted.
                std::string reason = "it could not be encoded";
                if (png.empty() ||
                    !SB::WriteWholeFileSafely(
                        absolute, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), reason))
                    Print(LOG_ERROR, "The ray caster's picture could not be written to %s (%s).",
                          SB::PathToUtf8(absolute).c_str(), reason.c_str());
            });
        }
    }
    // Reached with or without a usable picture, so the export cannot stay pending after this call.
    // The file may still be in the making, as the second task runs on its own.
    m_exportPending = false;
}
