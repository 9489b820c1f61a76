/*
 * Puts one picture at a time on the room's screen and keeps it in step with a session, a
 * presentation or a recording. SetDisplayImage is the entry for a chosen file: offline it shows
 * the file directly, while connected it only queues an upload, and the picture appears once Update
 * sees its name in the world state. Both routes go through ShowImage or ShowCard, which find the
 * picture and hand a file to ShowPictureFile. m_displayImageName and m_syncedImageName together
 * keep Update from loading the same picture again, and Update has to run regularly for session
 * pictures to appear.
 */
#include "narration/SupplementalFileManager.h"

#include "narration/NarrationPlayer.h"
#include "narration/PresentationManager.h"

#include "libraries/CardManager.h"
#include "libraries/CardRecord.h"
#include "libraries/PresentationFile.h"
#include "libraries/SupplementalLibrary.h"

#include "multiplayer/MultiplayerClient.h"

#include "imagefiles/ImageWriters.h"
#include "imagefiles/PngDecode.h"

#include "volumesources/OpeningFunctions.h"

#include "foundation/Base64.h"
#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/Location.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/Raster.h"
#include "foundation/SafeSave.h"
#include "foundation/Serialisation.h"
#include "foundation/TaskManager.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using SupplementalFormat = SupplementalLibrary::SupplementalFileFormat;

constexpr SB::Location::Type kProgramData = SB::Location::ProgramData;
// Stored in m_syncedImageName while nothing is followed. It differs even from the empty name, so
// the first followed frame after that takes the world state's name as a change, be it a picture or
// a blank screen.
constexpr const char* kNotFollowing = "\n";

std::string FileNameOf(const SB::Path& path)
{
    return SB::PathToUtf8(path.filename());
}

// Copies a handle's content without relying on its current position. Where the file offers a
// pointer the bytes are copied straight from it; otherwise they are read from the start. An
// invalid or empty handle gives an empty string, which ShowFallback takes as having no picture.
std::string BytesOf(const SB::FileHandle& file)
{
    if (!file.Valid() || file.GetSize() == 0)
        return std::string();
    if (const char* data = file.GetPointerConst())
        return std::string(data, file.GetSize());
    std::string bytes(file.GetSize(), '\0');
    file.Seek(0);
    size_t read = 0;
    file.Read(bytes.data(), bytes.size(), &read);
    bytes.resize(read);
    return bytes;
}

SB::FileHandle MemoryFileOf(const std::string& bytes)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
    if (!bytes.empty())
        file.Write(bytes.data(), bytes.size());
    file.Seek(0);
    return file;
}

bool ReadWholeFile(const SB::Path& absolute, std::string& bytes)
{
    std::ifstream input(absolute, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
    return input.is_open() && !input.bad();
}

// The first 24 bytes of a file: enough for a PNG header.
std::string HeadOf(const SB::Path& absolute)
{
    std::ifstream input(absolute, std::ios::binary);
    std::string head(24, '\0');
    input.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(std::max<std::streamsize>(input.gcount(), 0)));
    return head;
}

// The card upload's picture: the card's own, 640 x 360, as PNG bytes.
std::string CardUploadBytes(const SB::Path& absolute)
{
    const CardRecord card = CardManager::GetSupplementalCard(absolute);
    std::string error;
    Raster picture =
        DecodePng(base64_decode(card.m_imageDataFull), SupplementalFileManager::kMaxForeignPictureSide, error);
    if (!picture.Valid()) {
        Print(LOG_WARNING, "The picture of the card %s is not sent: %s", SB::PathToUtf8(absolute).c_str(),
              error.c_str());
        return std::string();
    }
    picture = picture.Resize(glm::ivec3(SupplementalFileManager::kCardUploadWidth,
                                        SupplementalFileManager::kCardUploadHeight, 1),
                             true);
    const std::vector<uint8_t> png = Raster2PNG(picture);
    return std::string(png.begin(), png.end());
}

} // namespace

