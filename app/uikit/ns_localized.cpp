#include "app/uikit/ns_localized.h"

#include "app/foundation/build_info/ruz_app_build_info.h"
#include "app/foundation/platform/bundle.h"

QString NSLocalizedString(const char* key)
{
    return QString::fromStdString(LocalizedString(key));
}

QString NSStringWithText(const QString& format, const QString& text)
{
    return QString::fromStdString(FormatWithText(format.toStdString(), text.toStdString()));
}
