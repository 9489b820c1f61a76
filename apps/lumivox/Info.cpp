#include "Commands.h"
#include "EngineMessages.h"

#include "meshes/MeshStorage.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/ProjectIO.h"
#include "projectstore/ProjectImplInterface.h"
#include "foundation/FileHandle.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace LumivoxCli {
namespace {

namespace fs = std::filesystem;

std::string Triple(const glm::ivec3& v)
{
    return std::to_string(v.x) + " x " + std::to_string(v.y) + " x " + std::to_string(v.z);
}

// As a person writes it: the shortest decimal that reads back as the same
// float (0.26, not 0.26000002), without an exponent for ordinary magnitudes
// (40, not 4e+01).
std::string Number(float value)
{
    char text[64];
    const float magnitude = std::fabs(value);
    const bool ordinary = magnitude == 0.0f || (magnitude >= 1e-4f && magnitude < 1e15f);
    const std::to_chars_result result =
        ordinary ? std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed)
                 : std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

} // namespace

std::string InterruptedProjectMessage(const std::string& path)
{
    return path + ": conversion was interrupted; convert the source again with --force to replace it";
}

int Info(const std::string& path)
{
    const fs::path projectPath = SB::PathFromUtf8(path);
    std::error_code error;
    if (!fs::exists(projectPath, error)) {
        std::fprintf(stderr, "lumivox: project not found: %s\n", path.c_str());
        return EXIT_FAILED;
    }
    fs::path folder;
    std::string name;
    bool isImaris = false;
    if (!ProjectIO::ResolveProjectPath(projectPath, folder, name, isImaris) || isImaris) {
        std::fprintf(stderr, "lumivox: %s is not a Lumivox project\n", path.c_str());
        return EXIT_FAILED;
    }

    // A description changes nothing in the project, which may be on a
    // read-only folder.
    SB::Status why;
    ProjectIO::Project project = ProjectIO::OpenProject(projectPath, ProjectIO::OpenMode::ReadOnly, why);
    const ProjectIO::ProjectStatus status = project.GetStatus();
    if (status == ProjectIO::PS_CONVERSION_WAS_INTERRUPTED) {
        std::fprintf(stderr, "lumivox: %s\n", InterruptedProjectMessage(path).c_str());
        return EXIT_FAILED;
    }
    if (status != ProjectIO::PS_VALID) {
        // The block file's check names the file and what is damaged.
        if (!why.IsOk()) {
            std::fprintf(stderr, "lumivox: %s\n", why.GetMessage().c_str());
            return EXIT_FAILED;
        }
        std::fprintf(stderr, "lumivox: %s is not a readable project\n", path.c_str());
        EngineMessages::PrintErrors();
        return EXIT_FAILED;
    }

    // A project that lost its database still describes its voxels, with
    // the settings the database held at their defaults: said before them.
    if (const std::string& warning = project.GetImplementation()->GetDatabaseWarning(); !warning.empty())
        std::fprintf(stderr, "lumivox: warning: %s\n", warning.c_str());

    const int halvings = project.GetPyramidHeight();
    const glm::ivec3 blockSize = project.GetBlockSize();
    const glm::ivec3 covered = blockSize * (1 << halvings);
    const glm::vec3 voxel = project.GetVoxelSize();
    std::fprintf(Results(), "Project      %s\n", SB::PathToUtf8(project.GetPathToVxgFile()).c_str());
    // The data's own size where the project records it; the block tree
    // rounds it up to whole blocks.
    const glm::ivec3 source = project.GetSourceSize();
    if (source == glm::ivec3(0))
        std::fprintf(Results(), "Size         %s voxels (the extent the block tree covers)\n", Triple(covered).c_str());
    else
        std::fprintf(Results(), "Size         %s voxels (the block tree covers %s)\n", Triple(source).c_str(),
                     Triple(covered).c_str());
    std::fprintf(Results(), "Levels       %d (full resolution and %d halving%s)\n", halvings + 1, halvings,
                halvings == 1 ? "" : "s");
    std::fprintf(Results(), "Block size   %s voxels\n", Triple(blockSize).c_str());
    std::fprintf(Results(), "Frames       %d\n", project.GetFrameCount());
    std::fprintf(Results(), "Channels     %d\n", int(project.GetChannelCount()));
    std::fprintf(Results(), "Data type    %s\n", ProjectIO::GetDataTypeAsString(project.GetDataType()).c_str());
    std::fprintf(Results(), "Voxel size   %s x %s x %s %s\n", Number(voxel.x).c_str(), Number(voxel.y).c_str(),
                Number(voxel.z).c_str(), project.GetVoxelUnit().c_str());
    // Values stored otherwise than the source had them (signed samples as
    // offset binary, wide samples scaled down) say how to get them back.
    const double scale = project.GetSourceValueScale();
    const double offset = project.GetSourceValueOffset();
    if (scale != 1.0 || offset != 0.0) {
        std::string mapping = "source value = stored value";
        if (scale != 1.0)
            mapping += " x " + Number(float(scale));
        if (offset != 0.0)
            mapping += (offset < 0.0 ? " - " : " + ") + Number(float(std::fabs(offset)));
        std::fprintf(Results(), "Values       %s\n", mapping.c_str());
    }
    // The meshes of the current experiment, by name, with their sizes; a
    // mesh whose stored geometry cannot be read is named as damaged rather
    // than listed with the sizes it once had.
    if (project.GetImplementation()->GetDatabaseWarning().empty()) {
        const std::string experiment = project.GetCurrentExperiment();
        const auto meshes = project.GetMeshNamesAndSizes(experiment);
        const ProjectIO::DBAccessor db = project.GetDBAccessor();
        std::fprintf(Results(), "Meshes       %zu\n", meshes.size());
        for (const auto& [meshName, size] : meshes) {
            if (const std::string problem = Meshes::StoredMeshProblem(db, experiment, meshName); !problem.empty())
                std::fprintf(Results(), "  %s: damaged: %s\n", meshName.c_str(), problem.c_str());
            else
                std::fprintf(Results(), "  %s: %d vertices, %d triangles\n", meshName.c_str(), size.first, size.second);
        }
    }
    return EXIT_OK;
}

} // namespace LumivoxCli
