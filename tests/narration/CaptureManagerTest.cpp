// The least capture manager: area-averaging resampling of pictures, the
// receiver that takes one picture, and the capture passes it drives.
#include "narration/CaptureManager.h"
#include "narration/CallbackCaptureReceiver.h"
#include "imagefiles/ImageResize.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using LumivoxTest::LogCapture;

namespace {

// A picture whose left half is `left` and right half `right` in every
// channel (8-bit).
Raster Halves(Raster::DataType type, int width, int height, uint8_t left, uint8_t right)
{
    Raster r = Raster::ConstructEmpty(type, glm::ivec3(width, height, 1));
    const int channels = static_cast<int>(Raster::GetChannelCount(type));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                r.GetScanLinePtr(y, 0)[x * channels + c] = x < width / 2 ? left : right;
    return r;
}

TEST(CaptureManagerTest, ResizeAveragesTheAreaEachPixelCoversAtAnySize)
{
    const struct {
        const char* name;
        Raster::DataType type;
        glm::ivec2 from, to;
    } rows[] = {
        {"down RGBA", Raster::RGBA8, {300, 200}, {135, 135}},
        {"up RGB, odd rows", Raster::RGB8, {6, 3}, {135, 135}},
        {"grey, to one pixel", Raster::R8, {10, 4}, {1, 1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Raster picture = Halves(row.type, row.from.x, row.from.y, 40, 200);
        const Raster result = Resize(picture, row.to);
        ASSERT_TRUE(result.Valid());
        EXPECT_EQ(result.GetSize(), glm::ivec3(row.to, 1));
        EXPECT_EQ(result.GetDataType(), row.type);
        const int channels = static_cast<int>(Raster::GetChannelCount(row.type));
        // The mean of the picture is kept; the corners keep their halves.
        double sum = 0.0;
        for (int y = 0; y < row.to.y; ++y)
            for (int x = 0; x < row.to.x; ++x)
                sum += result.GetScanLinePtr(y, 0)[x * channels + channels - 1];
        EXPECT_NEAR(sum / (row.to.x * row.to.y), 120.0, 1.0);
        if (row.to.x > 2) {
            EXPECT_EQ(result.GetScanLinePtr(0, 0)[0], 40);
            EXPECT_EQ(result.GetScanLinePtr(row.to.y - 1, 0)[(row.to.x - 1) * channels], 200);
        }
    }
}

TEST(CaptureManagerTest, ResizeRefusesWhatItCannotResample)
{
    LogCapture log;
    EXPECT_FALSE(Resize(Raster(), {4, 4}).Valid());
    EXPECT_FALSE(Resize(Halves(Raster::R8, 4, 4, 0, 1), {0, 4}).Valid());
    EXPECT_FALSE(Resize(Raster::ConstructEmpty(Raster::RF, glm::ivec3(4, 4, 1)), {2, 2}).Valid());
    EXPECT_TRUE(log.Contains("Resize"));
}

TEST(CaptureManagerTest, ThumbnailCaptureHandsOnePictureAtTheReceiversSize)
{
    CaptureManager manager;
    int calls = 0;
    glm::ivec3 received(0);
    auto receiver = manager.CreateCallbackReceiver({135, 135}, false, [&](Raster picture) {
        ++calls;
        received = picture.GetSize();
        manager.SetIsThumbnailCapture(false);
    });
    const auto render = [](const glm::ivec2& size) { return Halves(Raster::RGBA8, size.x, size.y, 1, 2); };
    // Nothing while the switch is off or no receiver is set.
    manager.SetReciever(receiver);
    EXPECT_FALSE(manager.RunThumbnailCapture(render));
    manager.SetReciever(nullptr);
    manager.SetIsThumbnailCapture(true);
    EXPECT_FALSE(manager.RunThumbnailCapture(render));

    manager.SetReciever(receiver);
    EXPECT_TRUE(manager.RunThumbnailCapture(render));
    EXPECT_EQ(received, glm::ivec3(135, 135, 1));
    EXPECT_FALSE(manager.GetIsThumbnailCapture());
    // A later picture does not reach the callable again.
    receiver->Receive(Halves(Raster::R8, 2, 2, 0, 0));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(static_cast<CallbackCaptureReceiver&>(*receiver).HasReceived());
}

TEST(CaptureManagerTest, TheCapturePassKeepsTheLastPictureAndRemovesItsReceiver)
{
    CaptureManager manager;
    int calls = 0;
    const auto render = [&calls](const glm::ivec2& size) {
        ++calls;
        return Halves(Raster::RGB8, size.x, size.y, 3, 4);
    };
    EXPECT_FALSE(manager.DoOffScreenRender(render)) << "no receiver waits";
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(manager.GetLastRaster().Valid());

    // A picture that cannot be rendered is logged; the receiver waits on,
    // and the last picture stays.
    Raster received;
    manager.SetReciever(manager.CreateCallbackReceiver({8, 2}, false, [&](Raster picture) { received = picture; }));
    {
        LogCapture log;
        EXPECT_FALSE(manager.DoOffScreenRender([](const glm::ivec2&) { return Raster(); }));
        EXPECT_TRUE(log.Contains("8 x 2"));
    }
    ASSERT_NE(manager.GetReciever(), nullptr);
    EXPECT_FALSE(manager.GetLastRaster().Valid());

    // The switch of thumbnails does not hold back other pictures.
    EXPECT_TRUE(manager.DoOffScreenRender(render));
    EXPECT_EQ(received.GetSize(), glm::ivec3(8, 2, 1));
    EXPECT_EQ(manager.GetLastRaster().GetData(), received.GetData());
    EXPECT_EQ(manager.GetReciever(), nullptr);
    EXPECT_FALSE(manager.DoOffScreenRender(render));
    EXPECT_EQ(calls, 1);

    // A receiver that asks for another picture when it gets one keeps that
    // one waiting; the last picture follows every capture.
    std::shared_ptr<ICaptureReceiver> next = manager.CreateCallbackReceiver({2, 2}, false, [](Raster) {});
    manager.SetReciever(manager.CreateCallbackReceiver({4, 4}, false, [&](Raster) { manager.SetReciever(next); }));
    EXPECT_TRUE(manager.DoOffScreenRender(render));
    EXPECT_EQ(manager.GetReciever(), next);
    EXPECT_EQ(manager.GetLastRaster().GetSize(), glm::ivec3(4, 4, 1));
    EXPECT_TRUE(manager.DoOffScreenRender(render));
    EXPECT_EQ(manager.GetLastRaster().GetSize(), glm::ivec3(2, 2, 1));
    EXPECT_EQ(manager.GetReciever(), nullptr);
}

} // namespace
