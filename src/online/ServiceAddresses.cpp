/*
 * Turns stored settings into the values web requests need: an address loses one trailing slash, a
 * token gets its scheme word in front, and a time limit that is not positive gives way to the
 * caller's fallback. Nothing is cached, so a changed setting counts from the next call.
 */
#include "online/ServiceAddresses.h"

#include "foundation/ConfigManager.h"

namespace Online {

std::string WithoutTrailingSlash(std::string address)
{
    // The empty test must come first, as back() on an empty string is undefined. Only one slash
    // goes: "a//" becomes "a/".
    if (!address.empty() && address.back() == '/')
        address.pop_back();
    return address;
}

std::string GetRoomServiceAddress()
{
    return WithoutTrailingSlash(ConfigManager::GetStringVariable(kRoomServiceAddressSetting));
}

std::string GetUploadServiceAddress()
{
    return WithoutTrailingSlash(ConfigManager::GetStringVariable(kUploadServiceAddressSetting));
}

std::string GetShareFrontEndAddress()
{
    return WithoutTrailingSlash(ConfigManager::GetStringVariable(kShareFrontEndAddressSetting));
}

std::string GetBossDbApiAddress()
{
    return WithoutTrailingSlash(ConfigManager::GetStringVariable(kBossDbApiAddressSetting));
}

std::string GetUsageServiceAddress()
{
    return WithoutTrailingSlash(ConfigManager::GetStringVariable(kUsageServiceAddressSetting));
}

std::string GetCatalogueServiceAddress()
{
    return WithoutTrailingSlash(ConfigManager::GetStringVariable(kCatalogueServiceAddressSetting));
}

int GetTimeLimitSeconds(const char* setting, int fallback)
{
    // Stays 0 if neither lookup fills it, so the last line picks the fallback.
    int value = 0;
    if (!ConfigManager::m_variables.GetIntVariable(setting, value)) {
        // Restored from the defaults when they hold it.
        ConfigManager::GetIntVariable(setting);
        ConfigManager::m_variables.GetIntVariable(setting, value);
    }
    return value > 0 ? value : fallback;
}

std::string GetBossDbAuthorization()
{
    return "Token " + ConfigManager::GetStringVariable(kBossDbTokenSetting);
}

std::string GetCatalogueAuthorization()
{
    return "Bearer " + ConfigManager::GetStringVariable(kCatalogueBearerTokenSetting);
}

} // namespace Online
