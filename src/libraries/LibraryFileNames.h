// The file names of the data libraries' index files and of the legacy card
// database. The projects library's index had two older names: a library
// that lacks the current file takes the newest older one it finds.
//
// Constants; safe on any thread.
#pragma once

namespace Libraries {

constexpr const char* k_narrationLibraryFileName = "narrationLibrary.json";
constexpr const char* k_supplementalLibraryFileName = "supplementalLibrary.json";
constexpr const char* k_projectsLibraryFileName = "LumivoxProjectsLibrary.json";
// Older names of the projects library's index, newest first.
constexpr const char* k_legacyLibraryFileName = "LumivoxLibrary.json";
constexpr const char* k_legacyProjectLibraryFileName = "ProjectLibrary.json";
// In the local application-data location, beside the older release's
// picture folder "media"; the one-time card import reads both.
constexpr const char* k_legacyCardDatabasePath = "localdb.sqlite";

} // namespace Libraries
