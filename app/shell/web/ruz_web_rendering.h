// How the web views draw. Qt Quick draws them (a QQuickWidget in each view);
// through OpenGL it needs the platform's GL integration, and without one
// (QT_XCB_GL_INTEGRATION=none, an X server without GLX, no display at all)
// the window's backing store cannot compose the view: Qt fails to make its
// QRhi and crashes in the next flush. There the views are drawn in software
// and the page engine (Chromium) leaves the GPU alone.
#pragma once

#include <string>

class RuzWebRendering {
public:
    // Once the application object exists and before the first web view; the
    // choice holds for the process. True when the views draw in software
    // (chosen here, or asked for already by QT_QUICK_BACKEND=software). It
    // writes no log line: the program's launch line opens its log.
    static bool choose();
    // The page engine's flags with software drawing added: `flags` as it is
    // when it asks for that already.
    static std::string softwareEngineFlags(const std::string& flags);
};
