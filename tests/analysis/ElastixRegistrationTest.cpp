// The registration's bookkeeping: the limit of four series, the target
// check, the background work's order and progress, its failures, and the
// refusals while it runs, on images that record what is done to them and
// can hold each step until the test lets it go.
#include "analysis/ElastixRegistration.h"
#include "analysis/RegistrationImages.h"

#include "foundation/TaskManager.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using LumivoxTest::LogCapture;

namespace {

// What the images were asked to do, shared with the test; outlives the
// registration that owns the images.
struct Journal {
    // Guards the members below once background work runs, since the worker appends calls while the
    // test reads them.
    std::mutex mutex;
    // Signals in both directions, a new call to the test and a new permit to the worker, so each
    // change wakes all waiters.
    std::condition_variable changed;
    std::vector<std::string> calls;
    bool held = false;  // steps of the work wait for a permit
    int permits = 0;
    std::vector<std::string> failing; // calls that throw

    // Records the call before it blocks, so the test can see which step the work has reached while
    // that step is still held. A step that is set to fail is recorded and uses up its permit like
    // any other, and throws only afterwards.
    void Step(const std::string& call)
    {
        std::unique_lock<std::mutex> lock(mutex);
        calls.push_back(call);
        changed.notify_all();
        changed.wait(lock, [this] { return !held || permits > 0; });
        if (held)
            --permits;
        for (const std::string& f : failing)
            if (f == call)
                throw std::runtime_error("cannot write");
    }
    // Waits until count calls are recorded.
    void WaitForCalls(size_t count)
    {
        // The time limit turns a step that never comes into a failed test instead of a hang. A
        // failed assertion leaves only this helper, not the test that called it.
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return calls.size() >= count; }));
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Permits add up, so one given before the step starts to wait is not lost.
        ++permits;
        changed.notify_all();
    }
    std::vector<std::string> Calls()
    {
        // Returns a copy made under the lock, because the worker may append while the caller
        // compares.
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

// Replaces real images with entries in the journal. It shares ownership of the journal, so the
// entries can still be read after the registration has destroyed its images.
class JournalImages : public RegistrationImages {
public:
    explicit JournalImages(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}
    size_t Count() const override { return m_count; }
    void AddSeries(const std::vector<std::string>& files) override
    {
        // Recorded without Step, so reading a series never waits for a permit. The first file name
        // stands for the whole series.
        m_journal->calls.push_back("read:" + (files.empty() ? std::string() : files.front()));
        if (!files.empty() && files.front() == "unreadable.tif")
            throw std::runtime_error("unreadable.tif: not a TIFF file");
        // Reached only when the read did not throw, so a series that failed is not counted.
        ++m_count;
    }
    void WriteFixed(const std::string& target) override { m_journal->Step("fixed:" + target); }
    void WriteRegistered(size_t index, const std::string& target) override
    {
        m_journal->Step("moving" + std::to_string(index) + ":" + target);
    }

private:
    std::shared_ptr<Journal> m_journal;
    size_t m_count = 0;
};

struct Harness {
    // Must be declared before the registration, whose initializer passes it on; members are
    // initialized in declaration order.
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::unique_ptr<ElastixRegistration> registration =
        std::make_unique<ElastixRegistration>(std::make_unique<JournalImages>(journal));

    void AddSeries(size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            ASSERT_TRUE(registration->AddImageSeries({"s" + std::to_string(i) + ".tif"}));
        // Drops the read entries so that the tests count and compare only the writes.
        journal->calls.clear();
    }
    // Polls until the progress equals the value exactly, so it suits values the work comes to rest
    // at, such as 1. After the time limit the last check fails and reports the progress reached.
    void WaitForProgress(float value)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (registration->GetProgress() != value && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(registration->GetProgress(), value);
    }
};

} // namespace

TEST(ElastixRegistration, HoldsAtMostFourSeries)
{
    Harness s;
    s.AddSeries(4);
    LogCapture log;
    EXPECT_FALSE(s.registration->AddImageSeries({"fifth.tif"}));
    EXPECT_TRUE(log.Contains("E: Cannot register more than four images.\nFile:")) << log.Text();
    EXPECT_TRUE(log.Contains("ElastixRegistration.cpp\nline:")) << log.Text();
    EXPECT_TRUE(s.journal->calls.empty()); // nothing read
    // Still four: four targets are taken.
    EXPECT_TRUE(s.registration->WriteRegisteredFiles({"a", "b", "c", "d"}));
    s.WaitForProgress(1.0f);
}

TEST(ElastixRegistration, ASeriesThatCannotBeReadIsRefused)
{
    Harness s;
    LogCapture log;
    EXPECT_FALSE(s.registration->AddImageSeries({"unreadable.tif", "b.tif"}));
    EXPECT_TRUE(log.Contains("E: Cannot read the image series unreadable.tif: unreadable.tif: not a TIFF file"))
        << log.Text();
    // Had the failed series been kept, one target would match one series and be accepted, as in
    // the next test.
    EXPECT_FALSE(s.registration->WriteRegisteredFiles({"out.tif"})); // nothing was added
}