// The host is asked for its library at once, so it must be non-null and able to answer while this
// object is constructed. Without a library m_slideIndex stays 0, which is the blank place of an
// empty list. m_self owns a small cell holding the manager's address, not the manager: destroying
// the manager frees the cell, and the weak references held by queued uploads then fail to lock.
SupplementalFileManager::SupplementalFileManager(ISupplementalFileManagerHost* host, TaskManager* tasks)
    : m_host(host), m_tasks(tasks), m_self(std::make_shared<SupplementalFileManager*>(this))
{
    if (SupplementalLibrary* library = m_host->GetSupplementalLibrary())
        m_slideIndex = static_cast<int32_t>(library->GetActiveFilesList().size());
}

TaskManager& SupplementalFileManager::Tasks() const
{
    return m_tasks ? *m_tasks : TaskManager::GetInstance();
}

// --- Choosing ------------------------------------------------------------------------

void SupplementalFileManager::SetSlideIndex(int index)
{
    SupplementalLibrary* library = m_host->GetSupplementalLibrary();
    const SupplementalLibrary::PathList slides =
        library ? library->GetActiveFilesList() : SupplementalLibrary::PathList();
    const int count = static_cast<int>(slides.size());
    // The ring has count + 1 places. With three slides, 0 to 2 are pictures and 3 is blank;
    // stepping on to 4 wraps to 0, and stepping back to -1 wraps to 3. With no slides, index 1
    // becomes 0, which is the blank place again, so the list is not read out of range.
    if (index > count)
        index = 0;
    else if (index < 0)
        index = count;
    m_slideIndex = index;
    SetDisplayImage(index == count ? SB::Path() : slides[static_cast<size_t>(index)]);
}

void SupplementalFileManager::SetDisplayImage(const SB::Path& path)
{
    if (NarrationPlayer* player = m_host->GetNarrationPlayer())
        player->RequireSupplementalFile(FileNameOf(path));
    const SB::Path absolute = SB::FileSystem::GetAbsolutePath(path, kProgramData);
    // Only a file reported missing is passed over; any other error goes on.
    std::error_code error;
    if (!fs::exists(absolute, error) && !error)
        return;

    MultiplayerClient* client = m_host->GetMultiplayerClient();
    // Only a connected client diverts the choice into an upload. In any other state, recording
    // included, the picture is shown here directly and RecordName adds its name to a running
    // recording.
    const bool connected = client && client->GetState() == MultiplayerClient::kStateConnected;
    switch (SupplementalLibrary::GetFileFormat(path)) {
    case SupplementalFormat::Png:
        if (connected) {
            // m_displayImageName stays as it is until the name comes back through the world state;
            // were it set here, Update would find the names equal and not show the picture.
            QueueImageUpload(absolute, FileNameOf(path));
            return;
        }
        m_displayImageName = FileNameOf(path);
        ShowImage(m_displayImageName);
        return;
    case SupplementalFormat::Card:
        if (connected) {
            QueueCardUpload(absolute, FileNameOf(path));
            return;
        }
        m_displayImageName = FileNameOf(path);
        ShowCard(path);
        return;
    default:
        ClearDisplay();
        return;
    }
}

void SupplementalFileManager::LaunchVXC(const SB::Path& path)
{
    const CardRecord card = CardManager::GetSupplementalCard(SB::FileSystem::GetAbsolutePath(path, kProgramData));
    CardManager* cards = m_host->GetCardManager();
    if (!cards)
        return;
    if (card.m_has_2)
        cards->RestoreState(card, card.m_projectName_2);
    else
        cards->RestoreState(card, true, false);
}

// --- Showing ---------------------------------------------------------------------------

