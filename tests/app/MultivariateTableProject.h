// Test support of the scatter plots in the application: a converted
// one-block project with a four-column table imported from CSV, opening it
// in the application, and the pixels a plot's spheres colour in an
// off-screen picture.
//
// Suites that include it link the application and the project store.
#pragma once

#include "analysis/AnalysisServices.h"
#include "app/core/vxApplication.h"
#include "foundation/MemoryReservation.h"
#include "foundation/Raster.h"
#include "projects/VoxelProject.h"
#include "projectstore/ProjectIO.h"

#include <gtest/gtest.h>

#include <glm/vec2.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace LumivoxTest {

// Writes a dark one-block project "cells" below `home` with the table
// "cells" (columns id, volume, intensity, score; 50 rows) and returns the
// path of its project file.
inline std::string WriteCellsProject(const std::filesystem::path& home)
{
    constexpr int kBlock = 32;
    {
        ProjectIO::Project project = ProjectIO::CreateProject(home, "cells");
        project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(kBlock), 1, 0);
        EXPECT_TRUE(project.AddBlock(Raster::ConstructEmpty(Raster::R8, glm::ivec3(kBlock)), 0, 0,
                                     MemoryReservation(), false));
        project.Wait();
        project.FinilizeConversion();
    }
    const std::filesystem::path csv = home / "cells.csv";
    {
        std::ofstream out(csv);
        // No line break after the last row: no empty row.
        out << "id,volume,intensity,score";
        for (int r = 0; r < 50; ++r)
            out << "\n" << r << "," << (r * 7) % 50 << ".5," << (r * 13) % 50 << "," << r % 10 << ".25";
    }
    const std::string path = (home / "cells" / "cells.vxg").string();
    Analysis::RegisterServices();
    ProjectIO::Project project = ProjectIO::OpenProject(path);
    EXPECT_TRUE(project.ImportMultivariateDataCSV(ProjectIO::DBAccessor::kDefaultExperiment, csv.string()));
    return path;
}

// Opens the project file and steps frames until it is the current project
// (at most 100); null when it does not open.
inline VoxelProject* OpenInApplication(vxApplication& app, const std::string& path)
{
    if (!app.OpenProjectByPath(path))
        return nullptr;
    for (int frame = 0; frame < 100; ++frame) {
        app.Update(0.02f);
        if (VoxelProject* project = app.GetCore()->GetCurrentProject())
            return project;
    }
    return nullptr;
}

// Pixels of `shown` in a strong colour (a ramp colour, not the grey grid)
// that `hidden` does not have there.
inline std::vector<glm::ivec2> ColouredOnlyIn(const Raster& shown, const Raster& hidden)
{
    const glm::ivec3 size = shown.GetSize();
    const size_t rowBytes = (static_cast<size_t>(size.x) * 3 + 3) / 4 * 4;
    const auto* with = static_cast<const uint8_t*>(shown.GetData());
    const auto* without = static_cast<const uint8_t*>(hidden.GetData());
    std::vector<glm::ivec2> found;
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x) {
            const uint8_t* p = with + y * rowBytes + x * 3;
            const uint8_t* q = without + y * rowBytes + x * 3;
            const int high = std::max({p[0], p[1], p[2]});
            const int low = std::min({p[0], p[1], p[2]});
            const int change = std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
            if (high > 80 && high > 2 * low + 20 && change > 60)
                found.emplace_back(x, y);
        }
    return found;
}

} // namespace LumivoxTest
