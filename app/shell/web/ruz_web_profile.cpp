/*
 * Creates the one browser profile on first use and sets its storage, cache and user agent before
 * handing it out.
 */
#include "app/shell/web/ruz_web_profile.h"

#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QWebEngineProfile>

#include "app/foundation/build_info/ruz_app_build_info.h"
#include "app/foundation/platform/paths.h"

const char* RuzWebProfile::kFolderName = "WebEngine";

QWebEngineProfile* RuzWebProfile::shared()
{
    // The application object owns the profile; when it deletes it, the QPointer turns null where a
    // plain pointer would dangle.
    static QPointer<QWebEngineProfile> profile;
    if (profile)
        return profile;
    const std::string folder = Paths::Current()->Caches() + "/" + kFolderName;
    Paths::EnsureFolder(folder);
    profile = new QWebEngineProfile(QStringLiteral("Razeduzo"), QCoreApplication::instance());
    profile->setPersistentStoragePath(QString::fromStdString(folder + "/storage"));
    profile->setCachePath(QString::fromStdString(folder + "/cache"));
    profile->setHttpUserAgent(QString::fromStdString(RuzAppBuildInfo::userAgent()));
    return profile;
}
