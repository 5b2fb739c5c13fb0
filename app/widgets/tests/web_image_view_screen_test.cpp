// The web image view against a test HTTP server on loopback: the file and
// memory caches, superseded loads, refused answers and bodies, the cache's
// file modes and its bound.
#include <sys/stat.h>

#include <QBuffer>
#include <QImageWriter>

#include <filesystem>

#include "app/uikit/ui_activity_indicator_view.h"
#include "app/widgets/tests/png_bytes.h"
#include "app/widgets/tests/widget_fixture.h"
#include "app/widgets/web_image_view.h"
#include "netlibs/http_call/http_callmgr.h"
#include "testing/httpserver/test_http_server.h"

namespace {

using zv_test::ScriptedReply;
using zv_test::TestHttpServer;

std::string Png(QSize size, QColor color) { return PngBytes(size, color); }

// CRC-32 as PNG chunks use it: start from all ones, feed the bits lowest first, invert at the end.
// The term `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the
// polynomial is applied without a branch.
uint32_t Crc32(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A small PNG whose header claims `w` x `h` (with a correct header checksum).
std::string HugeHeaderPng(uint32_t w, uint32_t h)
{
    std::string png = Png({4, 4}, Qt::red);
    auto put = [&png](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    // The first chunk follows the 8-byte signature: length at 8, type at 12, width at 16, height
    // at 20, checksum at 29. Numbers are big-endian, so 30000 is written as 00 00 75 30.
    put(16, w);
    put(20, h);
    // The checksum covers the chunk's type and its data, 4 + 13 = 17 bytes from offset 12, so it
    // has to be computed after both sizes are in place.
    put(29, Crc32(png.substr(12, 17)));
    return png;
}

std::string Gif()
{
    // Two 1 x 1 frames, red then blue (Qt has no GIF writer).
    static const unsigned char kGif[] = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xff, 0x00, 0x00,
        0x00, 0x00, 0xff, 0x21, 0xf9, 0x04, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00,
        0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x0a, 0x00,
        0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x4c, 0x01,
        0x00, 0x3b};
    // The length is passed because the data holds zero bytes; built from the pointer alone, the
    // string would end after 7 bytes.
    return std::string(reinterpret_cast<const char*>(kGif), sizeof kGif);
}

// Gives each test its own server and view over the image cache, which is static and so shared by
// all the tests in the process. The constructor puts that shared state back to a known start and
// the destructor drains it, so neither a lowered limit nor a pending write carries over into the
// next test.
class WebImages : public WidgetFixture {
protected:
    static void SetUpTestSuite() { http::initialize(); }
    WebImages()
    {
        TestHttpServer::Options o;
        std::string error;
        // A constructor cannot use ASSERT_TRUE, so a failed start is reported here but the test
        // body still runs.
        EXPECT_TRUE(server.Start(o, error)) << error;
        BaseHttpRequestMgr::defaultMgr().setTimeoutMsForTesting(10000);
        WebImageView::clearMemoryCacheForTesting();
        // The limits are static and the disk bound test lowers them, so they are set back before
        // every test.
        WebImageView::setCacheLimitsForTesting(WebImageView::kDiskLimitBytes, WebImageView::kMemoryLimitBytes);
        // The window is the Qt parent and owns the view; it is deleted when the base fixture
        // resets the window, after this class's destructor has run.
        view = new WebImageView(window.get());
        view->setGeometry(20, 20, 160, 90);
    }
    ~WebImages() override
    {
        // The server stops first, so that no further answer starts a write while the pending ones
        // are waited for.
        server.Stop();
        WebImageView::waitForCacheWritesForTesting();
        WebImageView::clearMemoryCacheForTesting();
    }
    std::string url(const std::string& path) { return server.url(path); }
    // Loads and waits for the completion; false when it did not come.
    bool load(const std::string& u, bool cache, int* completions)
    {
        // Comparing with the earlier count lets one counter serve several loads in a test. The
        // counter must outlive the load, because the completion keeps a pointer to it. A load
        // answered from the cache runs no completion, so this helper would wait out its limit and
        // return false for one.
        int before = *completions;
        view->loadUrl(u, cache, cache, [completions] { ++*completions; });
        return env.Until([&] { return *completions > before; }, 15000);
    }
    size_t requests() { return server.ReceivedCount(); }
    // The default placeholder is recognised by its 1 x 1 size alone, so a picture that must be
    // told apart from it needs another size.
    bool placeholderShown() { return view->image().size() == QSize(1, 1); }

    TestHttpServer server;
    WebImageView* view;
};

TEST_F(WebImages, CachedLoadAsksOnceAndTheHitRunsNoCompletion)
{
    server.Push(ScriptedReply::Make(200, Png({160, 90}, QColor(55, 115, 245)), {}, "image/png"));
    int done = 0;
    ASSERT_TRUE(load(url("/ad.png"), true, &done));
    EXPECT_EQ(view->image().size(), QSize(160, 90));
    EXPECT_FALSE(view->isLoading());
    EXPECT_EQ(view->task(), nullptr);
    EXPECT_EQ(env.log().Count("load image succeed"), 1u);
    // The file is written asynchronously; the disk read and the mode checks below need it
    // finished.
    WebImageView::waitForCacheWritesForTesting();
    showWindow();
    save("widgets-web-image-loaded");

    auto* second = new WebImageView(window.get());
    int hits = 0;
    second->loadUrl(url("/ad.png"), true, true, [&] { ++hits; });
    // Lets a queued completion run, so that the zero below means none was sent rather than none
    // had arrived yet.
    run();
    EXPECT_EQ(second->image().size(), QSize(160, 90));
    EXPECT_EQ(hits, 0);
    // From the disk too, once the memory cache has let it go.
    WebImageView::clearMemoryCacheForTesting();
    EXPECT_EQ(WebImageView::readImageFromFileName(url("/ad.png")).size(), QSize(160, 90));
    // One request for the first load; neither the memory hit nor the disk read added another.
    EXPECT_EQ(requests(), 1u);

    // The folder and file are this user's alone.
    std::string folder = WebImageView::imageFolderPath();
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string name = WebImageView::fileNameForUrl(url("/ad.png"));
    EXPECT_EQ(name.size(), 32u);
    ASSERT_EQ(::stat((folder + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(WebImages, ANewLoadSupersedesTheFirst)
{
    // The scripted replies are used in order, so the load that must hang comes first. Waiting
    // below for its request before starting the second load keeps the two from swapping replies.
    server.Push(ScriptedReply::Silent());
    server.Push(ScriptedReply::Make(200, Png({20, 20}, Qt::green), {}, "image/png"));
    int first = 0, second = 0;
    view->loadUrl(url("/slow.png"), false, false, [&] { ++first; });
    ASSERT_TRUE(server.WaitForRequests(1, 10000));
    EXPECT_TRUE(view->isLoading());
    view->loadUrl(url("/fast.png"), false, false, [&] { ++second; });
    EXPECT_TRUE(view->isLoading());
    ASSERT_TRUE(env.Until([&] { return second == 1; }, 15000));
    // The superseded load still ends for its caller, and has done so by the time the second one
    // completes. The later run(100) would expose a second call.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(view->image().size(), QSize(20, 20));
    EXPECT_FALSE(view->isLoading());
    run(100);
    EXPECT_EQ(first, 1);
    view->cancelLoadUrl();  // nothing in flight: nothing happens
    run();
    EXPECT_EQ(second, 1);
}

TEST_F(WebImages, CancelStopsTheDownloadAndItsCompletionRunsOnce)
{
    server.Push(ScriptedReply::Silent());
    int done = 0;
    // A 3 x 3 placeholder differs from the default 1 x 1 one, so the size check after the cancel
    // shows that the caller's own image stayed.
    QImage grey(3, 3, QImage::Format_ARGB32);
    grey.fill(Qt::lightGray);
    view->loadUrl(url("/never.png"), false, std::optional<QImage>(grey), [&] { ++done; });
    ASSERT_TRUE(server.WaitForRequests(1, 10000));
    // The connection has to be seen open first; otherwise the later wait for zero could pass
    // without anything having been closed.
    ASSERT_TRUE(env.Until([&] { return server.OpenConnections() == 1; }, 5000));
    EXPECT_TRUE(view->isLoading());
    view->cancelLoadUrl();
    // Not loading any more, the placeholder stays, and the request is gone
    // from the wire rather than left to its time-out.
    EXPECT_FALSE(view->isLoading());
    EXPECT_EQ(view->task(), nullptr);
    EXPECT_EQ(view->image().size(), QSize(3, 3));
    // The wait is half the request time-out set in the fixture, so a connection closed only by
    // that time-out would normally come too late.
    EXPECT_TRUE(env.Until([&] { return server.OpenConnections() == 0; }, 5000));
    run(100);
    EXPECT_EQ(done, 1);
    view->cancelLoadUrl();
    run(100);
    EXPECT_EQ(done, 1);

    // A load cancelled and then answered from the cache is not loading either.
    server.Push(ScriptedReply::Make(200, Png({12, 12}, Qt::green), {}, "image/png"));
    // Fills the cache for the hit below and takes `done` from 1 to 2.
    ASSERT_TRUE(load(url("/kept.png"), true, &done));
    WebImageView::waitForCacheWritesForTesting();
    server.Push(ScriptedReply::Silent());
    view->loadUrl(url("/slow.png"), false, false, [&] { ++done; });
    EXPECT_TRUE(view->isLoading());
    // The hit is complete when loadUrl returns: the two checks below run without letting the queue
    // turn.
    view->loadUrl(url("/kept.png"), true, true, [&] { ++done; });
    EXPECT_FALSE(view->isLoading());
    EXPECT_EQ(view->image().size(), QSize(12, 12));
    // The superseded slow load ends once for its caller, on the main queue,
    // before `done` goes out of scope.
    run(100);
    // One for the cancelled load, one for the fetch of kept.png and one for the superseded slow
    // load; the cache hit adds none.
    EXPECT_EQ(done, 3);
}

TEST_F(WebImages, ActivityIndicatorIsTheAccentSpinnerInTheMiddle)
{
    UIActivityIndicatorView* spinner = view->activityIndicatorView();
    ASSERT_NE(spinner, nullptr);
    EXPECT_EQ(view->activityIndicatorView(), spinner);
    EXPECT_EQ(spinner->parentWidget(), view);
    EXPECT_EQ(spinner->color(), QColor(0x37, 0x73, 0xF5));
    // Centred in the 160 x 90 view: (160 - 20) / 2 = 70 and (90 - 20) / 2 = 35. After the resize
    // to 300 x 200 the same sum gives 140 and 90.
    EXPECT_EQ(spinner->geometry(), QRect(70, 35, 20, 20));
    // Nothing in the loading path starts it.
    server.Push(ScriptedReply::Silent());
    view->loadUrl(url("/slow.png"), false, false, nullptr);
    EXPECT_FALSE(spinner->isAnimating());
    EXPECT_TRUE(spinner->isHidden());
    view->cancelLoadUrl();
    view->resize(300, 200);
    spinner->startAnimating();
    showWindow();
    EXPECT_EQ(spinner->geometry(), QRect(140, 90, 20, 20));
    EXPECT_TRUE(spinner->isVisible());
    QImage shot = view->grab().toImage();
    // Counts the pixels of the spinner's 20 x 20 frame with a strong blue part; the accent's blue
    // is 0xF5, or 245. Only more than 20 of the 400 are asked for, as the spinner does not fill
    // its frame.
    int accent = 0;
    for (int y = 90; y < 110; ++y)
        for (int x = 140; x < 160; ++x) accent += shot.pixelColor(x, y).blue() > 100;
    EXPECT_GT(accent, 20);
    save("widgets-web-image-spinner");
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
}

TEST_F(WebImages, ANonImageBodyIsCachedAndFetchedAgain)
{
    // Two replies, because the second load is expected to ask again: a cached file that does not
    // decode is no hit.
    server.Push(ScriptedReply::Make(200, "<html>not a picture</html>", {}, "text/html"));
    server.Push(ScriptedReply::Make(200, "<html>not a picture</html>", {}, "text/html"));
    int done = 0;
    ASSERT_TRUE(load(url("/page"), true, &done));
    EXPECT_TRUE(placeholderShown());
    WebImageView::waitForCacheWritesForTesting();
    EXPECT_TRUE(std::filesystem::exists(WebImageView::imageFolderPath() + "/" +
                                        WebImageView::fileNameForUrl(url("/page"))));
    ASSERT_TRUE(load(url("/page"), true, &done));
    EXPECT_EQ(requests(), 2u);
    // The completion reports the end of a load, not its success, so it runs for both undecodable
    // bodies.
    EXPECT_EQ(done, 2);
}

TEST_F(WebImages, RefusedAnswersAndBodiesKeepThePlaceholder)
{
    // One byte over the limit, the smallest body that must be refused.
    std::string big(WebImageView::kMaxBodyBytes + 1, 'x');
    // By path: a client may send a request again on a fresh connection.
    server.SetHandler([big](const zv_test::ReceivedRequest& r) {
        // The body is a valid 8 x 8 picture, so only the status can be the reason for refusing it.
        if (r.path == "/missing.png")
            return ScriptedReply::Make(404, Png({8, 8}, Qt::red), {}, "image/png");
        if (r.path == "/big.png")
            return ScriptedReply::Make(200, big, {}, "image/png");
        // A tiny body that claims 900 million pixels: it passes the byte limit and must be stopped
        // by its dimensions.
        if (r.path == "/huge.png")
            return ScriptedReply::Make(200, HugeHeaderPng(30000, 30000), {}, "image/png");
        // Reached by /reset.png: the connection closes with no answer at all.
        return ScriptedReply::CloseNoReply();
    });
    const char* paths[] = {"/missing.png", "/reset.png", "/big.png", "/huge.png"};
    int done = 0;
    for (const char* p : paths) {
        SCOPED_TRACE(p);
        ASSERT_TRUE(load(url(p), true, &done));
        EXPECT_TRUE(placeholderShown());
        EXPECT_FALSE(view->isLoading());
    }
    // Without this wait a missing file could just mean that its write had not happened yet.
    WebImageView::waitForCacheWritesForTesting();
    // Neither the error page nor the over-long body was kept.
    EXPECT_FALSE(std::filesystem::exists(WebImageView::imageFolderPath() + "/" +
                                         WebImageView::fileNameForUrl(url("/missing.png"))));
    EXPECT_FALSE(std::filesystem::exists(WebImageView::imageFolderPath() + "/" +
                                         WebImageView::fileNameForUrl(url("/big.png"))))
        << env.log().All();
    // Looser than the two checks above: the file may exist, as long as it does not read back as an
    // image.
    EXPECT_FALSE(std::filesystem::exists(WebImageView::imageFolderPath() + "/" +
                                         WebImageView::fileNameForUrl(url("/huge.png"))) &&
                 !WebImageView::readImageFromFileName(url("/huge.png")).isNull());
    EXPECT_TRUE(WebImageView::decodeImage(HugeHeaderPng(30000, 30000)).isNull());
    // The control case: the same header rewrite with the true size decodes, so the refusal above
    // comes from the size and not from a bad checksum.
    EXPECT_FALSE(WebImageView::decodeImage(HugeHeaderPng(4, 4)).isNull());
    EXPECT_EQ(WebImageView::decodeImage(Gif()).size(), QSize(1, 1));
    // A GIF whose 1 x 1 frame sits on a logical screen 10753 high.
    std::string tall = Gif();
    // Bytes 8 and 9 hold the logical screen height, low byte first; 01 2a is 0x2a01, or 10753.
    tall[9] = 0x2a;
    EXPECT_TRUE(WebImageView::decodeImage(tall).isNull());
    showWindow();
    save("widgets-web-image-placeholder");
}

TEST_F(WebImages, EmptyUrlsAndTheDiskBound)
{
    int done = 0;
    // An empty URL shows the given placeholder and runs no completion. With no placeholder, as in
    // the next call, the image already there stays.
    view->loadUrl("", true, std::optional<QImage>(QImage(2, 2, QImage::Format_ARGB32)), [&] { ++done; });
    EXPECT_EQ(view->image().size(), QSize(2, 2));
    view->loadUrl("", false, std::nullopt, [&] { ++done; });
    EXPECT_EQ(view->image().size(), QSize(2, 2));
    EXPECT_EQ(done, 0);
    EXPECT_FALSE(WebImageView::asyncWriteImageData(std::nullopt, "u"));
    EXPECT_FALSE(WebImageView::asyncWriteImageData(std::string("x"), ""));
    bool ran = false;
    // The call returns false, yet the callback still gets a null image before it returns, since
    // `ran` is checked without running the queue.
    EXPECT_FALSE(WebImageView::asyncReadImageFromFileName("", std::nullopt, [&](const QImage& i) {
        ran = i.isNull();
    }));
    EXPECT_TRUE(ran);

    // Three bodies of 1.5 KB under a 3 KB bound: the least recently used goes.
    WebImageView::setCacheLimitsForTesting(3000, WebImageView::kMemoryLimitBytes);
    std::string body(1500, 'a');
    namespace fs = std::filesystem;
    std::string folder = WebImageView::imageFolderPath();
    ASSERT_TRUE(WebImageView::asyncWriteImageData(body, "one"));
    WebImageView::waitForCacheWritesForTesting();
    // Age is judged by modification time. Back-dating the files fixes their order, which writes
    // made moments apart might not. The file must already exist, hence the wait before it.
    fs::last_write_time(folder + "/" + WebImageView::fileNameForUrl("one"),
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
    // Two bodies make exactly 3000 bytes, which is still within the bound, so nothing is removed
    // yet.
    ASSERT_TRUE(WebImageView::asyncWriteImageData(body, "two"));
    WebImageView::waitForCacheWritesForTesting();
    fs::last_write_time(folder + "/" + WebImageView::fileNameForUrl("two"),
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    // 4500 bytes now exceed the bound; dropping "one", the oldest, brings the total back to 3000
    // and the other two stay.
    ASSERT_TRUE(WebImageView::asyncWriteImageData(body, "three"));
    WebImageView::waitForCacheWritesForTesting();
    EXPECT_FALSE(fs::exists(folder + "/" + WebImageView::fileNameForUrl("one")));
    EXPECT_TRUE(fs::exists(folder + "/" + WebImageView::fileNameForUrl("two")));
    EXPECT_TRUE(fs::exists(folder + "/" + WebImageView::fileNameForUrl("three")));
    // A file of another name in the folder is never read nor removed.
    std::ofstream(folder + "/notes.txt") << "x";
    // This write passes the bound again, so files are removed while notes.txt lies in the folder.
    ASSERT_TRUE(WebImageView::asyncWriteImageData(body, "four"));
    WebImageView::waitForCacheWritesForTesting();
    EXPECT_TRUE(fs::exists(folder + "/notes.txt"));
}

}  // namespace
