#include "Commands.h"
#include "EngineMessages.h"
#include "ProgressDisplay.h"

#include "volumesources/ConversionDriver.h"
#include "volumesources/SourceOpener.h"
#include "projectstore/ProjectIO.h"
#include "foundation/FileHandle.h"
#include "foundation/Status.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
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

} // namespace

int Convert(const ConvertOptions& given)
{
    ConvertOptions options = given;
    SourceOpener opener(options.inputs, SourceOptions{options.timeSeries, options.series});
    if (!opener.FindSeries()) {
        const int status = FailWithStatus(opener.GetStatus());
        // A folder of several series: the user chooses one of them.
        const std::vector<std::string> choices = opener.GetDICOMSeriesChoices();
        for (const std::string& choice : choices)
            std::fprintf(stderr, "  %s\n", choice.c_str());
        if (!choices.empty())
            std::fprintf(stderr, "lumivox: choose one with --series N\n");
        return status;
    }
    const std::vector<std::string>& files = opener.GetFiles();
    // A folder of DICOM files gives the project its name.
    std::error_code folderError;
    const bool dicomFolder = options.inputs.size() == 1 && opener.GetFormat() == SourceFormat::DICOM &&
                             fs::is_directory(SB::PathFromUtf8(options.inputs.front()), folderError);
    if (options.name.empty() && dicomFolder) {
        fs::path folder = SB::PathFromUtf8(options.inputs.front()).lexically_normal();
        if (folder.filename().empty()) // given with a trailing "/"
            folder = folder.parent_path();
        options.name = SB::PathToUtf8(folder.filename());
    }
    const std::string name = options.name.empty() ? DefaultName(files) : options.name;
    if (!IsPlainName(name)) {
        std::fprintf(stderr, "lumivox: \"%s\" is not a project name (no \"/\", not \".\" or \"..\")\n", name.c_str());
        return EXIT_USAGE;
    }

    // Creating a project removes whatever has its name; an earlier project
    // is replaced only when asked (--force), and anything else never.
    const fs::path outputFolder = SB::PathFromUtf8(options.outputFolder);
    const fs::path projectFolder = outputFolder / SB::PathFromUtf8(name);
    bool replacing = false;
    {
        std::error_code error;
        if (fs::exists(fs::symlink_status(projectFolder, error))) {
            if (!options.force)
                return Fail("output already exists: " + SB::PathToUtf8(projectFolder) +
                            " (remove it, choose another --name, or replace it with --force)");
            const bool isProject = fs::is_directory(fs::symlink_status(projectFolder, error)) &&
                                   fs::is_regular_file(projectFolder / SB::PathFromUtf8(name + ".vxg"), error);
            if (!isProject)
                return Fail(SB::PathToUtf8(projectFolder) +
                            " exists and is not a Lumivox project: --force replaces projects only");
            replacing = true;
        }
        const fs::file_status status = fs::status(outputFolder, error);
        if (fs::exists(status) && !fs::is_directory(status))
            return Fail("output folder is not a folder: " + options.outputFolder);
    }

    if (!opener.Open())
        return FailWithStatus(opener.GetStatus());
    // The source reads: only now does the earlier project go.
    if (replacing) {
        std::error_code error;
        fs::remove_all(projectFolder, error);
        if (error)
            return Fail("cannot replace " + SB::PathToUtf8(projectFolder) + ": " + error.message());
        std::fprintf(stderr, "Replacing the project %s\n", SB::PathToUtf8(projectFolder).c_str());
    }
    DataProvider source = opener.GetSource();
    const glm::ivec3 size = source.GetSize();
    const int frames = source.GetFrameCount();
    // One file, or the folder of a numbered series, given for the series.
    if (options.inputs.size() == 1 && files.size() > 1 && !dicomFolder)
        std::fprintf(stderr, "Found a series of %zu files: %s ... %s\n", files.size(), files.front().c_str(),
                     files.back().c_str());

    {
        std::error_code error;
        fs::create_directories(outputFolder, error);
        if (error)
            return Fail("cannot create the output folder " + options.outputFolder + ": " + error.message());
    }
    ProjectIO::Project project = ProjectIO::CreateProject(outputFolder, name);
    {
        std::error_code error;
        if (project.GetPathToVxgFile().empty() || !fs::exists(project.GetPathToVxgFile(), error)) {
            Fail("cannot create the project " + SB::PathToUtf8(projectFolder));
            EngineMessages::PrintErrors();
            return EXIT_FAILED;
        }
    }

    std::fprintf(stderr, "Converting %s (%s voxels, %d frame%s, %d channel%s, %s) into %s\n",
                 files.size() == 1 ? files.front().c_str() : (std::to_string(files.size()) + " files").c_str(),
                 SizeText(size).c_str(), frames, frames == 1 ? "" : "s", int(source.GetChannelsCount()),
                 source.GetChannelsCount() == 1 ? "" : "s",
                 ProjectIO::GetDataTypeAsString(source.GetDataType()).c_str(),
                 SB::PathToUtf8(projectFolder).c_str());

    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);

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
        if (sigtimedwait(&interrupt, nullptr, &wait) == SIGINT) {
            if (interrupted) {
                // A second Ctrl-C: quit at once. The block file has no index
                // yet, so the project still opens as interrupted.
                signal(SIGINT, SIG_DFL);
                pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
                raise(SIGINT);
            }
            interrupted = true;
            progress.Note("lumivox: interrupted; stopping the conversion (press Ctrl-C again to quit at once)");
        }
        // Repeated, because a request that arrives while the run is still
        // starting is reset by its start.
        if (interrupted)
            driver->Cancel();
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
            std::fprintf(stderr, "lumivox: conversion interrupted; %s is left unfinished "
                                 "(it opens as \"conversion was interrupted\"; convert again with --force to "
                                 "replace it)\n", where.c_str());
            return EXIT_INTERRUPTED;
        }
        Fail("conversion failed: " + error);
        EngineMessages::PrintErrors();
        std::fprintf(stderr,
                     "lumivox: %s is left unfinished (it opens as \"conversion was interrupted\"; convert again "
                     "with --force to replace it)\n",
                     where.c_str());
        return EXIT_FAILED;
    }

    project.SetVoxelSize(opener.GetVoxelSize());
    project.SetVoxelUnit(opener.GetVoxelUnit());
    // The project writes its database out when its last handle goes.
    driver.reset();
    project.Close();

    // Read back what was written: a write that failed late (the closing
    // index, the database) shows here rather than on the next opening.
    {
        ProjectIO::Project written = ProjectIO::OpenProject(projectFolder);
        if (written.GetStatus() != ProjectIO::PS_VALID) {
            Fail("the project " + SB::PathToUtf8(projectFolder) + " could not be completed");
            EngineMessages::PrintErrors();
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
