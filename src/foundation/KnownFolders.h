// SB::KnownFolders: the platform's known-folder service, the root folders
// that stand for the SB::Location values.
//
// On Linux the user's folders follow the XDG conventions:
//   RoamingAppData  $XDG_CONFIG_HOME, else ~/.config
//   LocalAppData    $XDG_DATA_HOME, else ~/.local/share
//   Documents, UserPictures, UserVideos, UserMusic
//                   the XDG user directories (user-dirs.dirs), else
//                   ~/Documents, ~/Pictures, ~/Videos, ~/Music
//   Temp            $TMPDIR, else /tmp
//   ProgramData     /var/lib (machine-wide data)
//   ProgramFiles    /opt (installations)
// When the environment variable LUMIVOX_HOME_ROOT names a folder R, every
// location lives under R instead and the XDG variables, HOME and TMPDIR are
// ignored: R/.config, R/.local/share, R/Documents, R/Pictures, R/Videos,
// R/Music, R/tmp, R/var/lib and R/opt. Tests and sandboxed users set it so
// that nothing touches the real home folder.
//
// Nothing is cached: the environment is read on every call, so a change of
// LUMIVOX_HOME_ROOT takes effect at once. The folders are not created here.
// Safe on any thread as long as nobody changes the environment meanwhile.
#pragma once

#include "foundation/IFile.h"
#include "foundation/Location.h"

namespace SB::KnownFolders {

// The environment variable that moves every location under one root.
inline constexpr const char* HomeRootVariable = "LUMIVOX_HOME_ROOT";

// The root folder of `type`, without the application folder. False for
// Resources and WorkingDir (they have no root folder), for values outside the
// enumeration, and when no home folder can be found.
bool GetRoot(Location::Type type, Path& root);

} // namespace SB::KnownFolders
