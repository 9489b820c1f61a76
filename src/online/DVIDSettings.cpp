/*
 * Starts from the default limits and replaces each one whose setting is positive, so an unusable
 * value leaves its default alone without affecting the others.
 */
#include "online/DVIDSettings.h"

#include "foundation/ConfigManager.h"

namespace Online {

libdvid::DVIDLimits ReadDVIDLimits()
{
    libdvid::DVIDLimits limits;
    if (const int seconds = ConfigManager::GetIntVariable(kDVIDConnectTimeoutSetting); seconds > 0)
        limits.connect_timeout_seconds = seconds;
    if (const int seconds = ConfigManager::GetIntVariable(kDVIDStallSetting); seconds > 0)
        limits.stall_seconds = seconds;
    if (const int seconds = ConfigManager::GetIntVariable(kDVIDRequestTimeLimitSetting); seconds > 0)
        limits.request_time_limit_seconds = seconds;
    // Widened to 64 bits before the shift: 4096 MiB is 2^32 bytes, which a 32-bit int cannot hold.
    if (const int mebibytes = ConfigManager::GetIntVariable(kDVIDBodyLimitSetting); mebibytes > 0)
        limits.body_limit_bytes = uint64_t(mebibytes) << 20;
    if (const int edge = ConfigManager::GetIntVariable(kDVIDMaxBlockSizeSetting); edge > 0)
        limits.max_block_size = uint32_t(edge);
    return limits;
}

} // namespace Online
