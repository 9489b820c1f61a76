// The base addresses of the online services and the BossDB token, read from
// the user's settings at each request. None is built into the program: the
// shipped defaults ("DefaultVarConfig.xml") name the local machine, so that
// a fresh install and the tests never call out; a deployment sets the real
// hosts and token in its settings.
//
// Kinds the requests rely on: the room service and the upload-address
// service are plain HTTP addresses of an IPv4 host on port 80, the sharing
// front end, the usage and version service and the catalogue service plain
// HTTP addresses, the BossDB API an HTTPS address ending in "/v1".
//
// Addresses are bases for JoinUrlPath, which puts "/" after every part: the
// getters drop the trailing "/" a setting may carry, so no path starts with
// a doubled one.
//
// Thread safety: any thread (the settings store locks itself).
#pragma once

#include <string>

namespace Online {

constexpr const char* kRoomServiceAddressSetting = "roomServiceAddress";
constexpr const char* kUploadServiceAddressSetting = "uploadServiceAddress";
constexpr const char* kShareFrontEndAddressSetting = "shareFrontEndAddress";
constexpr const char* kBossDbApiAddressSetting = "bossDbApiAddress";
constexpr const char* kBossDbTokenSetting = "bossDbToken";
constexpr const char* kUsageServiceAddressSetting = "usageServiceAddress";
constexpr const char* kCatalogueServiceAddressSetting = "catalogueServiceAddress";
// The bearer token of the catalogue's delete and publish requests; empty
// unless a deployment sets one.
constexpr const char* kCatalogueBearerTokenSetting = "catalogueBearerToken";
// Whether the transport traces every request on standard error (debugging
// only: the trace shows tokens and access codes).
constexpr const char* kTraceWebRequestsSetting = "traceWebRequests";
// The total time limits of web requests, by kind, in seconds: however
// steadily a server trickles bytes, a request ends by then. A service's
// answer (upload addresses, room service, catalogues, usage and version,
// avatar models) is small; a BossDB request may carry a cut-out of many
// megabytes; an upload sends a whole packed project, and a catalogue's
// download fetches a whole presentation or project.
constexpr const char* kWebRequestTimeLimitSetting = "webRequestTimeLimitSeconds";
constexpr const char* kDownloadTimeLimitSetting = "downloadTimeLimitSeconds";
constexpr const char* kBossDbRequestTimeLimitSetting = "bossDbRequestTimeLimitSeconds";
constexpr const char* kUploadTimeLimitSetting = "uploadTimeLimitSeconds";

// The multiplayer room service, for every request of the room relay.
std::string GetRoomServiceAddress();
// The service that hands out upload addresses.
std::string GetUploadServiceAddress();
// The data-sharing service's web front end.
std::string GetShareFrontEndAddress();
// The BossDB REST base, for every request of the BossDB reader.
std::string GetBossDbApiAddress();
// The usage reports and the version check.
std::string GetUsageServiceAddress();
// The presentation and view catalogues.
std::string GetCatalogueServiceAddress();
// The value of the "Authorization" header of a BossDB request: "Token "
// followed by the token setting.
std::string GetBossDbAuthorization();
// The value of the "Authorization" header of a catalogue change: "Bearer "
// followed by the token setting (nothing by default).
std::string GetCatalogueAuthorization();

// The time limit a setting above names, in seconds; `fallback` where
// neither the settings nor their defaults hold a positive one (a host that
// never loaded them).
int GetTimeLimitSeconds(const char* setting, int fallback);

// `address` without one trailing "/".
std::string WithoutTrailingSlash(std::string address);

} // namespace Online
