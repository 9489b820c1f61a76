// What an older release's card database hands the one-time card import: a
// SQLite file ("localdb.sqlite") read by SQLite itself, whose rows name
// pictures in "media" beside it. The input is the database file; "media"
// holds one picture. The import stores what it can read, keeps the files
// when it could not read them whole, and ends within its bounds whatever
// the schema holds.
#include "FuzzTarget.h"

#include "libraries/CardManager.h"
#include "libraries/LegacyCardImport.h"
#include "libraries/LibraryFileNames.h"

#include "foundation/FileSystem.h"

LUMIVOX_FUZZ_TARGET(legacy_cards)
{
    LumivoxFuzz::ClearRunFolder();
    const SB::Path folder = SB::FileSystem::GetAbsolutePath(SB::Path(), SB::Location::LocalAppData);
    static const char kPicture[] = "not a picture";
    LumivoxFuzz::WriteFile(folder / "media" / "a.png", reinterpret_cast<const uint8_t*>(kPicture), sizeof kPicture);
    LumivoxFuzz::WriteFile(folder / Libraries::k_legacyCardDatabasePath, data, size);
    CardManager cards;
    ImportLegacyCards(cards);
    return 0;
}
