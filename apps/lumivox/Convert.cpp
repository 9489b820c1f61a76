#include "Commands.h"
#include "EngineMessages.h"
#include "ProgressDisplay.h"

#include "online/BossDBReader.h"
#include "online/UrlRequestPool.h"
#include "volumesources/ConversionDriver.h"
#include "volumesources/SourceOpener.h"
#include "volumesources/TIFFMetadata.h"
#include "projectstore/ProjectIO.h"
#include "projectstore/ProjectImplInterface.h"
#include "projectstore/ProjectReplacement.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileHandle.h"
#include "foundation/Status.h"
#include "foundation/SystemInfo.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <system_error>
#include <vector>

namespace LumivoxCli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The first file's name without its extension; for a series also without
// the trailing plane number ("plane_0007.tif" gives "plane").
std::string DefaultName(const std::vector<std::string>& files)
{
    std::string name = fs::path(files.front()).stem().string();
    // "cells.ome.tif" is named "cells".
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ome") == 0)
        name.resize(name.size() - 4);
    if (files.size() > 1) {
        std::string trimmed = name;
        while (!trimmed.empty() && (std::isdigit(static_cast<unsigned char>(trimmed.back())) ||
                                    trimmed.back() == '_' || trimmed.back() == '-' || trimmed.back() == '.'))
            trimmed.pop_back();
        if (!trimmed.empty())
            name = trimmed;
    }
    return name;
}

std::string SizeText(const glm::ivec3& size)
{
    return std::to_string(size.x) + " x " + std::to_string(size.y) + " x " + std::to_string(size.z);
}

// The exit status of a failure from outside the command: a request that is
// wrong in itself is a usage error, a stop on request an interruption, and
// anything else (a missing, unreadable, unsupported or damaged input) a
// failure.
int ExitStatusOf(const SB::Status& status)
{
    switch (status.GetCode()) {
    case SB::Status::Code::Ok: return EXIT_OK;
    case SB::Status::Code::Usage: return EXIT_USAGE;
    case SB::Status::Code::Cancelled: return EXIT_INTERRUPTED;
    default: return EXIT_FAILED;
    }
}

// Writes "lumivox: MESSAGE" to standard error; returns the status's exit
// status.
int FailWithStatus(const SB::Status& status)
{
    Fail(status.GetMessage());
    return ExitStatusOf(status);
}

// A whole number from `min` below 2^31 written with digits only.
bool ParseRegionNumber(const std::string& text, int min, int& value)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long long number = std::stoll(text);
    if (number < min || number > 2147483647LL)
        return false;
    value = static_cast<int>(number);
    return true;
}

// Three such numbers separated by commas.
bool ParseTriple(const std::string& text, int min, glm::ivec3& values)
{
    const size_t first = text.find(',');
    const size_t second = first == std::string::npos ? first : text.find(',', first + 1);
    if (second == std::string::npos || text.find(',', second + 1) != std::string::npos)
        return false;
    return ParseRegionNumber(text.substr(0, first), min, values.x) &&
           ParseRegionNumber(text.substr(first + 1, second - first - 1), min, values.y) &&
           ParseRegionNumber(text.substr(second + 1), min, values.z);
}

constexpr const char* kBossDBPrefix = "bossdb:";

} // namespace

bool IsBossDBSource(const std::string& input)
{
    return input.compare(0, std::strlen(kBossDBPrefix), kBossDBPrefix) == 0;
}

bool ParseBossDBSource(const std::string& text, BossDBSource& source)
{
    if (!IsBossDBSource(text))
        return false;
    const std::string path = text.substr(std::strlen(kBossDBPrefix));
    const size_t first = path.find('/');
    const size_t second = first == std::string::npos ? first : path.find('/', first + 1);
    if (second == std::string::npos || path.find('/', second + 1) != std::string::npos)
        return false;
    BossDBSource parsed{path.substr(0, first), path.substr(first + 1, second - first - 1), path.substr(second + 1)};
    if (parsed.collection.empty() || parsed.experiment.empty() || parsed.channel.empty())
        return false;
    source = parsed;
    return true;
}

