/*
 * Paints a picture fetched from a URL, keeping downloaded bodies on disk and decoded pictures in
 * memory. loadUrl cancels the view's current download, tries memory and then disk, and on a miss
 * hands over to downloadImageWithUrl, whose answer is decoded, shown and cached before the
 * completion runs. One WebImageTask stands for one download; its superseded and completed flags
 * tell whether a late answer still counts and whether the completion is already dealt with. The
 * memory cache belongs to the main thread, file writes and eviction share one serial queue, and
 * asynchronous reads decode on a global queue and report back on the main one.
 */
#include "app/widgets/web_image_view.h"

#include <QBuffer>
#include <QCache>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <vector>

#include "app/api/api_log.h"
#include "app/api/base_http_request_mgr.h"
#include "app/foundation/platform/defaults.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/private_files.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/utils/ruz_verify.h"
#include "app/uikit/ui_activity_indicator_view.h"

namespace {

// Atomic because the test setter writes it on its caller's thread while evict() reads it on the
// cache queue.
std::atomic<int64_t> g_disk_limit{WebImageView::kDiskLimitBytes};

// Main thread only.
QCache<QString, QImage>& memoryCache()
{
    static QCache<QString, QImage> cache(WebImageView::kMemoryLimitBytes);
    return cache;
}

// Serial, so a write and the eviction after it finish before the next write starts, and two
// evictions never count the folder at once.
const SerialQueue& cacheQueue()
{
    static const SerialQueue queue("WebImage");
    return queue;
}

// cachePath uses this test to refuse a malformed name, and evict uses it to leave foreign files in
// the folder uncounted and undeleted.
bool isCacheName(const std::string& name)
{
    return name.size() == 32 &&
           std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string cachePath(const std::string& url)
{
    std::string name = WebImageView::fileNameForUrl(url);
    if (!isCacheName(name))
        return {};
    return WebImageView::imageFolderPath() + "/" + name;
}

// Null images are skipped, so a hit in the memory cache is a usable picture. The cost is in bytes:
// eight 1024 x 1024 pictures at 4 bytes a pixel (4 MiB each) fill the default 32 MiB, and a ninth
// pushes out the least recently used.
void remember(const std::string& url, const QImage& image)
{
    if (image.isNull())
        return;
    qsizetype cost = std::max<qsizetype>(1, image.sizeInBytes());
    // The cache owns the heap copy, which shares its pixels with `image`. insert() deletes it at
    // once when its cost alone exceeds the bound, as a 4096 x 4096 picture at 4 bytes a pixel (64
    // MiB) would.
    memoryCache().insert(QString::fromStdString(url), new QImage(image), cost);
}

// Oldest first out until the folder is within its bound. On the cache queue.
void evict()
{
    namespace fs = std::filesystem;
    struct Entry {
        fs::path path;
        int64_t size;
        fs::file_time_type used;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    int64_t total = 0;
    for (const auto& e : fs::directory_iterator(WebImageView::imageFolderPath(), ec)) {
        if (!e.is_regular_file(ec) || !isCacheName(e.path().filename().string()))
            continue;
        int64_t size = static_cast<int64_t>(e.file_size(ec));
        entries.push_back({e.path(), size, e.last_write_time(ec)});
        total += size;
    }
    // The modification time stands for the last use, because readImageFromFileName refreshes it
    // after decoding a file; a hit in memory leaves it alone.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
    // With a 64 MiB limit and files of 5, 3 and 62 MiB from oldest to newest, the total goes 70,
    // 65, 62 and the newest file stays.
    for (const Entry& e : entries) {
        if (total <= g_disk_limit.load())
            break;
        // A file that could not be removed still counts, so the loop goes on to the next oldest.
        if (fs::remove(e.path, ec))
            total -= e.size;
    }
}

}  // namespace

WebImageView::WebImageView(QWidget* parent) : QWidget(parent) {}

WebImageView::~WebImageView()
{
    // Nobody is left to show what the download in flight brings.
    if (task_ && !task_->completed && task_->request && task_->request->cancel)
        task_->request->cancel();
}

std::string WebImageView::imageFolderPath() { return Paths::Current()->Caches() + "/WebImage"; }

std::string WebImageView::fileNameForUrl(const std::string& url) { return RuzVerify::md5(url); }

QImage WebImageView::decodeImage(const std::string& bytes)
{
    if (bytes.empty() || static_cast<int64_t>(bytes.size()) > kMaxBodyBytes)
        return {};
    // fromRawData does not copy, so `bytes` must outlive the buffer and the reader.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A header may promise any size: refuse before anything is allocated.
    QSize s = reader.size();
    // Both bounds matter: 8192 x 8192 passes the side test but has 67,108,864 pixels against
    // 33,554,432 allowed, while 8192 x 4096 just fits. A format that cannot tell its size up front
    // is refused too.
    if (!s.isValid() || s.width() > kMaxSide || s.height() > kMaxSide ||
        int64_t(s.width()) * s.height() > kMaxPixels)
        return {};
    // The unit is MiB: 33,554,432 pixels at 4 bytes make 128, plus 1 gives 129. The setting is
    // static in Qt, so it holds for every QImageReader in the process.
    reader.setAllocationLimit(int(kMaxPixels * 4 / (1 << 20)) + 1);
    // The first frame of an animation.
    QImage image;
    if (!reader.read(&image))
        return {};
    // A GIF's header names its first frame, yet the frame is drawn on the
    // whole logical screen, which may be larger.
    if (image.width() > kMaxSide || image.height() > kMaxSide || int64_t(image.width()) * image.height() > kMaxPixels)
        return {};
    return image;
}

// Call on the main thread, which owns the memory cache; a miss there reads and decodes the file
// before returning.
QImage WebImageView::readImageFromFileName(const std::string& url)
{
    if (url.empty())
        return {};
    // Returned by value, since a later insert may delete the cached object.
    if (QImage* hit = memoryCache().object(QString::fromStdString(url)))
        return *hit;
    std::string path = cachePath(url);
    std::string bytes;
    if (path.empty() || !ReadPrivateFile(path, static_cast<size_t>(kMaxBodyBytes), &bytes))
        return {};
    QImage image = decodeImage(bytes);
    if (!image.isNull()) {
        // Read now: the last to leave the disk cache.
        ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
        remember(url, image);
    }
    return image;
}

// True means the write was queued, not that it succeeded; a later failure is only logged.
bool WebImageView::asyncWriteImageData(const std::optional<std::string>& data, const std::string& url)
{
    if (!data || url.empty() || static_cast<int64_t>(data->size()) > kMaxBodyBytes)
        return false;
    std::string path = cachePath(url);
    if (path.empty() || !Paths::EnsurePrivateFolder(imageFolderPath()))
        return false;
    std::string bytes = *data;
    cacheQueue().Async([path, bytes] {
        std::string error;
        if (!WriteFileAtomically(path, bytes, 0600, &error)) {
            ApiLogError("web image cache write failed: " + error);
            return;
        }
        evict();
    });
    return true;
}

// Reads the file alone and leaves the memory cache out, as the work runs off the main thread.
// didComplete gets a null image on failure; for an empty URL it runs before this returns,
// otherwise later on the main queue.
bool WebImageView::asyncReadImageFromFileName(const std::string& url, const std::optional<QImage>&,
                                              std::function<void(const QImage&)> didComplete)
{
    if (url.empty()) {
        if (didComplete)
            didComplete(QImage());
        return false;
    }
    std::string path = cachePath(url);
    GlobalQueue(QualityOfService::kDefault).Async([path, didComplete = std::move(didComplete)] {
        std::string bytes;
        QImage image;
        if (!path.empty() && ReadPrivateFile(path, static_cast<size_t>(kMaxBodyBytes), &bytes))
            image = decodeImage(bytes);
        MainQueue::Async([didComplete, image] {
            if (didComplete)
                didComplete(image);
        });
    });
    return true;
}

// The memory bound trims the cache at once; the disk bound takes effect at the next eviction,
// which follows a successful write.
void WebImageView::setCacheLimitsForTesting(int64_t diskBytes, int64_t memoryBytes)
{
    g_disk_limit = diskBytes;
    memoryCache().setMaxCost(memoryBytes);
}

void WebImageView::clearMemoryCacheForTesting() { memoryCache().clear(); }

// An empty block on the serial queue returns after the blocks queued before it, evictions
// included.
void WebImageView::waitForCacheWritesForTesting() { cacheQueue().Sync([] {}); }

void WebImageView::setImage(const QImage& image)
{
    image_ = image;
    update();
}

UIActivityIndicatorView* WebImageView::activityIndicatorView()
{
    if (!indicator_) {
        indicator_ = new UIActivityIndicatorView(this);
        indicator_->setObjectName("WebImageActivityIndicator");
        indicator_->setColor(QColor(0x37, 0x73, 0xF5));
        indicator_->move((width() - indicator_->width()) / 2, (height() - indicator_->height()) / 2);
    }
    return indicator_;
}

void WebImageView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Flexible on all four margins: it stays in the middle.
    if (indicator_)
        indicator_->move((width() - indicator_->width()) / 2, (height() - indicator_->height()) / 2);
}

// Grey needs both flags; otherwise there is no placeholder and a download starts from a blank
// view. One pixel is enough because paintEvent stretches the image over the whole view.
void WebImageView::loadUrl(const std::string& url, bool isCache, bool isGray, Completion complete)
{
    std::optional<QImage> placeholder;
    if (isCache && isGray) {
        QImage grey(1, 1, QImage::Format_ARGB32);
        grey.fill(QColor(211, 211, 211));
        placeholder = grey;
    }
    loadUrl(url, isCache, placeholder, std::move(complete));
}

void WebImageView::loadUrl(const std::string& url, bool isCache, const std::optional<QImage>& placeholderImage,
                           Completion complete)
{
    if (url.empty()) {
        if (placeholderImage)
            setImage(*placeholderImage);
        return;
    }
    // Comes before the cache lookup, so an older download cannot replace the cached picture shown
    // below.
    cancelLoadUrl();
    if (isCache) {
        QImage cached = readImageFromFileName(url);
        // `complete` reports the end of a download, so a cache hit returns without running it.
        if (!cached.isNull()) {
            setImage(cached);
            return;
        }
    }
    downloadImageWithUrl(url, isCache, placeholderImage, std::move(complete));
}

void WebImageView::cancelLoadUrl()
{
    if (!task_)
        return;
    std::shared_ptr<WebImageTask> gone = std::move(task_);
    task_.reset();
    // A failed download leaves its finished task in task_; forgetting it is enough, as its
    // completion has already run.
    if (gone->completed)
        return;
    loading_ = false;
    if (gone->request && gone->request->cancel)
        gone->request->cancel();
    gone->request.reset();
    // The cancelled download still ends once for its caller, as a failure
    // would; it no longer touches this view.
    gone->superseded = true;
    gone->completed = true;
    ApiLogInfo("load image cancelled");
    // Posted rather than called, so the completion does not run inside this call, where a new load
    // may be about to start. The block owns the completion and needs neither the task nor the
    // view.
    MainQueue::Async([complete = std::move(gone->complete)] {
        if (complete)
            complete();
    });
}

void WebImageView::finish(const std::shared_ptr<WebImageTask>& task)
{
    if (task->completed)
        return;
    // Set before the callback: a completion that starts another load reaches cancelLoadUrl, which
    // must see this task as ended.
    task->completed = true;
    if (task->complete)
        task->complete();
}

void WebImageView::downloadImageWithUrl(const std::string& url, bool isCache,
                                        const std::optional<QImage>& placeholderImage, Completion complete)
{
    // Without a placeholder this clears the previous picture, so it does not stand in for the new
    // URL.
    setImage(placeholderImage.value_or(QImage()));
    loading_ = true;
    auto task = std::make_shared<WebImageTask>();
    task->url = url;
    task->cache = isCache;
    task->complete = std::move(complete);
    task_ = task;
    QPointer<WebImageView> weak(this);
    // The request holds its callbacks and the task holds the request: the
    // callbacks hold the task weakly (the view keeps it while it counts).
    std::weak_ptr<WebImageTask> weakTask = task;
    task->request = BaseHttpRequestMgr::GETRequestWithUrlStr(
        url, Json::Value(), {},
        [weak, weakTask](const std::string& body, URLResponsePtr response) {
            // Empty once the view has dropped the task. The local strong reference keeps the task
            // alive past task_.reset() below, until finish() has run.
            std::shared_ptr<WebImageTask> task = weakTask.lock();
            if (!task)
                return;
            task->request.reset();
            if (task->superseded || !weak)
                return;
            // A missing response counts as status 0 and so as a failure.
            int64_t status = response ? response->_resCode() : 0;
            bool ok = status >= 200 && status < 300;
            bool fits = static_cast<int64_t>(body.size()) <= kMaxBodyBytes;
            QImage image = ok && fits ? decodeImage(body) : QImage();
            if (!image.isNull())
                weak->setImage(image);
            // Cleared before the completion runs, so that it sees isLoading() as false and can
            // start another load on this view.
            weak->loading_ = false;
            weak->task_.reset();
            // Only a picture's own answer is kept; an error page or an
            // over-long body is not.
            if (task->cache && ok && fits) {
                asyncWriteImageData(body, task->url);
                if (!image.isNull())
                    remember(task->url, image);
            }
            if (ok && fits)
                ApiLogInfo("load image succeed");
            else
                ApiLogError("load image error = HTTP " + std::to_string(status) + ", " +
                            std::to_string(body.size()) + " bytes");
            weak->finish(task);
        },
        [weak, weakTask](const OptionalHttpError& error) {
            std::shared_ptr<WebImageTask> task = weakTask.lock();
            if (!task)
                return;
            task->request.reset();
            if (task->superseded || !weak)
                return;
            // The placeholder stays on show after a failure.
            weak->loading_ = false;
            ApiLogError("load image error = " + (error ? error->localizedDescription : std::string("(null)")));
            weak->finish(task);
        });
}

void WebImageView::setCornerRadius(qreal radius)
{
    corner_radius_ = radius;
    update();
}

void WebImageView::paintEvent(QPaintEvent*)
{
    if (image_.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (corner_radius_ > 0) {
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), corner_radius_, corner_radius_);
        p.setClipPath(clip);
    }
    // Stretched to the view's bounds without keeping the picture's proportions.
    p.drawImage(rect(), image_);
}
