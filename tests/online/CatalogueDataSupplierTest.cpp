// The presentation and view catalogues against the fake catalogue service:
// the submitted entry with its probed size, the requests of delete and
// publish with their bearer header, the records read back, thumbnails and
// downloads.
#include "online/PresentationsDataSupplier.h"
#include "online/ServiceAddresses.h"
#include "online/UrlRequestPool.h"
#include "online/UrlWait.h"
#include "online/ViewDataSupplier.h"

#include "foundation/Base64.h"
#include "foundation/ConfigManager.h"
#include "foundation/JsonParse.h"
#include "foundation/MessageBox.h"

#include "support/FakeSharingService.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using LumivoxTest::FakeSharingService;
using LumivoxTest::FakeWebService;
using Reply = FakeWebService::Reply;

// Gives each test its own fake service and directs the catalogue address setting to it, so the
// suppliers under test run their real request code. Message boxes end up in m_notices instead of
// on screen, where the tests can compare their text.
class CatalogueTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests share one running request pool.
    static void SetUpTestSuite() { UrlRequestPool::StartForApplication(); }

    // The initialiser list reads the old address before the body overwrites the setting; the
    // destructor puts it back for tests that run later in the same process.
    CatalogueTest() : m_saved(ConfigManager::GetStringVariable(Online::kCatalogueServiceAddressSetting))
    {
        ConfigManager::SetStringVariable(Online::kCatalogueServiceAddressSetting, m_service.Base() + "/");
        // The handler keeps a pointer to this fixture and answers OK at once, so a notice raised
        // by a supplier does not wait for a user.
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& request) {
            m_notices.push_back(request.text);
            return SB::MB_RESULT_OK;
        });
    }
    ~CatalogueTest() override
    {
        // The handler must go before m_notices is destroyed, since a later message box would
        // otherwise write through a dangling pointer.
        SB::SetMessageBoxHandler(nullptr);
        ConfigManager::SetStringVariable(Online::kCatalogueServiceAddressSetting, m_saved);
    }

    // Returns copies of the requests with the given method, in the order the service lists them.
    // The list covers the whole test, so a test that loops has to compare against an earlier
    // count. The const_cast lets this const method call Web().
    std::vector<FakeWebService::Received> Requests(const std::string& method) const
    {
        std::vector<FakeWebService::Received> found;
        for (const auto& request : const_cast<FakeSharingService&>(m_service).Web().Requests())
            if (request.method == method)
                found.push_back(request);
        return found;
    }

    std::string m_saved;
    FakeSharingService m_service;
    std::vector<std::string> m_notices;
    LumivoxTest::TempDir m_dir;
};

TEST_F(CatalogueTest, ANewEntryCarriesTheProbedSizeInMegabytes)
{
    // 12,500,000 bytes must come out as 12.5, so a megabyte here is 1,000,000 bytes; dividing by
    // 1,048,576 would give 11.920929.
    m_service.Web().Route("GET", "/data/brain.zip", Reply::Text(std::string(12500000, 'b')));
    PresentationsDataSupplier presentations;
    ViewDataSupplier views;
    // Both suppliers are called through their common base, so the same checks cover them; only the
    // request path and the wording of the notice differ.
    struct Row {
        CatalogueDataSupplier* supplier;
        const char* path;
        const char* notice;
    };
    const Row rows[] = {{&presentations, "/presentation/", "Your presentation has been submitted for review."},
                        {&views, "/project/", "Your project has been submitted for review."}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        m_notices.clear();
        // The POST of the first row is still in the service's list during the second, so the check
        // is for one more than before rather than for exactly one.
        const size_t before = Requests("POST").size();
        EXPECT_TRUE(row.supplier->CreateEntry(m_service.Base() + "/data/brain.zip", "Brain", "A. Author", "about it",
                                              "a@example.org", "http://pictures/brain.png"));
        const auto posts = Requests("POST");
        // Fatal on purpose: the lines below call back(), which needs a non-empty list.
        ASSERT_EQ(posts.size(), before + 1);
        EXPECT_EQ(posts.back().target, row.path);
        EXPECT_EQ(posts.back().body.back(), '\n');
        Json::Value entry;
        ASSERT_TRUE(SB::ParseJson(posts.back().body, entry));
        // The size travels as text with six decimals, not as a JSON number.
        EXPECT_EQ(entry["dataSize"].asString(), "12.500000");
        EXPECT_EQ(entry["hyperlink"].asString(), m_service.Base() + "/data/brain.zip");
        EXPECT_EQ(entry["title"].asString(), "Brain");
        EXPECT_EQ(entry["author"].asString(), "A. Author");
        EXPECT_EQ(entry["description"].asString(), "about it");
        EXPECT_EQ(entry["contact"].asString(), "a@example.org");
        EXPECT_EQ(entry["thumbnailUrl"].asString(), "http://pictures/brain.png");
        ASSERT_EQ(m_notices.size(), 1u);
        // The supplier's text ends in a line break, which the exact comparison includes.
        EXPECT_EQ(m_notices[0], std::string(row.notice) + "\n");
    }
}

