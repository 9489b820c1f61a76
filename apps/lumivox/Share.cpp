// lumivox share: publishes a project on the data-sharing service as the
// application's upload does, and prints the address of the service's form.
#include "Commands.h"
#include "HostFiles.h"

#include "online/SpecivaultRelay.h"
#include "online/UrlRequestPool.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;

int LumivoxCli::Share(const ShareOptions& options)
{
    const std::string projectFile = ProjectFileOf(options.project);
    std::error_code error;
    if (projectFile.empty() || !fs::is_regular_file(SB::PathFromUtf8(projectFile), error)) {
        std::fprintf(stderr, "lumivox: no project at %s\n", options.project.c_str());
        return EXIT_FAILED;
    }
    // A thumbnail that cannot be read is named before anything is sent.
    if (!options.thumbnail.empty()) {
        const fs::path thumbnail = SB::PathFromUtf8(options.thumbnail);
        const fs::file_status status = fs::status(thumbnail, error);
        if (!fs::is_regular_file(status))
            return Fail("no thumbnail picture at " + options.thumbnail +
                        (error ? " (" + error.message() + ")" : std::string(" (not a file)")));
        if (std::FILE* readable = std::fopen(thumbnail.c_str(), "rb"))
            std::fclose(readable);
        else
            return Fail("the thumbnail " + options.thumbnail + " cannot be read (" + std::strerror(errno) + ")");
    }
    const std::string name = SB::PathToUtf8(SB::PathFromUtf8(projectFile).stem());

    // The services' addresses are the user's settings, over the shipped
    // defaults.
    for (const fs::path& folder : DataFolders())
        SB::FileSystem::AddResourcesSearchPath(folder);
    ConfigManager::LoadConfig();
    UrlRequestPool::StartForApplication();

    SpecivaultRelay relay;
    std::string form;
    const bool interrupted = RunUnlessInterrupted(
        [&] { form = relay.HandleUpload("projects", name, options.thumbnail, true, true, projectFile, options.notes); },
        [&](bool first) {
            if (first)
                std::fprintf(stderr, "lumivox: interrupted; stopping the upload\n");
            relay.Cancel();
            // Ends a request to the upload service however slowly it
            // answers; later ones fail at once.
            UrlRequestPool::GetInstance().Shutdown();
        });
    UrlRequestPool::GetInstance().Shutdown();
    if (interrupted)
        return EXIT_INTERRUPTED;

    for (const std::string& failure : relay.GetFailures())
        std::fprintf(stderr, "lumivox: %s\n", failure.c_str());
    std::fprintf(Results(), "%s\n", form.c_str());
    std::fflush(Results());
    if (!relay.WasEveryFileStored())
        return Fail("the upload did not store every file; the form asks for the missing ones");
    return EXIT_OK;
}