void SupplementalFileManager::ShowImage(const std::string& name)
{
    MultiplayerClient* client = m_host->GetMultiplayerClient();
    SB::FileHandle source = client ? client->GetWorldState().SupplementalImage() : SB::FileHandle();
    SB::Path found;
    PresentationManager* presentations = m_host->GetPresentationManager();
    // In state 1 only the presentation's files are searched. The library is not consulted even
    // when the name is missing there; the world state's bytes are then used.
    if (presentations && presentations->GetState() == 1) {
        const PresentationFile presentation = presentations->GetCurrentPresentation();
        for (const PresentationFile::SupplementaryFile& file : presentation.files) {
            if (SB::PathFromUtf8(file.name) == SB::PathFromUtf8(name)) {
                source = file.file;
                break;
            }
        }
    } else if (SupplementalLibrary* library = m_host->GetSupplementalLibrary()) {
        const SB::Path wanted = SB::PathFromUtf8(name);
        const SupplementalLibrary::SupplementalFileMap files = library->GetFiles();
        const auto pictures = files.find(SupplementalFormat::Png);
        for (const SB::Path& picture : pictures == files.end() ? SupplementalLibrary::PathList() : pictures->second) {
            if (picture.filename() == wanted) {
                found = SB::FileSystem::GetAbsolutePath(picture, kProgramData);
                break;
            }
        }
    }
    // A presentation file leaves found empty and therefore takes the ShowFallback route, through a
    // temporary file and the foreign size check. If there are no bytes either, the method returns
    // without recording a name, as the screen did not change.
    if (found.empty() && !ShowFallback(source))
        return;
    if (!found.empty())
        ShowPictureFile(found, false);
    RecordName(name);
}

void SupplementalFileManager::ShowCard(const SB::Path& path)
{
    MultiplayerClient* client = m_host->GetMultiplayerClient();
    const SB::FileHandle fallback = client ? client->GetWorldState().SupplementalImage() : SB::FileHandle();
    std::string picture;
    bool haveCard = false;
    PresentationManager* presentations = m_host->GetPresentationManager();
    if (presentations && presentations->GetState() == 1) {
        const PresentationFile presentation = presentations->GetCurrentPresentation();
        for (const PresentationFile::SupplementaryFile& file : presentation.files) {
            // Here the whole path is compared, while the library search below compares file names
            // only. Update passes a bare name; SetDisplayImage passes the path as it was given.
            if (SB::PathFromUtf8(file.name) != path)
                continue;
            SB::FileHandle cardFile = file.file;
            if (cardFile.Valid()) {
                cardFile.Seek(0);
                CardRecord card;
                SB::ReadFromFile(cardFile, card);
                picture = base64_decode(card.m_imageDataFull);
                haveCard = true;
            }
            break;
        }
    } else if (SupplementalLibrary* library = m_host->GetSupplementalLibrary()) {
        const std::string wanted = FileNameOf(path);
        const SupplementalLibrary::SupplementalFileMap files = library->GetFiles();
        const auto cards = files.find(SupplementalFormat::Card);
        for (const SB::Path& cardPath : cards == files.end() ? SupplementalLibrary::PathList() : cards->second) {
            if (FileNameOf(cardPath) == wanted) {
                const CardRecord card =
                    CardManager::GetSupplementalCard(SB::FileSystem::GetAbsolutePath(cardPath, kProgramData));
                picture = base64_decode(card.m_imageDataFull);
                haveCard = true;
                break;
            }
        }
    }
    if (haveCard) {
        const SB::Path written = WriteTemporary(kCardThumbnailFile, picture);
        if (!written.empty())
            ShowPictureFile(written, true);
    } else if (!ShowFallback(fallback)) {
        return;
    }
    RecordName(SB::PathToUtf8(path));
}

bool SupplementalFileManager::ShowFallback(const SB::FileHandle& source)
{
    // Before the world state has held a picture the screen keeps what it
    // shows.
    const std::string bytes = BytesOf(source);
    if (bytes.empty())
        return false;
    const SB::Path written = WriteTemporary(kSupplementalImageFile, bytes);
    if (!written.empty())
        ShowPictureFile(written, true);
    // True means that there were bytes, not that the picture passed the checks: the caller goes on
    // to record the name either way.
    return true;
}