TEST_F(CatalogueTest, AProbesLateCompletionWritesIntoLiveStorage)
{
    m_service.Web().Route("GET", "/data/sized.bin", Reply::Text(std::string(5000, 's')));
    UrlRequest request;
    request.SetMethod(UrlRequest::kGet);
    request.SetUrl(m_service.Base() + "/data/sized.bin");
    // A copy shares the request's state, and so the callbacks the probe sets.
    const UrlRequest shared = request;
    // The probe reports plain bytes, 5000.0 here; the conversion to megabytes seen in the
    // submitted entry happens outside it.
    EXPECT_EQ(WaitForAnnouncedSize(UrlRequestPool::GetInstance(), request), 5000.0);
    // The caller has returned; callbacks arriving 2 s later still write into
    // live storage (AddressSanitizer checks it in the sanitizer build).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The copy taken before the probe still reaches the callbacks after the probe has returned,
    // which lets the test call them by hand as a late answer would.
    const UrlRequest::Callback completion = shared.GetCallback();
    const UrlRequest::SizeCallback size = shared.GetSizeCallback();
    // Both are called next, so an unset one has to end the test here.
    ASSERT_TRUE(completion && size);
    // Nothing is compared after these two calls. What counts is that neither touches storage that
    // ended with the probe's return.
    completion(std::make_shared<UrlResponse>());
    size(1.0);
}

// Neither a link that announces no length nor a dead link (whose error
// page announces its own) is submitted.
TEST_F(CatalogueTest, ALinkWithoutALengthOrADeadLinkIsNotSubmitted)
{
    // A chunked HTTP answer carries no Content-Length, so the probe has no size to report even
    // though the data itself arrives.
    Reply chunked = Reply::Text("some data without a length");
    chunked.chunked = true;
    m_service.Web().Route("GET", "/data/stream", chunked);
    // The 404 page announces 2000 bytes. A probe that looked at the length alone would take the
    // link for an entry of 0.002 MB.
    m_service.Web().Route("GET", "/data/gone", Reply::Text(std::string(2000, 'x'), 404));
    for (const char* target : {"/data/stream", "/data/gone"}) {
        SCOPED_TRACE(target);
        m_notices.clear();
        PresentationsDataSupplier presentations;
        EXPECT_FALSE(presentations.CreateEntry(m_service.Base() + target, "t", "a", "d", "c", "u"));
        // Needs no count from before the pass: neither target may cause a POST, so the list has to
        // stay empty through both.
        EXPECT_TRUE(Requests("POST").empty());
        ASSERT_EQ(m_notices.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the rest of the notice open.
        EXPECT_EQ(m_notices[0].rfind("No data was found at the link provided.", 0), 0u) << m_notices[0];
    }
}

TEST_F(CatalogueTest, DeleteAndPublishCarryTheBearerHeader)
{
    // Only id 7 is entered in the two catalogues; id 8 is left out for the failing delete below.
    m_service.SetEntry("presentation/", 7, "{}");
    m_service.SetEntry("project/", 7, "{}");
    PresentationsDataSupplier presentations;
    ViewDataSupplier views;
    EXPECT_TRUE(presentations.DeleteEntry(7));
    EXPECT_TRUE(presentations.SetPublished(7, true));
    EXPECT_TRUE(presentations.SetPublished(7, false));
    EXPECT_TRUE(views.DeleteEntry(7));
    EXPECT_TRUE(views.SetPublished(7, true));
    EXPECT_TRUE(views.SetPublished(7, false));
    // The refusal comes from the service, not from a check made beforehand: the request for id 8
    // is still expected as the last one in the list.
    EXPECT_FALSE(views.DeleteEntry(8));

    // Listed in the order of the calls above. Delete addresses the entry under the catalogue's own
    // path, while publishing and unpublishing have separate paths that carry the id. Because the
    // complete lists are compared, an additional request of another kind would fail the test as
    // well.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"DELETE", "/presentation/7"}, {"POST", "/publishPresentation/7"}, {"POST", "/unpublishPresentation/7"},
        {"DELETE", "/project/7"},      {"POST", "/publishProject/7"},      {"POST", "/unpublishProject/7"},
        {"DELETE", "/project/8"}};
    const auto requests = m_service.Web().Requests();
    ASSERT_EQ(requests.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(requests[i].method, expected[i].first);
        EXPECT_EQ(requests[i].target, expected[i].second);
        // "Bearer " and the empty token (the service's reader trims the blank).
        EXPECT_EQ(requests[i].HeaderValues("Authorization"), std::vector<std::string>{"Bearer"});
        EXPECT_EQ(requests[i].body, "");
    }
}

