// An image view that shows a picture from a URL (the advertising dialogs):
// a placeholder while it loads, the body kept in a file cache named by the
// URL's MD5 under the cache folder's "WebImage" and in a memory cache, and a
// completion block when a download ends. Downloads go through the request
// layer; decoding is bounded in bytes and pixels.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct HttpTask;
struct WebImageTask;
class UIActivityIndicatorView;

class WebImageView : public QWidget {
    Q_OBJECT
public:
    using Completion = std::function<void()>;

    // The body a download may bring (larger ones are refused, not cached).
    static constexpr int64_t kMaxBodyBytes = 16 << 20;
    // The largest picture decoded, in pixels a side and in all.
    static constexpr int kMaxSide = 8192;
    static constexpr int64_t kMaxPixels = 8192LL * 4096;
    // The caches' bounds; the least recently used go first.
    static constexpr int64_t kDiskLimitBytes = 64 << 20;
    static constexpr int64_t kMemoryLimitBytes = 32 << 20;

    explicit WebImageView(QWidget* parent = nullptr);
    ~WebImageView() override;

    // `isGray` with the cache flag: a 1 x 1 light-grey placeholder.
    void loadUrl(const std::string& url, bool isCache, bool isGray, Completion complete);
    void loadUrl(const std::string& url, bool isCache, const std::optional<QImage>& placeholderImage,
                 Completion complete);
    void downloadImageWithUrl(const std::string& url, bool isCache, const std::optional<QImage>& placeholderImage,
                              Completion complete);
    // Stops the download in flight and forgets it (nothing when there is
    // none): the view is no longer loading, and the download's completion
    // still runs once, later, as a failure's would.
    void cancelLoadUrl();

    bool isLoading() const { return loading_; }
    const std::shared_ptr<WebImageTask>& task() const { return task_; }
    QImage image() const { return image_; }
    void setImage(const QImage& image);
    // The picture is clipped to rounded corners of this radius (0: square).
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return corner_radius_; }
    // Made on first use: the platform's spinner in the accent colour, kept
    // centred in the view; nothing in the loading path starts it.
    UIActivityIndicatorView* activityIndicatorView();

    static std::string imageFolderPath();
    // The cache's file name of a URL: 32 lower-case hexadecimal digits.
    static std::string fileNameForUrl(const std::string& url);
    static QImage readImageFromFileName(const std::string& url);
    static bool asyncWriteImageData(const std::optional<std::string>& data, const std::string& url);
    static bool asyncReadImageFromFileName(const std::string& url, const std::optional<QImage>& placeholderImage,
                                           std::function<void(const QImage&)> didComplete);
    // Decodes `bytes` within the bounds (a GIF gives its first frame); a null
    // image when it is no picture or too large.
    static QImage decodeImage(const std::string& bytes);

    // Tests: other bounds, an empty memory cache, and waiting for the writes.
    static void setCacheLimitsForTesting(int64_t diskBytes, int64_t memoryBytes);
    static void clearMemoryCacheForTesting();
    static void waitForCacheWritesForTesting();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void finish(const std::shared_ptr<WebImageTask>& task);

    std::shared_ptr<WebImageTask> task_;
    bool loading_ = false;
    QImage image_;
    qreal corner_radius_ = 0;
    UIActivityIndicatorView* indicator_ = nullptr;
};

struct WebImageTask {
    std::string url;
    bool cache = false;
    bool superseded = false;
    bool completed = false;
    WebImageView::Completion complete;
    // The request layer's task; null once it ended.
    std::shared_ptr<const HttpTask> request;
};