TEST(ElastixRegistration, TargetsMustMatchTheSeries)
{
    Harness s;
    s.AddSeries(1);
    // One series: nothing to register, nothing written, done at once.
    ASSERT_TRUE(s.registration->WriteRegisteredFiles({"only.tif"}));
    s.WaitForProgress(1.0f);
    // Progress 1 alone would not show that no write is still to come. Once the task manager is
    // idle, an empty journal is conclusive.
    TaskManager::GetInstance().WaitUntilIdle();
    EXPECT_TRUE(s.journal->Calls().empty());

    ASSERT_TRUE(s.registration->AddImageSeries({"second.tif"}));
    s.journal->calls.clear();
    LogCapture log;
    EXPECT_FALSE(s.registration->WriteRegisteredFiles({"a.tif", "b.tif", "c.tif"}));
    EXPECT_TRUE(log.Contains("E: Number of target paths given for registration must match number of images for "
                             "registration.\nFile:"))
        << log.Text();
    TaskManager::GetInstance().WaitUntilIdle();
    EXPECT_TRUE(s.journal->Calls().empty());
    // A refused start must not reset the progress, which still stands at 1 from the run with one
    // series.
    EXPECT_EQ(s.registration->GetProgress(), 1.0f); // as it was
}

TEST(ElastixRegistration, WritesTheFixedImageOnceThenEachRegisteredOneInTurn)
{
    Harness s;
    s.AddSeries(3);
    // Set before the work starts, so that even the first write waits for a permit.
    s.journal->held = true;
    ASSERT_TRUE(s.registration->WriteRegisteredFiles({"fixed.tif", "one.tif", "two.tif"}));
    // Progress while each step is held. The fixed image counts for 0.1 and the two moving images
    // share the other 0.9, so the second one starts at 0.1 + 0.45 = 0.55.
    const float expected[] = {0.0f, 0.1f, 0.55f};
    for (size_t step = 0; step < 3; ++step) {
        // The step is now recorded and blocked, so the progress cannot move on while it is
        // checked. It must already include the step before.
        s.journal->WaitForCalls(step + 1);
        EXPECT_NEAR(s.registration->GetProgress(), expected[step], 1e-6f) << "step " << step;
        s.journal->Release();
    }
    s.WaitForProgress(1.0f);
    EXPECT_EQ(s.journal->Calls(), (std::vector<std::string>{"fixed:fixed.tif", "moving1:one.tif", "moving2:two.tif"}));

    // A second run starts from 0 and does the same again.
    s.journal->held = false;
    s.journal->calls.clear();
    ASSERT_TRUE(s.registration->WriteRegisteredFiles({"fixed.tif", "one.tif", "two.tif"}));
    // Relies on the progress having left 1 by the time the start returns; a leftover 1 would end
    // this wait at once and the journal would be read too early.
    s.WaitForProgress(1.0f);
    EXPECT_EQ(s.journal->Calls(), (std::vector<std::string>{"fixed:fixed.tif", "moving1:one.tif", "moving2:two.tif"}));
}

TEST(ElastixRegistration, AFailedOutputIsLoggedAndSkipped)
{
    Harness s;
    s.AddSeries(3);
    // Must equal the recorded entries exactly, prefix and path included. Failing both the fixed
    // image and the first moving one shows that neither stops the rest, and that the progress
    // still reaches 1.
    s.journal->failing = {"fixed:/out/fixed.tif", "moving1:/out/one.tif"};
    LogCapture log;
    ASSERT_TRUE(s.registration->WriteRegisteredFiles({"/out/fixed.tif", "/out/one.tif", "/out/two.tif"}));
    s.WaitForProgress(1.0f);
    EXPECT_TRUE(log.Contains("E: Cannot write the fixed image to /out/fixed.tif: cannot write")) << log.Text();
    EXPECT_TRUE(log.Contains("E: Cannot register image 1 into /out/one.tif: cannot write")) << log.Text();
    EXPECT_EQ(s.journal->Calls().back(), "moving2:/out/two.tif");
}

TEST(ElastixRegistration, WhileWorkRunsNothingIsAddedOrStartedAndTheObjectWaits)
{
    Harness s;
    s.AddSeries(2);
    s.journal->held = true;
    ASSERT_TRUE(s.registration->WriteRegisteredFiles({"f.tif", "m.tif"}));
    // Makes sure the worker is inside its first write, so the refusals below really happen during
    // a run.
    s.journal->WaitForCalls(1);
    {
        LogCapture log;
        EXPECT_FALSE(s.registration->AddImageSeries({"third.tif"}));
        EXPECT_FALSE(s.registration->WriteRegisteredFiles({"f.tif", "m.tif"}));
        EXPECT_TRUE(log.Contains("E: Cannot add an image series while the registration runs.")) << log.Text();
        EXPECT_TRUE(log.Contains("E: Cannot start a registration while one runs.")) << log.Text();
    }
    EXPECT_EQ(s.journal->Calls().size(), 1u); // nothing read, no second worker

    // Destroying the object while the work waits: the destructor waits for
    // the work, which ends after it is let go.
    std::thread releaser([journal = s.journal] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        journal->Release();
        journal->WaitForCalls(2);
        journal->Release();
    });
    s.registration.reset();
    // Checked before the join, so both writes must have been recorded by the time the destructor
    // returned. A destructor that did not wait could leave only the first.
    EXPECT_EQ(s.journal->Calls().size(), 2u);
    releaser.join();
}
