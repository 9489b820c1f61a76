/*
 * Runs one upload from start to finish on the calling thread: HandleUpload prepares the files,
 * Upload sends each one, and FormFrontEndUrl joins the results into one address. Upload asks
 * GetPostURL where a file goes, then hands it to libcurl, which calls back to read the file and
 * report progress. The steps share state: m_createdFiles decides what DeleteUploadFile may remove,
 * m_cancelled is checked during packing, between steps and in the transfer, and m_everyFileStored
 * records any loss. A failed step does not end the run; a placeholder text takes the place of the
 * address.
 */
#include "online/SpecivaultRelay.h"

#include "online/ServiceAddresses.h"
#include "online/UrlRequest.h"
#include "online/UrlWait.h"

#include "projects/ProjectHost.h"

#include "foundation/Base64.h"
#include "foundation/FileSystem.h"
#include "foundation/JsonParse.h"
#include "foundation/Log.h"
#include "foundation/ZipReader.h"
#include "foundation/ZipWriter.h"

#include "dvid/CurlLibrary.h"

#include <fcntl.h>
#include <unistd.h>
#include <json/value.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

// The schemes a storage address may use: the upload service chooses it.
constexpr const char* kStorageSchemes = "http,https";
constexpr const char* kUploadProgressTitle = "Uploading to the Specivault ...";
// The bar moves on every 101st progress report.
constexpr int32_t kProgressReportsPerStep = 100;
// A storage that takes nothing for this long has gone.
constexpr long kUploadStallSeconds = 60;
constexpr long kUploadConnectSeconds = 10;

// Encodes the bytes as they are, with no terminator: "abc" becomes "YWJj". Three bytes give four
// characters, so a part grows by about a third.
std::string FormPart(const std::string& text)
{
    return base64_encode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
}

// Reads the PUT's body from the open file.
size_t ReadUploadBody(char* buffer, size_t size, size_t count, void* user)
{
    auto* file = static_cast<SB::FileHandle*>(user);
    size_t got = 0;
    file->Read(buffer, size * count, &got);
    // The count read, not the count asked for, is what libcurl sends on; 0 tells it that the body
    // has ended.
    return got;
}

// The storage's answer is not used; it must not reach standard output.
size_t DropStorageAnswer(char*, size_t size, size_t count, void*)
{
    // Claims every byte as taken, because libcurl ends the transfer with a write error when the
    // count returned differs from the count offered.
    return size * count;
}

// Forces the file's data out of the system's cache, so that a write error that was still pending
// shows here and not after the rename. A descriptor opened for reading is enough for fsync on
// Linux.
bool SyncFile(const SB::Path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    // close stands on the left of && so that it runs, and frees the descriptor, even when the sync
    // failed.
    return ::close(fd) == 0 && synced;
}

// Whether the archive at `path` reads back with its `entries` entries.
bool IsWholeArchive(const SB::Path& path, int entries)
{
    const SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!file.Valid())
        return false;
    SB::ZipReader reader(file, "");
    // The count catches an archive that opens but lacks an entry: with a project and its database
    // packed, `entries` is 2 and a reader that finds 1 fails the test.
    return reader.IsValid() && reader.GetEntryCount() == entries;
}

} // namespace

std::string SpecivaultRelay::SafeFileStem(const std::string& name)
{
    std::string stem;
    for (size_t i = 0; i < name.size(); ++i) {
        // Unsigned, because the bytes of UTF-8 letters are negative as a signed char and would
        // pass for control characters below 0x20.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // A pair of dots becomes one "_" and the second dot is skipped, so "../x" gives "__x". A
        // single dot stays: "v1.2" is unchanged.
        if (c == '.' && i + 1 < name.size() && name[i + 1] == '.') {
            stem += '_';
            ++i;
        } else if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) {
            stem += '_';
        } else {
            stem += static_cast<char>(c);
        }
    }
    return stem.empty() ? std::string("_") : stem;
}

