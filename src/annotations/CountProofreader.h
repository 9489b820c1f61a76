// CountProofreader: the proofreading of a project's counting points. This is
// the least the counting-point manager and the projects need until the
// proofreading itself is built: it keeps the session record and the bounds it
// is given, answers with a region box that holds everything, and records every
// call by name so that its callers can be checked. It is to be replaced, not
// wrapped, when proofreading is built.
//
// Ownership: the project holds it through a shared pointer.
//
// Thread safety: application thread only.
#pragma once

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include <glm/vec3.hpp>

#include <string>
#include <utility>
#include <vector>

class BaseProject;
class GeometryRenderer;
class IRoomManager;

class CountProofreader {
public:
    // Runs while the counting-point manager is in its proofreading state.
    void Update(float dt, GeometryRenderer* front, IRoomManager* room, BaseProject* project)
    {
        (void)dt, (void)front, (void)room, (void)project;
        ++m_updateCount;
    }
    int GetUpdateCount() const { return m_updateCount; }

    // --- Opening ---
    // Attaches the project's database (the session key is deleted there).
    void InjectDB(ProjectIO::DBAccessor db)
    {
        m_db = db;
        ++m_injectCount;
    }
    int GetInjectCount() const { return m_injectCount; }

    // --- The session, as the counting-point manager drives it ---
    void Reset() { Record("Reset"); }
    void SetBounds(const glm::vec3& lower, const glm::vec3& upper)
    {
        m_bounds = {lower, upper};
        Record("SetBounds");
    }
    void BuildRegions(const std::vector<glm::vec3>& positions)
    {
        m_regionPoints = positions;
        Record("BuildRegions");
    }
    void Start() { Record("Start"); }
    void Resume() { Record("Resume"); }
    void Finish() { Record("Finish"); }
    // A proofreading addition (true) or its undoing (false), and a deletion.
    void RecordAddition(bool added)
    {
        m_additions += added ? 1 : -1;
        Record(added ? "RecordAddition(true)" : "RecordAddition(false)");
    }
    void RecordDeletion(bool deleted)
    {
        m_deletions += deleted ? 1 : -1;
        Record(deleted ? "RecordDeletion(true)" : "RecordDeletion(false)");
    }
    ProjectIO::ProofSessionRecord GetSession() const { return m_session; }
    void SetSession(const ProjectIO::ProofSessionRecord& session) { m_session = session; }
    // Drops the saved session and deletes its key (unguarded: a stale
    // session must never outlive an edit).
    void ClearSession()
    {
        m_session = ProjectIO::ProofSessionRecord();
        if (m_db.IsOpen())
            m_db.Delete(ProjectIO::Keys::kProofSession);
        Record("ClearSession");
    }
    // Writes the last session's results into the room's text.
    void PrintResults(IRoomManager* room)
    {
        (void)room;
        Record("PrintResults");
    }
    // The region being proofread, (lower, upper); everything until set.
    std::pair<glm::vec3, glm::vec3> GetRegionBox() const { return m_regionBox; }
    void SetRegionBox(const glm::vec3& lower, const glm::vec3& upper) { m_regionBox = {lower, upper}; }

    // --- What was asked of it ---
    const std::vector<std::string>& GetCalls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }
    int GetAdditions() const { return m_additions; }
    int GetDeletions() const { return m_deletions; }
    std::pair<glm::vec3, glm::vec3> GetBounds() const { return m_bounds; }
    const std::vector<glm::vec3>& GetRegionPoints() const { return m_regionPoints; }

private:
    void Record(const char* call) { m_calls.emplace_back(call); }

    ProjectIO::DBAccessor m_db;
    ProjectIO::ProofSessionRecord m_session;
    std::pair<glm::vec3, glm::vec3> m_bounds{glm::vec3(0.0f), glm::vec3(0.0f)};
    std::pair<glm::vec3, glm::vec3> m_regionBox{glm::vec3(-3.0e38f), glm::vec3(3.0e38f)};
    std::vector<glm::vec3> m_regionPoints;
    std::vector<std::string> m_calls;
    int m_additions = 0;
    int m_deletions = 0;
    int m_injectCount = 0; // --- Opening ---
    int m_updateCount = 0;
};
