// CutPlaneManager: the cut-plane colour list of a project.
// This is the least the projects need until the annotation tools are built;
// it is to be replaced, not wrapped, when they are.
//
// Ownership: the project holds it through a shared pointer.
//
// Thread safety: application thread only.
#pragma once

#include "projectstore/DBAccessor.h"

#include <glm/vec4.hpp>

#include <array>

class IProjectCore;

class CutPlaneManager {
public:
    explicit CutPlaneManager(IProjectCore* core) : m_core(core) {}

    IProjectCore* GetCore() const { return m_core; }

    // Colour n (0 to 9) of the cut-plane colour list, components 0 to 255;
    // white until set. Other n give (0, 0, 0, 0).
    glm::vec4 GetColor(int n) const
    {
        return n >= 0 && n < kColorCount ? m_colors[static_cast<size_t>(n)] : glm::vec4(0.0f);
    }
    void SetColor(int n, const glm::vec4& color)
    {
        if (n >= 0 && n < kColorCount)
            m_colors[static_cast<size_t>(n)] = color;
    }
    static constexpr int kColorCount = 10;

    // --- Opening ---
    // Replaces the records with the project's; the records themselves come
    // with the manager's subsystem, so for now the loads are counted.
    void InjectDB(ProjectIO::DBAccessor db)
    {
        (void)db;
        ++m_injectCount;
    }
    int GetInjectCount() const { return m_injectCount; }

private:
    int m_injectCount = 0; // --- Opening ---
    IProjectCore* m_core;
    std::array<glm::vec4, kColorCount> m_colors = MakeWhite();

    static std::array<glm::vec4, kColorCount> MakeWhite()
    {
        std::array<glm::vec4, kColorCount> colors;
        colors.fill(glm::vec4(255.0f));
        return colors;
    }
};
