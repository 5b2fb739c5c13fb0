/*
 * Gives QString callers the std::string lookup and formatting helpers, and fills several
 * placeholders with a scan of its own.
 */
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

QString NSStringWithTexts(const QString& format, std::initializer_list<QString> args)
{
    QString out;
    auto it = args.begin();
    for (int i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
            // Inserted text is not scanned again, so a "%@" inside an argument stays. "%@ of %@"
            // with the single argument "a" gives "a of ".
            if (it != args.end()) out += *it++;
            ++i;
            continue;
        }
        out += format[i];
    }
    return out;
}
