/*
 * Carries the cards of an older release's SQLite notebook over into the card store.
 * ImportLegacyCards reads three tables in order: attachments, then their sliders, both into maps
 * keyed by attachment id, then the cards, each joined with its attachment, given its picture and
 * thumbnail and stored at once. LegacyRenderSettings turns the old settings into the JSON text a
 * card keeps. A card that could not be stored or a table not read to its end leaves the old files
 * for another try at the next start; the database and the picture folder are deleted only after a
 * pass without either.
 */
#include "libraries/LegacyCardImport.h"

#include "libraries/CardManager.h"
#include "libraries/CardRecord.h"
#include "libraries/LibraryFileNames.h"
#include "libraries/LibraryPaths.h"
#include "libraries/SqliteLibrary.h"

#include "imagefiles/ImageResize.h"
#include "imagefiles/ImageWriters.h"

#include "volumesources/OpeningFunctions.h"

#include "foundation/Base64.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/Raster.h"

#include <json/value.h>
#include <json/writer.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

namespace {
namespace LegacyCardImportDetail {

constexpr SB::Location::Type kLegacyLocation = SB::Location::LocalAppData;
constexpr const char* kMediaFolder = "media";

// One row of the attachment table without its id, which is the key of the map it goes into. The
// import fills it with a braced list, so the order of the members must stay that of the columns 1
// to 5.
struct Attachment {
    std::string projectName;
    std::string rendererLetter;
    std::string placement;
    std::string options;
    int frame = 0;
};

using Sliders = std::vector<std::pair<std::string, float>>;

// Closes through the table of functions loaded at run time. sqlite3_close refuses while a
// statement is open, which is why ReadTable finalizes before each of its returns.
struct DatabaseCloser {
    void operator()(sqlite3* database) const { Sqlite().sqlite3_close(database); }
};

// The database comes from outside the application: what one value, one
// statement and the whole read may take is bounded, and its schema (a
// "table" may be a view) calls no function that is not harmless. A
// database of the older release (short texts, the pictures in "media")
// stays far below every bound; one past them is not read whole, and is
// kept as any other that could not be read.
constexpr int kMaxValueBytes = 8 << 20;
// SQLite's virtual-machine steps between two progress calls, and the calls
// the whole import may take (some 50 million steps, seconds at most).
constexpr int kStepsPerProgressCall = 1000;
constexpr int kMaxProgressCalls = 50000;
// The rows one table may have: a notebook of the older release holds
// hundreds of cards, each with its picture in "media".
constexpr int kMaxRows = 20000;

// A result other than 0 makes SQLite break off the running statement, which ReadTable then sees as
// a table not read whole. The count goes on across all tables: call 50000 still passes, call 50001
// stops the import.
int StopPastBudget(void* calls)
{
    return ++*static_cast<int*>(calls) > kMaxProgressCalls ? 1 : 0;
}

void LimitDatabase(sqlite3* database, int* progressCalls)
{
    // A longer value makes its step fail instead of being handed over, so the table counts as not
    // read whole.
    Sqlite().sqlite3_limit(database, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    Sqlite().sqlite3_limit(database, SQLITE_LIMIT_SQL_LENGTH, 100000);
    Sqlite().sqlite3_limit(database, SQLITE_LIMIT_COLUMN, 200);
    Sqlite().sqlite3_limit(database, SQLITE_LIMIT_EXPR_DEPTH, 100);
    Sqlite().sqlite3_limit(database, SQLITE_LIMIT_COMPOUND_SELECT, 10);
    Sqlite().sqlite3_limit(database, SQLITE_LIMIT_VDBE_OP, 25000);
    Sqlite().sqlite3_limit(database, SQLITE_LIMIT_FUNCTION_ARG, 8);
    Sqlite().sqlite3_limit(database, SQLITE_LIMIT_ATTACHED, 0);
    Sqlite().sqlite3_limit(database, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 100);
    Sqlite().sqlite3_limit(database, SQLITE_LIMIT_VARIABLE_NUMBER, 10);
    Sqlite().sqlite3_limit(database, SQLITE_LIMIT_TRIGGER_DEPTH, 1);
    Sqlite().sqlite3_db_config(database, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    Sqlite().sqlite3_db_config(database, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // SQLite keeps the pointer to the counter, so the int must outlive the last statement run on
    // this connection.
    Sqlite().sqlite3_progress_handler(database, kStepsPerProgressCall, &StopPastBudget, progressCalls);
}

// A text column; NULL is the empty text.
std::string Text(sqlite3_stmt* statement, int column)
{
    // Text first, length second: the text call may convert the value to UTF-8, and the byte count
    // is right only for the converted form. The pointer holds just until the next step, so the
    // bytes are copied.
    const unsigned char* text = Sqlite().sqlite3_column_text(statement, column);
    if (!text)
        return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(Sqlite().sqlite3_column_bytes(statement, column)));
}

// Runs "SELECT *" on the table and hands every row to `row`. False, logged,
// when the query could not be prepared or stopped before its last row.
template <typename RowFunction>
bool ReadTable(sqlite3* database, const char* table, RowFunction row)
{
    const std::string query = std::string("SELECT * FROM `") + table + "`;";
    sqlite3_stmt* statement = nullptr;
    if (Sqlite().sqlite3_prepare_v2(database, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        Print(LOG_ERROR, "The old card database's table %s could not be read: %s", table, Sqlite().sqlite3_errmsg(database));
        Sqlite().sqlite3_finalize(statement);
        return false;
    }
    int step = SQLITE_ROW;
    int rows = 0;
    while (rows < kMaxRows && (step = Sqlite().sqlite3_step(statement)) == SQLITE_ROW) {
        row(statement);
        ++rows;
    }
    // One step past the limit tells a full table from an overfull one: with exactly 20000 rows it
    // gives SQLITE_DONE and the table is whole, with 20001 it gives another row. The rows before
    // that have been handed to `row` already, so false does not mean nothing was used.
    if (rows == kMaxRows && (step = Sqlite().sqlite3_step(statement)) == SQLITE_ROW) {
        Print(LOG_ERROR, "The old card database's table %s was not read whole: it holds more than %d rows", table,
              kMaxRows);
        Sqlite().sqlite3_finalize(statement);
        return false;
    }
    const bool whole = step == SQLITE_DONE;
    if (!whole)
        Print(LOG_ERROR, "The old card database's table %s was not read whole: %s", table, Sqlite().sqlite3_errmsg(database));
    Sqlite().sqlite3_finalize(statement);
    return whole;
}

// The whole file, or false when it cannot be read.
bool ReadWholeFile(const SB::Path& path, std::string& bytes)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    return !stream.bad();
}

// A picture name that stays inside "media".
bool StaysInMedia(const SB::Path& name)
{
    if (name.empty() || name.has_root_path())
        return false;
    // A name is normalised before it comes here, so a/../b.png arrives as b.png, and a ".." that
    // is left climbs out of the folder.
    for (const SB::Path& part : name)
        if (part == "..")
            return false;
    return true;
}

// The picture as an upright RGBA8 raster in the row order the writers take
// (bottom row first); invalid when the file is no PNG or JPEG or does not
// decode.
Raster DecodePicture(const SB::Path& path, const std::string& bytes)
{
    // The leading bytes pick the decoder, not the extension; the decoder then reads the file from
    // its path, not from these bytes.
    const bool png = bytes.size() >= 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0;
    const bool jpeg = bytes.size() >= 3 && bytes.compare(0, 3, "\xff\xd8\xff", 3) == 0;
    if (!png && !jpeg)
        return Raster();
    Raster plane;
    try {
        const std::vector<std::string> files{path.string()};
        DataProvider reader = png ? OpenPNGs(files) : OpenJPEGs(files);
        const glm::ivec3 size = reader.GetSize();
        if (size.x <= 0 || size.y <= 0)
            return Raster();
        plane = reader.ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0);
    } catch (const std::exception& failure) {
        Print(LOG_WARNING, "The picture %s does not decode: %s", path.string().c_str(), failure.what());
        return Raster();
    }
    if (!plane.Valid())
        return Raster();
    if (Raster::GetComponentKind(plane.GetDataType()) != Raster::KIND_UINT8)
        plane = plane.ConvertTo8Bit();
    const uint32_t channels = Raster::GetChannelCount(plane.GetDataType());
    if (!plane.Valid() || channels < 1 || channels > 4)
        return Raster();
    const glm::ivec3 size = plane.GetSize();
    Raster rgba = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(size.x, size.y, 1));
    for (int y = 0; y < size.y; ++y) {
        const uint8_t* source = plane.GetScanLinePtr(y, 0);
        // The decoders give the top row first.
        uint8_t* target = rgba.GetScanLinePtr(size.y - 1 - y, 0);
        // One or two channels are grey, the second being alpha: 120, 40 becomes 120, 120, 120, 40.
        // One and three channels get alpha 255, and four are copied as they are.
        for (int x = 0; x < size.x; ++x, source += channels, target += 4) {
            const bool grey = channels < 3;
            target[0] = source[0];
            target[1] = grey ? source[0] : source[1];
            target[2] = grey ? source[0] : source[2];
            target[3] = channels == 2 ? source[1] : channels == 4 ? source[3] : 255;
        }
    }
    return rgba;
}

std::string Base64Of(const uint8_t* bytes, size_t size)
{
    return base64_encode(bytes, static_cast<unsigned int>(size));
}

// Base64 of a PNG of the picture at a quarter of its size; empty when it
// does not decode or is too small.
std::string Thumbnail(const SB::Path& path, const std::string& bytes)
{
    const Raster picture = DecodePicture(path, bytes);
    if (!picture.Valid()) {
        Print(LOG_WARNING, "The old card picture %s does not decode; the card keeps it without a thumbnail.",
              path.string().c_str());
        return {};
    }
    const glm::ivec3 size = picture.GetSize();
    // Division drops the rest, so 1023 by 770 gives 255 by 192, and a side under 4 pixels would
    // come out as 0.
    if (size.x < 4 || size.y < 4)
        return {};
    const std::vector<uint8_t> png = Raster2PNG(Resize(picture, glm::ivec2(size.x / 4, size.y / 4)));
    return png.empty() ? std::string() : Base64Of(png.data(), png.size());
}

} // namespace LegacyCardImportDetail
} // namespace

