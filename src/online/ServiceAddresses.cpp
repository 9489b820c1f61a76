#include "online/ServiceAddresses.h"

#include "foundation/ConfigManager.h"

namespace Online {

std::string GetRoomServiceAddress()
{
    return ConfigManager::GetStringVariable(kRoomServiceAddressSetting);
}

std::string GetUploadServiceAddress()
{
    return ConfigManager::GetStringVariable(kUploadServiceAddressSetting);
}

std::string GetShareFrontEndAddress()
{
    return ConfigManager::GetStringVariable(kShareFrontEndAddressSetting);
}

std::string GetBossDbApiAddress()
{
    return ConfigManager::GetStringVariable(kBossDbApiAddressSetting);
}

std::string GetBossDbAuthorization()
{
    return "Token " + ConfigManager::GetStringVariable(kBossDbTokenSetting);
}

} // namespace Online