SB::Path SupplementalFileManager::WriteTemporary(const char* name, const std::string& bytes) const
{
    const SB::Path absolute = SB::FileSystem::GetWritePath(name, kProgramData);
    if (absolute.empty() || !SB::SaveFileSafely(absolute, bytes))
        return SB::Path();
    SB::FileSystem::GrantAllUsersFilePermission(absolute);
    return absolute;
}

bool SupplementalFileManager::ShowPictureFile(const SB::Path& absolute, bool foreign)
{
    if (foreign) {
        // Checked on the header alone: a small file may claim a huge picture.
        uint32_t width = 0;
        uint32_t height = 0;
        // Both sides must be within the bound: 4096 x 4096 passes, and 5000 x 10 is refused before
        // its pixels are decoded. A header that ReadPngSize cannot read is not refused here but
        // left to OpenPNGs below.
        if (ReadPngSize(HeadOf(absolute), width, height) &&
            (width > kMaxForeignPictureSide || height > kMaxForeignPictureSide)) {
            Print(LOG_WARNING, "The picture %s (%ux%u pixels) is larger than %u on a side; it is not shown.",
                  SB::PathToUtf8(absolute).c_str(), width, height, kMaxForeignPictureSide);
            return false;
        }
    }
    Raster picture;
    try {
        DataProvider provider = OpenPNGs({absolute.string()});
        const glm::ivec3 size = provider.GetSize();
        if (size.x > 0 && size.y > 0)
            picture = provider.ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0, 0);
    } catch (const std::exception& failure) {
        Print(LOG_WARNING, "The picture %s cannot be read: %s", SB::PathToUtf8(absolute).c_str(), failure.what());
        return false;
    }
    if (!picture.Valid())
        return false;
    picture = picture.MirrorY();

    // The 3:2 frame around the picture.
    const glm::ivec3 size = picture.GetSize();
    glm::ivec3 frameSize(size.x, size.y, size.z);
    // The frame keeps the picture's pixels unscaled and grows one side. 1920 x 1080 has a ratio of
    // 1.78, so the height becomes 1920 * 0.6666667 = 1280 and the picture sits 100 rows in. 1080 x
    // 1080 has a ratio of 1, so the width becomes 1620 with 270 columns on either side.
    if (static_cast<float>(size.x) / static_cast<float>(size.y) >= kFrameRatio)
        frameSize.y = static_cast<int>(static_cast<float>(size.x) * kInverseFrameRatio);
    else
        frameSize.x = static_cast<int>(static_cast<float>(size.y) * kFrameRatio);
    Raster frame = Raster::ConstructEmpty(picture.GetDataType(), frameSize);
    if (!frame.Valid())
        return false;
    frame.Place(picture, glm::ivec3((frameSize.x - size.x) / 2,
                                    static_cast<int>(static_cast<float>(frameSize.y - size.y) * 0.5f), 0));
    m_host->DisplayRoomRaster(frame, true);
    return true;
}

void SupplementalFileManager::RecordName(const std::string& name)
{
    MultiplayerClient* client = m_host->GetMultiplayerClient();
    if (client && client->GetState() == MultiplayerClient::kStateRecording)
        client->UpdateSupplementalImage(name, SB::FileHandle());
}

void SupplementalFileManager::ClearDisplay()
{
    m_displayImageName.clear();
    m_host->SetRoomDisplayState(0);
    MultiplayerClient* client = m_host->GetMultiplayerClient();
    // This test is not the one RecordName uses: blanking is passed on in whichever states
    // IsActiveState covers, while RecordName passes on names only during a recording.
    if (client && client->IsActiveState())
        client->UpdateSupplementalImage(std::string(), SB::FileHandle());
}

// --- Sessions ---------------------------------------------------------------------------

