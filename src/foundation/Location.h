// SB::Location: the named places a file can be looked up in.
//
// Resources are read-only: the mounted archives first, then the resource
// folders. WorkingDir takes a path as given. Every other location is a known
// folder of the user or the machine with the application's own folder inside
// it (see KnownFolders.h for what stands for each one on this platform).
// Plain constants: safe everywhere.
#pragma once

namespace SB {

struct Location {
    enum Type : int {
        Resources = 0,
        RoamingAppData = 1,
        LocalAppData = 2,
        UserPictures = 3,
        UserVideos = 4,
        ProgramData = 5,
        ProgramFiles = 6,
        Documents = 7,
        Temp = 8,
        WorkingDir = 9,
        UserMusic = 10,
    };
};

} // namespace SB