bool ParseRegion(const std::string& text, glm::ivec3& offset, glm::ivec3& size)
{
    const size_t colon = text.find(':');
    glm::ivec3 first(0);
    glm::ivec3 extent(0);
    if (colon == std::string::npos || !ParseTriple(text.substr(0, colon), 0, first) ||
        !ParseTriple(text.substr(colon + 1), 1, extent))
        return false;
    for (int axis = 0; axis < 3; ++axis)
        if (int64_t(first[axis]) + extent[axis] > 2147483647LL)
            return false;
    offset = first;
    size = extent;
    return true;
}

bool ParseVoxelSize(const std::string& text, glm::vec3& size, std::string& unit)
{
    const size_t colon = text.find(':');
    const std::string lengths = text.substr(0, colon);
    std::string named = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    if (colon != std::string::npos && named.empty())
        return false;
    glm::vec3 parsed(0.0f);
    size_t start = 0;
    for (int axis = 0; axis < 3; ++axis) {
        const size_t comma = lengths.find(',', start);
        if ((axis < 2) != (comma != std::string::npos))
            return false;
        const std::string number = lengths.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (number.empty() || number.size() > 32 || std::isspace(static_cast<unsigned char>(number.front())))
            return false;
        char* end = nullptr;
        const double value = std::strtod(number.c_str(), &end);
        if (end != number.c_str() + number.size() || !std::isfinite(value) || value <= 0.0 || value > 1e30)
            return false;
        parsed[axis] = static_cast<float>(value);
        start = comma + 1;
    }
    size = parsed;
    unit = named.empty() ? std::string() : TIFFMetadata::NormalisedUnit(named);
    return true;
}


