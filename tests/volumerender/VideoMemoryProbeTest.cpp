// The free-video-memory probe under the software renderer, which has no
// memory query of its own: the injected total minus what volume textures
// hold, with the source logged once.
#include "volumerender/VideoMemoryProbe.h"

#include "support/GLContextFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class VideoMemoryProbeTest : public LumivoxTest::GLTest {};

TEST_F(VideoMemoryProbeTest, WithoutAQueryTheInjectedTotalShrinksByTheHeldBytes)
{
    LumivoxTest::LogCapture log;
    VideoMemoryProbe probe;
    probe.SetInjectedTotalKB(4096);
    ASSERT_EQ(probe.GetSource(), VideoMemoryProbe::Source::Injected);
    EXPECT_EQ(probe.GetQueryName(), 0);

    int32_t kb[4] = {-5, -5, -5, -5};
    probe.Query(kb);
    EXPECT_EQ(kb[0], 4096);
    probe.AddHeldBytes(1024 * 1024);
    probe.Query(kb);
    EXPECT_EQ(kb[0], 3072);
    // More held than the total: nothing free, never a negative figure.
    probe.AddHeldBytes(int64_t(8) << 20);
    probe.Query(kb);
    EXPECT_EQ(kb[0], 0);

    // The source is told once, however often the probe is asked.
    const std::string text = log.Text();
    const std::string line = "configured total";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line), text.rfind(line));
}

} // namespace
