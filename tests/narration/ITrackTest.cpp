// The key-frame track stand-in: key frames added, and updates of the key
// frame at a time.
#include "narration/ITrack.h"

#include <gtest/gtest.h>

TEST(ITrackTest, AnUpdateStoresIntoTheKeyFrameAtItsTimeAndAddsNone)
{
    ITrack track;
    track.AddKeyFrame(0, 500, false);
    track.AddKeyFrame(2000, 500, false);
    track.UpdateKeyFrame(2000, 750, false);
    track.UpdateKeyFrame(1000, 750, false); // no key frame starts there

    const std::vector<ITrack::AddedKeyFrame> expected = {{0, 500, false}, {2000, 750, false}};
    EXPECT_EQ(track.GetAddedKeyFrames(), expected);
    const std::vector<ITrack::AddedKeyFrame> updated = {{2000, 750, false}};
    EXPECT_EQ(track.GetUpdatedKeyFrames(), updated);
}