std::string SpecivaultRelay::HandleUpload(const std::string& kind, const std::string& name,
                                          const std::string& thumbnail, bool thumbnailIsFile, bool zipProject,
                                          const std::string& path, const std::string& notes)
{
    // State of the previous run is dropped here. Without the reset of m_cancelled, one stop would
    // make every later upload on this relay fail at once.
    m_everyFileStored = true;
    m_failures.clear();
    m_cancelled.store(false);
    m_createdFiles.clear();

    std::string thumbnailUrl = kNoThumbnail;
    if (!thumbnail.empty()) {
        // A picture the caller names is used in place, while Base64 text first becomes a temporary
        // file. DeleteUploadFile can be called for both, since it removes only paths recorded in
        // m_createdFiles.
        const std::string thumbnailPath = thumbnailIsFile ? thumbnail : CreateImageFile(thumbnail, name);
        thumbnailUrl = Upload("thumbnails", thumbnailPath);
        DeleteUploadFile(thumbnailPath);
    }

    std::string dataUrl;
    if (zipProject) {
        const std::string zipPath = ZipProject(path, name);
        // An empty path means that no archive exists, so Upload is not called and the failure text
        // is set here. m_cancelled tells a stop from a real packing error in the message.
        if (zipPath.empty()) {
            NoteFailure("the project " + path + (m_cancelled.load() ? " was not packed: the upload was stopped"
                                                                    : " could not be packed"));
            dataUrl = kUploadFailedText;
        } else {
            dataUrl = Upload(kind, zipPath);
            DeleteUploadFile(zipPath);
        }
    } else {
        dataUrl = Upload(kind, path);
        if (path.find(".zip") != std::string::npos)
            DeleteUploadFile(path);
    }

    // Drops the last character, whatever it is: "projects" becomes "project". An empty kind stays
    // empty.
    const std::string kindSingular = kind.empty() ? kind : kind.substr(0, kind.size() - 1);
    return FormFrontEndUrl(dataUrl, kindSingular, thumbnailUrl, notes, name);
}