void SupplementalFileManager::QueueImageUpload(const SB::Path& absolute, const std::string& name)
{
    std::weak_ptr<SupplementalFileManager*> self = m_self;
    Tasks().AddTask([absolute, name, self](std::function<void()>& completion) {
        std::string bytes;
        if (!ReadWholeFile(absolute, bytes)) {
            Print(LOG_WARNING, "The picture %s cannot be read; it is not sent.", SB::PathToUtf8(absolute).c_str());
            return;
        }
        completion = [self, name, bytes = std::move(bytes)]() {
            // Locking does not keep the manager alive, because the shared pointer owns only the
            // cell with its address. It works because completions and the manager's destruction
            // share the application thread; run from another thread, the manager could vanish
            // during the call.
            if (const std::shared_ptr<SupplementalFileManager*> manager = self.lock())
                (*manager)->SendUpload(name, MemoryFileOf(bytes));
        };
    });
}

void SupplementalFileManager::QueueCardUpload(const SB::Path& absolute, const std::string& name)
{
    std::weak_ptr<SupplementalFileManager*> self = m_self;
    Tasks().AddTask([absolute, name, self](std::function<void()>& completion) {
        // Everything in memory: only the application thread writes the
        // temporary pictures.
        std::string png = CardUploadBytes(absolute);
        // An empty result is sent as well: the name still reaches the world state, and ShowCard
        // can find the card by that name in a library without needing the bytes.
        completion = [self, name, png = std::move(png)]() {
            if (const std::shared_ptr<SupplementalFileManager*> manager = self.lock())
                (*manager)->SendUpload(name, MemoryFileOf(png));
        };
    });
}

void SupplementalFileManager::SendUpload(const std::string& name, const SB::FileHandle& file)
{
    // A session left meanwhile takes nothing.
    MultiplayerClient* client = m_host->GetMultiplayerClient();
    if (client && client->GetState() == MultiplayerClient::kStateConnected)
        client->UpdateSupplementalImage(name, file);
}

void SupplementalFileManager::Update(float /*seconds*/)
{
    NarrationPlayer* player = m_host->GetNarrationPlayer();
    MultiplayerClient* client = m_host->GetMultiplayerClient();
    const int playerState = player ? player->GetState() : NarrationPlayer::kIdle;
    // A playing or paused narration is followed like a session, as both take their picture name
    // from the world state. Recording alone does not count: there the local choice leads and its
    // name is only written out.
    const bool following = playerState == NarrationPlayer::kPlaying || playerState == NarrationPlayer::kPaused ||
                           (client && client->GetState() == MultiplayerClient::kStateConnected);
    if (following && client) {
        const std::string name = client->GetWorldState().SupplementalImageName();
        if (name != m_syncedImageName) {
            m_syncedImageName = name;
            // m_syncedImageName changes whether or not anything is shown, so each new name is
            // tried once and not on every frame. A name equal to m_displayImageName counts as
            // already shown and is not loaded again.
            if (name != m_displayImageName) {
                if (name.empty()) {
                    ClearDisplay();
                } else {
                    const SB::Path path = SB::PathFromUtf8(name);
                    m_displayImageName = FileNameOf(path);
                    const SupplementalFormat format = SupplementalLibrary::GetFileFormat(path);
                    if (format == SupplementalFormat::Png)
                        ShowImage(m_displayImageName);
                    else if (format == SupplementalFormat::Card)
                        ShowCard(SB::PathFromUtf8(m_displayImageName));
                }
            }
        }
    } else {
        m_syncedImageName = kNotFollowing;
    }

    SupplementalLibrary* library = m_host->GetSupplementalLibrary();
    if (library && library->GetIsActiveDirectoryDirty()) {
        // Only the index and the podium preview react; the room's screen keeps its picture.
        // Resetting the flag lets one change cause one reset instead of one on every frame.
        m_slideIndex = static_cast<int32_t>(library->GetActiveFilesList().size());
        m_host->SetRecorderPreviewDirty();
        library->SetIsActiveDirectoryDirty(false);
    }
}
