// Test double: a DVID grabber that counts its per-frame steps, its draws and
// the project databases it was given, and records the slices asked of it.
// A request becomes the current slice at once (no image is fetched); a move
// along the normal is recorded apart and moves the current slice. It
// reports a source only when told to.
#pragma once

#include "projects/OnlineHost.h"

#include <vector>

namespace LumivoxTest {

class RecordingDVIDGrabber : public IDVIDGrabber {
public:
    // The recording grabber behind a project's grabber; a failed test
    // assertion when it is another kind.
    static RecordingDVIDGrabber& Of(IDVIDGrabber* grabber);

    void Update() override { ++m_updateCount; }
    void Render(const SB::Camera* camera, BaseProject* project) override;
    void InjectDB(ProjectIO::DBAccessor db) override;

    void RequestSlice(const DVIDSliceRequest& request) override;
    void MoveAlongNormal(int n) override;
    bool IsVisible() const override { return m_visible; }
    void SetVisible(bool visible) override { m_visible = visible; }
    bool IsFrozen() const override { return m_frozen; }
    void SetFrozen(bool frozen) override { m_frozen = frozen; }
    bool IsConfigured() const override { return m_configured; }
    glm::vec3 GetNormal() const override { return m_current.normal; }

    void SetConfigured(bool configured) { m_configured = configured; }
    // The current slice made current without a request being recorded.
    void SetCurrentSlice(const DVIDSliceRequest& slice) { m_current = slice; }

    int GetUpdateCount() const { return m_updateCount; }
    int GetRenderCount() const { return m_renderCount; }
    int GetInjectCount() const { return m_injectCount; }
    // Every RequestSlice in order.
    const std::vector<DVIDSliceRequest>& GetRequests() const { return m_requests; }
    // The n of every MoveAlongNormal in order.
    const std::vector<int>& GetMoves() const { return m_moves; }
    const DVIDSliceRequest& GetCurrentSlice() const { return m_current; }
    void ClearRecords()
    {
        m_requests.clear();
        m_moves.clear();
    }

private:
    int m_updateCount = 0;
    int m_renderCount = 0;
    int m_injectCount = 0;
    std::vector<DVIDSliceRequest> m_requests;
    std::vector<int> m_moves;
    DVIDSliceRequest m_current;
    bool m_visible = false;
    bool m_frozen = false;
    bool m_configured = false;
};

} // namespace LumivoxTest
