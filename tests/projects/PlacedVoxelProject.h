// A volume project of the scene bound to a project file and placed by hand,
// for tests and benchmarks of readers over open projects. Needs no test
// framework.
#pragma once

#include "projects/VoxelProject.h"

#include "volumerender/ITransformation.h"

#include "projectstore/ProjectIO.h"

#include "foundation/FileSystem.h"

#include <glm/vec3.hpp>

namespace LumivoxTest {

// A scene project bound to a project file, its box centred on the origin
// in physical units, placed at `position` with scale 1.
class PlacedVoxelProject : public VoxelProject {
public:
    PlacedVoxelProject(IProjectCore* core, bool attached, const SB::Path& path, const glm::vec3& position)
        : VoxelProject(core, attached)
    {
        Init();
        m_projectPath = path;
        m_project = ProjectIO::OpenProject(path);
        const glm::vec3 size = m_project.GetProjectDimensions();
        m_transformation->SetBox(Box{-size / 2.0f, size / 2.0f});
        m_transformation->SetVoxelScale(glm::vec3(1.0f));
        m_transformation->SetUseUserFrame(false);
        m_transformation->SetRotation(glm::mat4(1.0f));
        m_transformation->SetScale(1.0f);
        m_transformation->SetPosition(position);
    }
};

} // namespace LumivoxTest