TEST_F(CatalogueTest, RecordsAreFilledOnlyFromActiveEntries)
{
    // Entry 3 is complete and active, 4 is inactive, and 5 is active with a size that is no
    // number. Each covers a different way through the reading code.
    m_service.SetEntry("presentation/", 3,
                       R"({"id": 3, "title": "Talk", "author": "Ann", "date_submitted": "2024-05-01",)"
                       R"( "description": "d", "hyperlink": "http://h", "thumbnailUrl": "http://t",)"
                       R"( "is_active": true, "dataSize": "12.5"})");
    m_service.SetEntry("presentation/", 4, R"({"id": 4, "title": "Hidden", "is_active": false, "dataSize": "1"})");
    m_service.SetEntry("presentation/", 5, R"({"id": 5, "title": "Odd", "is_active": true, "dataSize": "many"})");
    m_service.SetEntry("project/", 6,
                       R"({"id": 6, "title": "Cells", "hyperlink": "http://c", "thumbnailUrl": "http://ct",)"
                       R"( "description": "cite me", "is_active": true, "dataSize": ""})");
    PresentationsDataSupplier presentations;
    ViewDataSupplier views;

    // Several fields change their name on the way in: date_submitted becomes creationDateString,
    // hyperlink becomes dataURL and is_active becomes published.
    const PresentationEntry talk = presentations.GetPresentation(3);
    EXPECT_EQ(talk.id, 3);
    EXPECT_EQ(talk.title, "Talk");
    EXPECT_EQ(talk.author, "Ann");
    EXPECT_EQ(talk.creationDateString, "2024-05-01");
    EXPECT_EQ(talk.description, "d");
    EXPECT_EQ(talk.dataURL, "http://h");
    EXPECT_EQ(talk.thumbnailURL, "http://t");
    EXPECT_TRUE(talk.published);
    EXPECT_FLOAT_EQ(talk.dataSizeMB, 12.5f);

    // Id 4 exists but is inactive and id 99 was not entered. Both give the same blank record, so a
    // caller cannot tell them apart and has to look for id 0.
    for (const uint32_t id : {4u, 99u}) {
        const PresentationEntry none = presentations.GetPresentation(id);
        EXPECT_EQ(none.id, 0);
        EXPECT_EQ(none.title, "");
        EXPECT_FALSE(none.published);
        EXPECT_EQ(none.dataSizeMB, 0.0f);
    }

    // Capturing starts only here, so the lines of the earlier reads cannot satisfy the check for
    // "many".
    LumivoxTest::LogCapture log;
    // A size that cannot be read does not reject the record: the title is kept, the size becomes 0
    // and the odd text is logged.
    const PresentationEntry odd = presentations.GetPresentation(5);
    EXPECT_EQ(odd.title, "Odd");
    EXPECT_EQ(odd.dataSizeMB, 0.0f);
    EXPECT_TRUE(log.Contains("many"));

    // For a project the title is stored as projectName and the description as citation.
    const ViewProject cells = views.GetViewProject(6);
    EXPECT_EQ(cells.id, 6);
    EXPECT_EQ(cells.projectName, "Cells");
    EXPECT_EQ(cells.dataURL, "http://c");
    EXPECT_EQ(cells.thumbnailURL, "http://ct");
    EXPECT_EQ(cells.citation, "cite me");
    EXPECT_EQ(cells.thumbnailData, "");
    EXPECT_TRUE(cells.published);
    EXPECT_EQ(cells.dataSizeMB, 0.0f);
}

