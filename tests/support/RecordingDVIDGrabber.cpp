/*
 * Records slice requests and moves in call order, while both also change one current slice; draws
 * and database injections are only counted.
 */
#include "support/RecordingDVIDGrabber.h"

#include <gtest/gtest.h>

namespace LumivoxTest {

RecordingDVIDGrabber& RecordingDVIDGrabber::Of(IDVIDGrabber* grabber)
{
    // Static, so the reference returned after a failed cast stays valid.
    static RecordingDVIDGrabber none;
    auto* recording = dynamic_cast<RecordingDVIDGrabber*>(grabber);
    EXPECT_NE(recording, nullptr) << "the project's DVID grabber was not made by a recording core";
    return recording ? *recording : none;
}

void RecordingDVIDGrabber::Render(const SB::Camera* camera, BaseProject* project)
{
    (void)camera, (void)project;
    ++m_renderCount;
}

void RecordingDVIDGrabber::InjectDB(ProjectIO::DBAccessor db)
{
    (void)db;
    ++m_injectCount;
}

void RecordingDVIDGrabber::RequestSlice(const DVIDSliceRequest& request)
{
    m_requests.push_back(request);
    m_current = request;
}

void RecordingDVIDGrabber::MoveAlongNormal(int n)
{
    m_moves.push_back(n);
    // With normal (0, 0, 1) and n = -2 the centre shifts by (0, 0, -2), and the next move starts
    // there.
    m_current.centre += static_cast<float>(n) * m_current.normal;
}

} // namespace LumivoxTest
