// The bounds of the DVID client (libdvid::DVIDLimits), read from the user's
// settings for each node service the remote slice view makes:
//   "dvidConnectTimeoutSeconds" (int, 10): a server that does not accept the
//       connection in this long is given up;
//   "dvidStallSeconds" (int, 30): a transfer that moves less than a byte a
//       second for this long ends;
//   "dvidRequestTimeLimitSeconds" (int, 600): no transfer lasts longer in
//       all, however steadily the server trickles;
//   "dvidBodyLimitMiB" (int, 512): the largest answer, and the largest
//       decompressed answer;
//   "dvidMaxBlockSize" (int, 512): the largest block edge an instance may
//       declare.
// Values below 1 fall back to the defaults.
//
// Thread safety: any thread (the settings store locks itself).
#pragma once

#include "dvid/DVIDLimits.h"

namespace Online {

constexpr const char* kDVIDConnectTimeoutSetting = "dvidConnectTimeoutSeconds";
constexpr const char* kDVIDStallSetting = "dvidStallSeconds";
constexpr const char* kDVIDRequestTimeLimitSetting = "dvidRequestTimeLimitSeconds";
constexpr const char* kDVIDBodyLimitSetting = "dvidBodyLimitMiB";
constexpr const char* kDVIDMaxBlockSizeSetting = "dvidMaxBlockSize";

libdvid::DVIDLimits ReadDVIDLimits();

} // namespace Online