int Convert(const ConvertOptions& given)
{
    ConvertOptions options = given;
    // A remote source has no files: it is named after its experiment.
    const bool remote = !options.bossdb.collection.empty();
    std::optional<SourceOpener> opener;
    std::vector<std::string> files;
    bool dicomFolder = false;
    if (remote) {
        if (options.name.empty())
            options.name = options.bossdb.experiment;
    } else {
        opener.emplace(options.inputs, SourceOptions{options.timeSeries, options.series});
        if (!opener->FindSeries()) {
            const int status = FailWithStatus(opener->GetStatus());
            // A folder of several series: the user chooses one of them.
            const std::vector<std::string> choices = opener->GetDICOMSeriesChoices();
            for (const std::string& choice : choices)
                std::fprintf(stderr, "  %s\n", choice.c_str());
            if (!choices.empty())
                std::fprintf(stderr, "lumivox: choose one with --series N\n");
            return status;
        }
        for (const std::string& passed : opener->GetPassedOver())
            std::fprintf(stderr, "lumivox: note: %s\n", passed.c_str());
        files = opener->GetFiles();
        // A folder of DICOM files gives the project its name.
        std::error_code folderError;
        dicomFolder = options.inputs.size() == 1 && opener->GetFormat() == SourceFormat::DICOM &&
                      fs::is_directory(SB::PathFromUtf8(options.inputs.front()), folderError);
        if (options.name.empty() && dicomFolder) {
            fs::path folder = SB::PathFromUtf8(options.inputs.front()).lexically_normal();
            if (folder.filename().empty()) // given with a trailing "/"
                folder = folder.parent_path();
            options.name = SB::PathToUtf8(folder.filename());
        }
    }
    // What the messages call the source.
    const std::string what = remote ? kBossDBPrefix + options.bossdb.collection + "/" + options.bossdb.experiment +
                                          "/" + options.bossdb.channel
                             : files.size() == 1 ? files.front()
                                                 : std::to_string(files.size()) + " files";
    const std::string name = options.name.empty() ? DefaultName(files) : options.name;
    if (!IsPlainName(name)) {
        std::fprintf(stderr, "lumivox: \"%s\" is not a project name (no \"/\", not \".\" or \"..\")\n", name.c_str());
        return EXIT_USAGE;
    }

    // Creating a project removes whatever has its name; an earlier project
    // is replaced only when asked (--force), and anything else never.
    const fs::path outputFolder = SB::PathFromUtf8(options.outputFolder);
    ProjectIO::ProjectReplacement replacement(outputFolder, name);
    const fs::path projectFolder = replacement.GetProjectFolder();
    const bool replacing = replacement.IsReplacing();
    {
        if (replacement.GetPlace() != ProjectIO::ProjectReplacement::Place::Free) {
            if (!options.force)
                return Fail("output already exists: " + SB::PathToUtf8(projectFolder) +
                            " (remove it, choose another --name, or replace it with --force)");
            if (!replacing)
                return Fail(SB::PathToUtf8(projectFolder) +
                            " exists and is not a Lumivox project: --force replaces projects only");
        }
        std::error_code error;
        const fs::file_status status = fs::status(outputFolder, error);
        if (fs::exists(status) && !fs::is_directory(status))
            return Fail("output folder is not a folder: " + options.outputFolder);
    }

    DataProvider source;
    // The project's voxel size and unit, and what the source says of them.
    glm::vec3 sourceVoxelSize(1.0f);
    std::string sourceVoxelUnit;
    std::vector<std::string> calibrationNotes;
    if (remote) {
        // The service's address and token are the user's settings; its
        // requests run on the process's request pool, as in the application.
        ConfigManager::LoadConfig();
        UrlRequestPool::StartForApplication();
        SB::Status why;
        // The service's descriptions are asked for on a thread of their own,
        // so that Ctrl-C ends a service that answers slowly at once.
        if (RunUnlessInterrupted([&] {
                source = GetBossDBDataProvider(options.bossdb.collection, options.bossdb.experiment,
                                               options.bossdb.channel, options.regionOffset, options.regionSize, &why);
            },
            // Ends the work's requests at once.
            [](bool) { UrlRequestPool::GetInstance().Shutdown(); })) {
            std::fprintf(stderr, "lumivox: interrupted; nothing was converted\n");
            return EXIT_INTERRUPTED;
        }
        if (!source.Valid())
            return Fail("cannot convert " + what + ": " + why.GetMessage());
        sourceVoxelSize = source.GetVoxelDimensions();
        if (const auto reader = std::dynamic_pointer_cast<BossDBReader>(source.GetReader()))
            sourceVoxelUnit = TIFFMetadata::NormalisedUnit(reader->GetVoxelUnit());
    } else {
        if (!opener->Open())
            return FailWithStatus(opener->GetStatus());
        source = opener->GetSource();
        sourceVoxelSize = opener->GetVoxelSize();
        sourceVoxelUnit = opener->GetVoxelUnit();
        calibrationNotes = opener->GetCalibrationNotes();
    }
    // A replacement is built beside the earlier project, which stays until
    // the new one is complete: a run that fails or is stopped keeps it.
    const fs::path buildParent = replacement.GetCreateFolder();
    const fs::path buildFolder = replacement.GetBuildFolder();
    const auto discardBuild = [&] { replacement.Discard(); };
    const auto keptMessage = [&] {
        std::fprintf(stderr, "lumivox: the project %s is kept as it was\n", SB::PathToUtf8(projectFolder).c_str());
    };
    if (replacing)
        std::fprintf(stderr, "Replacing the project %s once the new one is complete\n",
                     SB::PathToUtf8(projectFolder).c_str());
    const glm::ivec3 size = source.GetSize();
    const int frames = source.GetFrameCount();
    // A source refused from its stated size alone leaves nothing behind.
    if (const std::string refusal = ConversionDriver::CheckSource(source, GetSystemMemoryStatus().availPhys);
        !refusal.empty()) {
        Fail("cannot convert " + what + ": " + refusal);
        if (replacing)
            keptMessage();
        return EXIT_FAILED;
    }
    // One file, or the folder of a numbered series, given for the series.
    if (options.inputs.size() == 1 && files.size() > 1 && !dicomFolder)
        std::fprintf(stderr, "Found a series of %zu files: %s ... %s\n", files.size(), files.front().c_str(),
                     files.back().c_str());

    if (std::string why; !replacement.Prepare(why))
        return Fail("cannot create the output folder " + SB::PathToUtf8(buildParent) + ": " + why);
    ProjectIO::Project project = ProjectIO::CreateProject(buildParent, name);
    {
        std::error_code error;
        if (project.GetPathToVxgFile().empty() || !fs::exists(project.GetPathToVxgFile(), error)) {
            Fail("cannot create the project " + SB::PathToUtf8(projectFolder));
            EngineMessages::PrintErrors();
            project.Close();
            discardBuild();
            return EXIT_FAILED;
        }
    }

    std::fprintf(stderr, "Converting %s (%s voxels, %d frame%s, %d channel%s, %s) into %s\n",
                 what.c_str(),
                 SizeText(size).c_str(), frames, frames == 1 ? "" : "s", int(source.GetChannelsCount()),
                 source.GetChannelsCount() == 1 ? "" : "s",
                 ProjectIO::GetDataTypeAsString(source.GetDataType()).c_str(),
                 SB::PathToUtf8(projectFolder).c_str());

    // SIGTERM (a service manager, kill) stops the run as Ctrl-C does.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigaddset(&interrupt, SIGTERM);

    ProgressDisplay progress(isatty(STDERR_FILENO) == 1);
    const Clock::time_point start = Clock::now();
    std::optional<ConversionDriver> driver(std::in_place);
    driver->SetInput(source);
    driver->SetOutput(project);
    driver->StartAsynchronous();

    bool interrupted = false;
    while (!driver->WaitUntilFinished(std::chrono::milliseconds(0))) {
        progress.Update(driver->GetPercentage(), driver->GetElapsedTime(), driver->GetRemainingTime());
        const timespec wait{0, 100 * 1000 * 1000};
        const int received = sigtimedwait(&interrupt, nullptr, &wait);
        if (received == SIGINT || received == SIGTERM) {
            if (interrupted) {
                // A second stop: quit at once. The block file has no index
                // yet, so the project still opens as interrupted; one being
                // replaced is still in its place, and the build beside it
                // goes now (or is named, when it cannot).
                progress.Finish();
                const std::string where = SB::PathToUtf8(projectFolder);
                if (!replacing)
                    std::fprintf(stderr, "lumivox: quit at once; %s is left unfinished (it opens as \"conversion was "
                                         "interrupted\"; convert again with --force to replace it)\n", where.c_str());
                else if (replacement.Discard())
                    std::fprintf(stderr, "lumivox: quit at once; the project %s is kept as it was\n", where.c_str());
                else
                    std::fprintf(stderr, "lumivox: quit at once; the project %s is kept as it was, but the unfinished "
                                         "%s beside it could not be removed: remove it (the next convert --force of "
                                         "%s does)\n", where.c_str(), SB::PathToUtf8(buildParent).c_str(),
                                 name.c_str());
                signal(received, SIG_DFL);
                pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
                raise(received);
            }
            interrupted = true;
            progress.Note("lumivox: interrupted; stopping the conversion (press Ctrl-C again to quit at once)");
        }
        // Repeated, because a request that arrives while the run is still
        // starting is reset by its start.
        if (interrupted) {
            driver->Cancel();
            // A remote source's running requests end now, however slowly
            // the service answers, and no read asks again.
            if (remote)
                UrlRequestPool::GetInstance().Shutdown();
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const ConversionPlan plan = driver->GetPlan();
    const bool failed = driver->HasFailed();
    const std::string error = driver->GetErrorMessage();
    if (!failed)
        progress.Update(driver->GetPercentage(), driver->GetElapsedTime(), 0.0f);
    progress.Finish();

    if (failed) {
        // The project keeps no closing index, so it opens as interrupted and
        // is never taken for a complete one.
        driver.reset();
        project.Close();
        const std::string where = SB::PathToUtf8(projectFolder);
        if (interrupted) {
            if (replacing) {
                discardBuild();
                std::fprintf(stderr, "lumivox: conversion interrupted\n");
                keptMessage();
                return EXIT_INTERRUPTED;
            }
            std::fprintf(stderr, "lumivox: conversion interrupted; %s is left unfinished "
                                 "(it opens as \"conversion was interrupted\"; convert again with --force to "
                                 "replace it)\n", where.c_str());
            return EXIT_INTERRUPTED;
        }
        Fail("conversion failed: " + error);
        EngineMessages::PrintErrors();
        if (replacing) {
            discardBuild();
            keptMessage();
            return EXIT_FAILED;
        }
        std::fprintf(stderr,
                     "lumivox: %s is left unfinished (it opens as \"conversion was interrupted\"; convert again "
                     "with --force to replace it)\n",
                     where.c_str());
        return EXIT_FAILED;
    }

    // A voxel size given on the command line stands in for the source's.
    const bool voxelSizeGiven = options.voxelSize.x > 0.0f;
    if (!voxelSizeGiven)
        for (const std::string& note : calibrationNotes)
            std::fprintf(stderr, "lumivox: warning: %s\n", note.c_str());
    project.SetVoxelSize(voxelSizeGiven ? options.voxelSize : sourceVoxelSize);
    project.SetVoxelUnit(voxelSizeGiven && !options.voxelUnit.empty() ? options.voxelUnit : sourceVoxelUnit);
    // The files are finished here (index, database archive) rather than when
    // the last handle goes, so that a database that did not reach its
    // archive fails the conversion.
    driver.reset();
    std::shared_ptr<ProjectIO::ProjectImplInterface> impl = project.GetImplementation();
    project.Close();
    impl->FinishFiles();
    const bool archived = impl->IsDatabaseArchived();
    const std::string archive = SB::PathToUtf8(impl->GetArchivePath());
    impl.reset();

    // Read back what was written: a write that failed late (the closing
    // index, the database) shows here rather than on the next opening. The
    // reading is read-only, so it restores the database from the archive
    // alone and never takes up a working copy left behind.
    const auto incomplete = [&](const std::string& why) {
        Fail("the project " + SB::PathToUtf8(projectFolder) + " could not be completed: " + why);
        EngineMessages::PrintErrors();
        if (replacing) {
            discardBuild();
            keptMessage();
        }
        return EXIT_FAILED;
    };
    if (!archived)
        return incomplete("its database could not be written into " + archive);
    {
        ProjectIO::Project written = ProjectIO::OpenProject(buildFolder, ProjectIO::OpenMode::ReadOnly);
        if (written.GetStatus() != ProjectIO::PS_VALID)
            return incomplete("it does not read back");
        const std::string warning = written.GetImplementation()->GetDatabaseWarning();
        if (!warning.empty())
            return incomplete(warning);
    }
    if (replacing) {
        std::string why;
        if (!replacement.Commit(why)) {
            Fail("cannot put the new project in the place of " + SB::PathToUtf8(projectFolder) + ": " + why);
            keptMessage();
            return EXIT_FAILED;
        }
    }

    const uint64_t voxels = uint64_t(size.x) * uint64_t(size.y) * uint64_t(size.z) * uint64_t(frames);
    const double megabytes = double(voxels) * double(source.GetBytesPerVoxel()) / 1e6;
    const uint64_t blocks = uint64_t(plan.blockCountPerFrame) * uint64_t(frames);
    const int levels = plan.levels + 1;
    std::fprintf(Results(), "Converted %llu voxels: %d level%s, %llu block%s, %.2f s, %.1f MB/s -> %s\n",
                static_cast<unsigned long long>(voxels), levels, levels == 1 ? "" : "s",
                static_cast<unsigned long long>(blocks), blocks == 1 ? "" : "s", seconds,
                seconds > 0.0 ? megabytes / seconds : 0.0, SB::PathToUtf8(projectFolder).c_str());
    // A Ctrl-C that came as the run ended found nothing left to stop.
    return EXIT_OK;
}

} // namespace LumivoxCli