std::string LegacyRenderSettings(const std::string& rendererLetter, const std::string& options,
                                 const std::vector<std::pair<std::string, float>>& sliders)
{
    const char* renderer = rendererLetter == "s"   ? "Surface"
                           : rendererLetter == "c" ? "Cinematic"
                                                   : "MultipurposeShader";
    Json::Value settings(Json::objectValue);
    settings["ActiveRenderer"] = renderer;

    Json::Value enabled(Json::arrayValue);
    // An option starts behind a comma, and text before the first one is passed over: ",a,b" and
    // "x,a,b" both give a and b, while a text without a comma gives none. At the last comma `next`
    // is npos, so the rest is taken and the loop ends.
    for (size_t comma = options.find(','); comma != std::string::npos;) {
        const size_t next = options.find(',', comma + 1);
        enabled.append(options.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1));
        comma = next;
    }

    Json::Value values(Json::objectValue);
    std::map<std::string, std::string> intensity;
    for (const auto& [name, value] : sliders) {
        if (name == "intensityR" || name == "intensityG" || name == "intensityB") {
            // The largest float printed with %f needs 47 characters with its sign, so 64 are
            // enough.
            char printed[64];
            std::snprintf(printed, sizeof(printed), "%f", static_cast<double>(value));
            intensity[name] = printed;
        } else {
            values["u_" + name] = static_cast<double>(value);
        }
    }
    // The three channels share one text value, so 0.5, 1 and 1 become "0.500000 1.000000
    // 1.000000". The map gives them in R, G, B order whatever the order of the rows, and a missing
    // channel is an empty text.
    values["u_intensity_rgb"] = intensity["intensityR"] + " " + intensity["intensityG"] + " " + intensity["intensityB"];

    Json::Value& render = settings["Renders"][renderer];
    render["EnabledOptions"] = enabled;
    render["Sliders"] = values;

    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    return Json::writeString(compact, settings);
}

