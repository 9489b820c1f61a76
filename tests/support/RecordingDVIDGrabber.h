// Test double: a DVID grabber that counts its per-frame steps, its draws and
// the project databases it was given.
#pragma once

#include "projects/OnlineHost.h"

namespace LumivoxTest {

class RecordingDVIDGrabber : public IDVIDGrabber {
public:
    // The recording grabber behind a project's grabber; a failed test
    // assertion when it is another kind.
    static RecordingDVIDGrabber& Of(IDVIDGrabber* grabber);

    void Update() override { ++m_updateCount; }
    void Render(const SB::Camera* camera, BaseProject* project) override;
    void InjectDB(ProjectIO::DBAccessor db) override;

    int GetUpdateCount() const { return m_updateCount; }
    int GetRenderCount() const { return m_renderCount; }
    int GetInjectCount() const { return m_injectCount; }

private:
    int m_updateCount = 0;
    int m_renderCount = 0;
    int m_injectCount = 0;
};

} // namespace LumivoxTest
