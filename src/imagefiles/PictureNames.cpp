/*
 * Hands out picture file names through one process-wide set behind a mutex: Reserve adds the first
 * name found neither in the set nor on disk, and Release takes it out again, so a caller must
 * release with the same path and location it reserved.
 */
#include "imagefiles/PictureNames.h"

#include "foundation/Log.h"

#include <mutex>
#include <set>

namespace {

// Far beyond what one second brings; past it a name is written over rather
// than nothing saved.
constexpr int kMaxPictureNameVariants = 100000;

struct ReservedPictureNames {
    std::mutex mutex;
    std::set<std::string> names; // guarded by mutex
};

ReservedPictureNames& Reserved()
{
    static ReservedPictureNames reserved;
    return reserved;
}

// The location is part of the key, so equal relative paths in two locations do not block each
// other.
std::string ReservationKey(const SB::Path& path, SB::Location::Type location)
{
    return std::to_string(static_cast<int>(location)) + ":" + SB::PathToUtf8(path);
}

} // namespace

namespace PictureNames {

SB::Path Reserve(const SB::Path& folder, const std::string& stem, SB::Location::Type location)
{
    ReservedPictureNames& reserved = Reserved();
    std::lock_guard<std::mutex> lock(reserved.mutex);
    SB::Path name = folder / (stem + ".png");
    // Each pass tests the name built by the pass before: stem.png first, then stem_1.png, up to
    // stem_99999.png. The name left after the loop, stem_100000.png, has not been tested.
    for (int variant = 1; variant <= kMaxPictureNameVariants; ++variant) {
        const std::string key = ReservationKey(name, location);
        if (reserved.names.count(key) == 0 && !SB::FileSystem::IsFile(name, location)) {
            reserved.names.insert(key);
            return name;
        }
        name = folder / (stem + "_" + std::to_string(variant) + ".png");
    }
    Print(LOG_WARNING, "PictureNames::Reserve: no free name for %s; %s is written over", stem.c_str(),
          SB::PathToUtf8(name).c_str());
    reserved.names.insert(ReservationKey(name, location));
    return name;
}

void Release(const SB::Path& path, SB::Location::Type location)
{
    ReservedPictureNames& reserved = Reserved();
    std::lock_guard<std::mutex> lock(reserved.mutex);
    reserved.names.erase(ReservationKey(path, location));
}

} // namespace PictureNames