std::string SpecivaultRelay::ZipProject(const std::string& projectPath, const std::string& name)
{
    const std::string stem = SafeFileStem(name);
    const SB::Path folder = SB::Path(projectPath).parent_path();
    const SB::Path zipName = stem + "_ForUpload.zip";
    // The project's own files are looked up (and named in the archive) by
    // the name as given, unless it would reach outside the project's folder.
    const std::string entryStem = name.empty() || name.find_first_of("/\\") != std::string::npos ? stem : name;

    std::error_code error;
    SB::FileHandle projectFile =
        SB::FileSystem::OpenFile(SB::Path(projectPath), SB::IFile::FILE_READ, SB::Location::WorkingDir);
    // A directory can be opened for reading on POSIX systems, so a valid handle alone does not
    // prove that there is a project file to pack.
    if (!projectFile.Valid() || !std::filesystem::is_regular_file(SB::Path(projectPath), error)) {
        VXLOG_ERROR("The Upload has failed due to the project files not zipping correctly. (%s cannot be read)",
                    projectPath.c_str());
        return {};
    }

    SB::Path zipPath;
    try {
        zipPath = SB::FileSystem::GetWritePath(zipName, SB::Location::LocalAppData);
    } catch (const std::exception& failure) {
        VXLOG_ERROR("Can not create zip file! %s", failure.what());
        return {};
    }
    // The temporary name lies in the same folder as the final one, so the rename stays within one
    // file system and replaces an older archive in a single step.
    SB::Path partPath = zipPath;
    partPath += ".tmp";
    SB::FileHandle zipFile = SB::FileSystem::OpenFile(partPath, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    if (!zipFile.Valid()) {
        VXLOG_ERROR("Can not create zip file! (%s)", partPath.c_str());
        return {};
    }
    // Only a whole archive takes the archive's name.
    m_createdFiles.push_back(partPath.string());

    // Starts at 1 for the .vxg file and becomes 2 when a database or backup is added;
    // IsWholeArchive later expects exactly this number.
    int entries = 1;
    bool stopped = false;
    {
        // The writer lives only in this block, so it is destroyed before the file is flushed,
        // synced and read back. Stopped has to be asked while it still exists.
        SB::ZipWriter writer(zipFile);
        // A stop ends the packing of a project of any size within a step of
        // a few megabytes.
        writer.SetStopFlag(&m_cancelled);
        writer.AddFile(entryStem + ".vxg", projectFile, 0);
        const SB::Path database = folder / (entryStem + ".vxm");
        const SB::Path backup = folder / (entryStem + ".bak");
        // The order is a preference: the .bak file is tried only if the .vxm file does not open,
        // and the break keeps the two from both being packed.
        for (const SB::Path& extra : {database, backup}) {
            SB::FileHandle file = SB::FileSystem::OpenFile(extra, SB::IFile::FILE_READ, SB::Location::WorkingDir);
            if (file.Valid()) {
                writer.AddFile(entryStem + extra.extension().string(), file, 0);
                ++entries;
                break;
            }
        }
        stopped = writer.Stopped();
    }
    zipFile.Flush();
    // Gives up the write handle before SyncFile and IsWholeArchive open the same path again.
    zipFile = SB::FileHandle();
    if (stopped) {
        Print(LOG_INFO, "The packing of %s was stopped; its unfinished archive is removed.", projectPath.c_str());
        DeleteUploadFile(partPath.string());
        return {};
    }
    // A full disk shows at the sync or in an archive that does not read back.
    const bool flushed = SyncFile(partPath) && IsWholeArchive(partPath, entries);
    std::error_code renamed;
    if (flushed)
        std::filesystem::rename(partPath, zipPath, renamed);
    if (!flushed || renamed) {
        VXLOG_ERROR("Can not create zip file! (%s: %s)", zipPath.c_str(),
                    renamed ? renamed.message().c_str() : "it could not be written whole");
        DeleteUploadFile(partPath.string());
        return {};
    }
    // The last entry is still the ".tmp" path recorded above. It must follow the rename, or
    // DeleteUploadFile would not recognise the path returned here and the archive would stay
    // behind.
    m_createdFiles.back() = zipPath.string();
    return zipPath.string();
}

std::string SpecivaultRelay::CreateImageFile(const std::string& base64Text, const std::string& name)
{
    const std::string bytes = base64_decode(base64Text);
    SB::Path picturePath;
    try {
        picturePath = SB::FileSystem::GetWritePath(SafeFileStem(name) + "_thumbnailForUpload.png",
                                                   SB::Location::LocalAppData);
    } catch (const std::exception& error) {
        VXLOG_WARNING("The thumbnail cannot be written: %s", error.what());
        return {};
    }
    SB::FileHandle picture = SB::FileSystem::OpenFile(picturePath, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    if (!picture.Valid()) {
        VXLOG_WARNING("The thumbnail cannot be written to %s", picturePath.c_str());
        return {};
    }
    // Recorded as soon as the file exists, before any byte is written, so that a partly written
    // picture can be removed too.
    m_createdFiles.push_back(picturePath.string());
    if (!picture.Write(bytes.data(), bytes.size()))
        VXLOG_WARNING("The thumbnail could not be written whole to %s", picturePath.c_str());
    picture.Flush();
    return picturePath.string();
}

std::string SpecivaultRelay::GetPostURL(const std::string& path, const std::string& kind, std::string& failure)
{
    const std::string fileName = SB::Path(path).filename().string();
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(SB::Path(path), error);
    // For a project of 1024 bytes the path after the base is
    // "getUrlUpload/projects/Brain_ForUpload.zip/1024/". On an error file_size returns the largest
    // uintmax_t, so 0 is sent instead.
    const std::string address = JoinUrlPath(Online::GetUploadServiceAddress(), "getUrlUpload", kind,
                                            UrlEncode(fileName), std::to_string(error ? 0 : size));
    UrlRequest request;
    request.SetMethod(UrlRequest::kGet);
    request.SetUrl(address);
    struct Answer {
        std::string url;
        std::string failure;
    };
    Answer answer = WaitForAnswer<Answer>(request, [](const UrlResponse& response) {
        Answer taken;
        const int32_t code = response.GetResponseCode();
        // Only 200 is accepted. Any other positive code is reported as such, for example "HTTP
        // status 404"; without a code, the transport's own error text is the cause.
        if (code != 200) {
            taken.failure = code > 0 ? "HTTP status " + std::to_string(code)
                                     : (response.GetError().empty() ? std::string("no answer") : response.GetError());
            return taken;
        }
        Json::Value document;
        std::string errors;
        if (!SB::ParseJson(response.GetBody(), document, &errors))
            taken.failure = "its answer is not JSON (" + errors + ")";
        else if (!document.isObject() || !document["url"].isString() || document["url"].asString().empty())
            taken.failure = "its answer names no \"url\"";
        else
            taken.url = document["url"].asString();
        return taken;
    });
    if (answer.url.empty())
        failure = "the upload service at " + address + " gave no storage address: " + answer.failure;
    return answer.url;
}

void SpecivaultRelay::NoteFailure(const std::string& failure)
{
    m_everyFileStored = false;
    m_failures.push_back(failure);
    // The text goes through "%s" because it can hold paths and server messages, whose percent
    // signs would otherwise be read as format directives.
    Print(LOG_WARNING, "%s", failure.c_str());
}

std::string SpecivaultRelay::Upload(const std::string& kind, const std::string& path)
{
    if (path.empty()) {
        Print(LOG_INFO, "%s was empty, returning an empty string", kind.c_str());
        m_everyFileStored = false;
        return {};
    }
    if (m_cancelled.load()) {
        m_everyFileStored = false;
        return kUploadFailedText;
    }
    std::error_code sizeError;
    // This size is announced to the storage as the length of the body, so the file must not change
    // until the transfer ends.
    const uintmax_t size = std::filesystem::file_size(SB::Path(path), sizeError);
    SB::FileHandle file = sizeError ? SB::FileHandle()
                                    : SB::FileSystem::OpenFile(SB::Path(path), SB::IFile::FILE_READ,
                                                               SB::Location::WorkingDir);
    if (!file.Valid()) {
        NoteFailure("the file " + path + " for \"" + kind + "\" cannot be read" +
                    (sizeError ? ": " + sizeError.message() : std::string()));
        return kUploadFailedText;
    }

    std::string failure;
    const std::string storageUrl = GetPostURL(path, kind, failure);
    // Cancel may arrive while GetPostURL waits, so the flag is checked again before a transfer
    // starts. A stop is not noted as a failure of the service.
    if (storageUrl.empty() || m_cancelled.load()) {
        if (!m_cancelled.load())
            NoteFailure(failure);
        m_everyFileStored = false;
        return kUploadFailedText;
    }
    // The full address, query included, is used for the PUT; the form and the messages get the
    // part before "?". Without a "?", find gives npos and substr keeps the whole address.
    const std::string storageAddress = storageUrl.substr(0, storageUrl.find('?'));

    CURL* handle = LoadCurl() ? Curl().curl_easy_init() : nullptr;
    if (!handle) {
        VXLOG_ERROR("Curl could not make a transfer handle for the upload");
        m_everyFileStored = false;
        return kUploadFailedText;
    }
    // Asks an S3 storage to let anyone read the stored object, which the address without its query
    // depends on. The list must live until the transfer is over, since libcurl does not copy it.
    curl_slist* headers = Curl().curl_slist_append(nullptr, "x-amz-acl: public-read");
    char errorText[CURL_ERROR_SIZE] = {};
    Curl().curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    Curl().curl_easy_setopt(handle, CURLOPT_URL, storageUrl.c_str());
    Curl().curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kStorageSchemes);
    Curl().curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kStorageSchemes);
    // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with several
    // threads.
    Curl().curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    Curl().curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    Curl().curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    Curl().curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    Curl().curl_easy_setopt(handle, CURLOPT_READFUNCTION, &ReadUploadBody);
    Curl().curl_easy_setopt(handle, CURLOPT_READDATA, &file);
    Curl().curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    Curl().curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &DropStorageAnswer);
    Curl().curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kUploadConnectSeconds);
    // Together with the next option: a transfer slower than 1 byte per second for 60 seconds is
    // ended.
    Curl().curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    Curl().curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kUploadStallSeconds);
    // The fallback is one hour. The option is read as a long from variable arguments, so the int
    // has to be converted.
    Curl().curl_easy_setopt(handle, CURLOPT_TIMEOUT, long(Online::GetTimeLimitSeconds(Online::kUploadTimeLimitSetting, 3600)));
    // Progress reports are off by default in libcurl; without this line ProgressFunc would never
    // run, and Cancel could not end a running transfer.
    Curl().curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    Curl().curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &SpecivaultRelay::ProgressFunc);
    Curl().curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    m_progressCallCount = 0;

    if (m_room)
        m_room->OpenProgressBar(kUploadProgressTitle);
    // Blocks until the transfer ends, and calls ReadUploadBody and ProgressFunc on this thread.
    const CURLcode result = Curl().curl_easy_perform(handle);
    long status = 0;
    Curl().curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // This covers transport errors only. libcurl counts an answer such as 403 as a success here,
    // so the status is tested separately below.
    if (result != CURLE_OK) {
        if (!m_cancelled.load())
            NoteFailure("the storage at " + storageAddress + " did not take " + path + ": " +
                        (errorText[0] ? errorText : Curl().curl_easy_strerror(result)));
    } else {
        curl_off_t speed = 0;
        curl_off_t micros = 0;
        Curl().curl_easy_getinfo(handle, CURLINFO_SPEED_UPLOAD_T, &speed);
        Curl().curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &micros);
        std::fprintf(stderr, "Speed: %.3f bytes/sec during %.3f seconds\n", double(speed), double(micros) / 1e6);
    }
    if (m_room)
        m_room->CloseProgressBar();
    // The handle goes before the header list it points to.
    Curl().curl_easy_cleanup(handle);
    Curl().curl_slist_free_all(headers);

    // A status of 0 means that no HTTP answer was seen, so it does not count as stored. The flag
    // is cleared here as well because a cancelled transfer skips NoteFailure.
    if (result != CURLE_OK || status >= 400 || status == 0) {
        if (result == CURLE_OK)
            NoteFailure("the storage at " + storageAddress + " refused " + path + " with HTTP status " +
                        std::to_string(status));
        m_everyFileStored = false;
        return kUploadFailedText;
    }
    return storageAddress;
}