TEST_F(CatalogueTest, ThumbnailsComeAsBase64WithSpacesEscaped)
{
    // The hex escape ends at the P, which is no hex digit. The first byte lies above 127, so the
    // picture is not plain ASCII text.
    const std::string picture = "\x89PNG picture bytes";
    // The route is registered in its escaped form, so the picture is found only if the supplier
    // turns the blank into %20 and leaves the plus sign alone.
    m_service.Web().Route("GET", "/pictures/my%20brain+1.png", Reply::Text(picture));
    ViewDataSupplier views;
    EXPECT_EQ(views.GetThumbnail(m_service.Base() + "/pictures/my brain+1.png"),
              base64_encode(reinterpret_cast<const unsigned char*>(picture.data()), unsigned(picture.size())));
    EXPECT_EQ(views.GetThumbnail(m_service.Base() + "/pictures/none.png"), "");
    // Every blank is replaced by itself, so two in a row give %20%20, and those after the question
    // mark are treated alike. The characters ? and = stay as they are.
    EXPECT_EQ(CatalogueDataSupplier::EscapeSpaces("a b  c?x=1 2"), "a%20b%20%20c?x=1%202");
}

TEST_F(CatalogueTest, DownloadsWriteTheWholeBodyOrNothing)
{
    std::string body(3 << 20, '\0');
    // The first term repeats every 256 bytes; the second shifts the pattern by one every 4096.
    // Byte 0 is 0 and byte 4096 is 1, so a block written twice or in the wrong place does not
    // compare equal.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = char(i * 7 + i / 4096);
    Reply slow = Reply::Text(body);
    m_service.Web().Route("GET", "/data/my%20talk.zip", slow);
    PresentationsDataSupplier presentations;
    const fs::path destination = m_dir / "talk.zip";
    EXPECT_TRUE(presentations.DownloadPresentation(m_service.Base() + "/data/my talk.zip", destination.string()));
    EXPECT_EQ(LumivoxTest::ReadText(destination), body);
    // The percentage goes back to 0 once the download is over, so 0 means that none is running as
    // well as that one has just begun.
    EXPECT_EQ(presentations.GetDownloadPercentage(), 0);

    // A failed download leaves an earlier file as it was and no partial one.
    LumivoxTest::WriteText(destination, "earlier");
    ViewDataSupplier views;
    EXPECT_FALSE(views.DownloadProject(m_service.Base() + "/data/none.zip", destination.string()));
    EXPECT_EQ(LumivoxTest::ReadText(destination), "earlier");
    // Exactly one entry, the earlier talk.zip, may remain in the folder; a leftover temporary file
    // would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.Path()), fs::directory_iterator()), 1);
    // A destination that cannot be created is refused before any request.
    const size_t before = m_service.Web().RequestCount();
    // The link is the one that worked above, so only the destination, in a folder that does not
    // exist, can be the reason for the refusal.
    EXPECT_FALSE(views.DownloadProject(m_service.Base() + "/data/my talk.zip", (m_dir / "no" / "x.zip").string()));
    EXPECT_EQ(m_service.Web().RequestCount(), before);
}

TEST_F(CatalogueTest, TheDownloadPercentageRisesWhileTheBodyArrives)
{
    // The body is sent slowly so that the polling below can see values between start and end.
    Reply trickle = Reply::Text(std::string(40, 'x'));
    trickle.trickleMs = 10;
    m_service.Web().Route("GET", "/data/slow.zip", trickle);
    PresentationsDataSupplier presentations;
    // Written by the download thread and read by this one, hence atomic.
    std::atomic<bool> done{false};
    int32_t highest = 0;
    // DownloadPresentation returns only when the download is over, so it runs on its own thread
    // while this one polls. The check inside is an EXPECT because a failing ASSERT would leave the
    // lambda before done is set, and the loop below would not end.
    std::thread download([&] {
        EXPECT_TRUE(presentations.DownloadPresentation(m_service.Base() + "/data/slow.zip",
                                                       (m_dir / "slow.zip").string()));
        done = true;
    });
    while (!done) {
        highest = std::max(highest, presentations.GetDownloadPercentage());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Joined before the last check, so the download has finished with the supplier and with the
    // variables captured by reference.
    download.join();
    EXPECT_GT(highest, 0);
    EXPECT_LE(highest, 100);
    EXPECT_EQ(presentations.GetDownloadPercentage(), 0);
}

} // namespace
