/*
 * Finds each icon in one map kept for the whole process and draws it only on a miss, counting the
 * draws.
 */
#include "app/console/members/member_row_icons.h"

#include <map>
#include <tuple>

#include "app/widgets/theme/ui_image.h"

namespace member_rows {
namespace {

struct IconKey {
    QString name;
    qreal w, h;
    bool operator<(const IconKey& o) const { return std::tie(name, w, h) < std::tie(o.name, o.w, o.h); }
};

std::map<IconKey, QImage>& Cache()
{
    static std::map<IconKey, QImage> cache;
    return cache;
}

int g_drawn = 0;

}  // namespace

const QImage& Icon(const QString& name, QSizeF size)
{
    auto& cache = Cache();
    IconKey key{name, size.width(), size.height()};
    auto it = cache.find(key);
    if (it == cache.end()) {
        ++g_drawn;
        // A null image is stored too, so a missing name is looked for once per size. Map entries
        // stay put on later insertions, which keeps returned references valid.
        it = cache.emplace(std::move(key), UIImage::imageNamed(name, size)).first;
    }
    return it->second;
}

int IconsDrawn()
{
    return g_drawn;
}

}  // namespace member_rows
