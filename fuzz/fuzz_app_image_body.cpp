// links: app_widgets
// Bytes as a downloaded picture's body: decoding within its bounds, the
// cache's write and read of the same bytes, and the read through the memory
// cache. No input may crash, allocate past the bounds, or read back other
// bytes than were written.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <QCoreApplication>

#include <filesystem>
#include <memory>
#include <string>

#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/private_files.h"
#include "app/foundation/runtime/runtime.h"
#include "app/widgets/web_image_view.h"
#include "fuzz/scratch.h"

namespace {

struct World {
    std::string root;
    std::shared_ptr<ManualRuntime> runtime = std::make_shared<ManualRuntime>();
    World()
    {
        std::string tmpl = FuzzScratch("zv_fuzz_image.XXXXXX");
        const char* d = ::mkdtemp(tmpl.data());
        root = d ? std::string(d) : FuzzScratch("zv_fuzz_image");
        Runtime::Install(runtime);
        Paths::Install(std::make_shared<FakePaths>(root));
    }
};

World& world()
{
    static World w;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World& w = world();
    std::string body(reinterpret_cast<const char*>(data), size);
    QImage image = WebImageView::decodeImage(body);
    if (!image.isNull() && (image.width() > WebImageView::kMaxSide || image.height() > WebImageView::kMaxSide))
        abort();
    const std::string url = "https://ads.example.test/picture.png";
    if (WebImageView::asyncWriteImageData(body, url)) {
        w.runtime->RunUntilIdle();
        std::string back;
        std::string path = WebImageView::imageFolderPath() + "/" + WebImageView::fileNameForUrl(url);
        if (!ReadPrivateFile(path, static_cast<size_t>(WebImageView::kMaxBodyBytes), &back) || back != body)
            abort();
        WebImageView::clearMemoryCacheForTesting();
        QImage cached = WebImageView::readImageFromFileName(url);
        if (cached.isNull() != image.isNull())
            abort();
    }
    return 0;
}
