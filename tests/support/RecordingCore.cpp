/*
 * Makes a new recording DVID grabber for each call.
 */
#include "support/RecordingCore.h"

namespace LumivoxTest {

std::shared_ptr<IDVIDGrabber> RecordingCore::CreateDVIDGrabber()
{
    return std::make_shared<RecordingDVIDGrabber>();
}

} // namespace LumivoxTest