// A result other than 0 makes libcurl abort the transfer, which is how Cancel takes effect. The
// first 100 reports only raise the counter; the next resets it and moves the bar, so 50 of 200
// bytes shows as 0.25. The test for a positive total also prevents a division by zero.
int SpecivaultRelay::ProgressFunc(void* data, int64_t, int64_t, int64_t uploadTotal, int64_t uploaded)
{
    auto* relay = static_cast<SpecivaultRelay*>(data);
    if (relay->m_cancelled.load())
        return 1;
    if (relay->m_progressCallCount >= kProgressReportsPerStep) {
        relay->m_progressCallCount = 0;
        if (uploadTotal > 0 && uploaded > 0 && relay->m_room)
            relay->m_room->UpdateProgressBar(static_cast<float>(double(uploaded) / double(uploadTotal)));
    } else {
        ++relay->m_progressCallCount;
    }
    return 0;
}

// Compares paths as exact text, so callers must pass the very string that was recorded. The entry
// is erased before the file is deleted, so a second call for the same path does nothing.
void SpecivaultRelay::DeleteUploadFile(const std::string& path)
{
    const auto created = std::find(m_createdFiles.begin(), m_createdFiles.end(), path);
    if (path.empty() || created == m_createdFiles.end()) {
        Print(LOG_INFO, "We won't delete something we didn't create");
        return;
    }
    m_createdFiles.erase(created);
    SB::FileSystem::Delete(SB::Path(path), SB::Location::WorkingDir);
}

std::string SpecivaultRelay::FormFrontEndUrl(const std::string& dataUrl, const std::string& kindSingular,
                                             const std::string& thumbnailUrl, const std::string& notes,
                                             const std::string& name)
{
    // The base comes without its trailing slash, so "/upload/" can follow directly.
    std::string form = Online::GetShareFrontEndAddress() + "/upload/" + kindSingular + "/";
    form += FormPart(dataUrl) + "/";
    // The two "nothing given" markers, for thumbnail and notes, go in as plain words; real values
    // are encoded.
    form += (thumbnailUrl == kNoThumbnail ? thumbnailUrl : FormPart(thumbnailUrl)) + "/";
    // The cut applies to the raw bytes: 700 of them become at most 936 Base64 characters.
    form += (notes.empty() ? std::string(kNoNotes) : FormPart(notes.substr(0, kMaxNotesBytes))) + "/";
    form += FormPart(name);
    return form;
}
