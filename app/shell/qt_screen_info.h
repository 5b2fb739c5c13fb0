// The device facts' screen, filled from the primary QScreen. Read on the main
// thread when made and whenever the primary screen or its size changes; any
// thread may ask for the last facts.
#pragma once

#include <QObject>

#include <mutex>

#include "app/foundation/platform/screen_info.h"

class QScreen;

class QtScreenInfo final : public QObject, public IScreenInfo {
    Q_OBJECT
public:
    // Needs a QGuiApplication; installs itself as the screen seam, and takes itself out when it goes.
    QtScreenInfo();
    ~QtScreenInfo() override;
    ScreenFacts MainScreen() override;

private:
    void watch(QScreen* screen);
    void refresh();

    std::mutex mu_;
    ScreenFacts facts_;
    QMetaObject::Connection geometry_;
};