LegacyCardImportSummary ImportLegacyCards(CardManager& cards)
{
    using namespace LegacyCardImportDetail;
    LegacyCardImportSummary summary;
    // The database file is the only sign of cards to import, so each start without one ends here
    // with `found` not set.
    if (!SB::FileSystem::IsFile(Libraries::k_legacyCardDatabasePath, kLegacyLocation))
        return summary;
    summary.found = true;

    const SB::Path databasePath = SB::FileSystem::GetAbsolutePath(Libraries::k_legacyCardDatabasePath, kLegacyLocation);
    std::string unavailable;
    if (!LoadSqlite(&unavailable)) {
        Print(LOG_ERROR, "The old card database %s cannot be read (%s); it is kept for the next start.",
              databasePath.string().c_str(), unavailable.c_str());
        return summary;
    }
    sqlite3* opened = nullptr;
    const int openResult = Sqlite().sqlite3_open_v2(databasePath.string().c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
    // Owned before the result is looked at: sqlite3_open_v2 hands out a handle on most failures
    // too, which must be closed. With no handle, sqlite3_errmsg has nothing to ask, hence
    // sqlite3_errstr.
    std::unique_ptr<sqlite3, DatabaseCloser> database(opened);
    if (openResult != SQLITE_OK) {
        Print(LOG_ERROR, "The old card database %s did not open (%s); it is kept for the next start.",
              databasePath.string().c_str(), opened ? Sqlite().sqlite3_errmsg(opened) : Sqlite().sqlite3_errstr(openResult));
        return summary;
    }

    int progressCalls = 0;
    LimitDatabase(database.get(), &progressCalls);

    bool whole = true;
    std::map<int, Attachment> attachments;
    whole &= ReadTable(database.get(), "OstrelNotebookBackend_volumeattachment", [&](sqlite3_stmt* row) {
        Attachment& attachment = attachments[Sqlite().sqlite3_column_int(row, 0)];
        attachment = {Text(row, 1), Text(row, 2), Text(row, 3), Text(row, 4), Sqlite().sqlite3_column_int(row, 5)};
    });
    std::map<int, Sliders> sliders;
    // Tested first because &= does not short-circuit: after a failed table the next must not run,
    // or cards would be stored with settings missing.
    if (whole)
        whole &= ReadTable(database.get(), "OstrelNotebookBackend_slidertable", [&](sqlite3_stmt* row) {
            sliders[Sqlite().sqlite3_column_int(row, 3)].emplace_back(Text(row, 1),
                                                             static_cast<float>(Sqlite().sqlite3_column_double(row, 2)));
        });

    bool allStored = true;
    if (whole)
        whole &= ReadTable(database.get(), "OstrelNotebookBackend_card", [&](sqlite3_stmt* row) {
            const int attachmentId = Sqlite().sqlite3_column_int(row, 12);
            const auto found = attachments.find(attachmentId);
            // A card whose attachment is not found goes on with an empty one: no project name,
            // frame 0 and the default placement.
            const Attachment attachment = found == attachments.end() ? Attachment() : found->second;

            CardRecord card;
            card.m_hasPose = true;
            card.m_currentFrame = attachment.frame;
            // Both poses are stored as JSON text. Text that is no such object changes nothing, so
            // the record keeps its default pose though m_hasPose is set.
            card.PoseFromJson(Json::Value(Text(row, 7)));
            card.ScenePoseFromJson(Json::Value(attachment.placement));
            card.m_projectName = attachment.projectName;
            card.m_title = Text(row, 1);
            card.m_description = Text(row, 3);
            card.m_imageFilename = Text(row, 2);
            card.m_shaderSettings =
                LegacyRenderSettings(attachment.rendererLetter, attachment.options, sliders[attachmentId]);
            const std::string identifier = Text(row, 10);

            const SB::Path pictureName = SB::Path(card.m_imageFilename).lexically_normal();
            const SB::Path media = SB::FileSystem::GetAbsolutePath(kMediaFolder, kLegacyLocation);
            SB::Path picture = media / pictureName;
            std::string bytes;
            // A link in "media" to a file elsewhere is not read: the bytes it
            // names are not the old release's picture.
            std::error_code error;
            if (StaysInMedia(pictureName) && std::filesystem::exists(picture, error) &&
                !Libraries::ResolvesInside(media / pictureName, media, picture)) {
                Print(LOG_WARNING,
                      "The old card \"%s\" (%s) names the picture %s, a link to a file outside \"%s\"; the card is "
                      "not imported.",
                      card.m_title.c_str(), identifier.c_str(), (media / pictureName).string().c_str(), kMediaFolder);
                // Counted but not held against allStored: a card without its picture does not keep
                // the old files from being deleted.
                ++summary.withoutPicture;
                return;
            }
            if (!StaysInMedia(pictureName) || !ReadWholeFile(picture, bytes)) {
                Print(LOG_WARNING, "The old card \"%s\" (%s) has no readable picture \"%s\"; it is not imported.",
                      card.m_title.c_str(), identifier.c_str(), card.m_imageFilename.c_str());
                ++summary.withoutPicture;
                return;
            }
            card.m_imageDataFull = Base64Of(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            card.m_imageDataThumbnail = Thumbnail(picture, bytes);
            // Project name and identifier come from the old rows, so a second pass after a failure
            // stores a card under the same pair again.
            if (cards.SaveCardToDB(card.m_projectName, identifier, card)) {
                ++summary.imported;
            } else {
                Print(LOG_ERROR, "The old card \"%s\" (%s) could not be stored.", card.m_title.c_str(),
                      identifier.c_str());
                allStored = false;
            }
        });
    // Closed before the deletion below, as Windows may refuse to delete a file that is still open.
    database.reset();

    if (!whole || !allStored) {
        Print(LOG_ERROR,
              "The old cards were not all imported (%zu stored); %s and \"%s\" are kept and tried again at the next "
              "start.",
              summary.imported, databasePath.string().c_str(), kMediaFolder);
        return summary;
    }
    // The database goes before the pictures, because its presence alone starts an import: a stop
    // between the two leaves pictures nobody asks for, rather than cards whose pictures are gone.
    SB::FileSystem::Delete(Libraries::k_legacyCardDatabasePath, kLegacyLocation);
    SB::FileSystem::Delete(kMediaFolder, kLegacyLocation);
    summary.complete = true;
    Print(LOG_INFO, "%zu cards of the older release were imported.", summary.imported);
    return summary;
}
