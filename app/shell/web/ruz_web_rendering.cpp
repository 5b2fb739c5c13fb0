#include "app/shell/web/ruz_web_rendering.h"

#include <QByteArray>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace {

bool has_flag(const std::string& flags, const std::string& flag)
{
    for (size_t at = flags.find(flag); at != std::string::npos; at = flags.find(flag, at + 1)) {
        const bool starts = at == 0 || flags[at - 1] == ' ';
        const size_t end = at + flag.size();
        if (starts && (end == flags.size() || flags[end] == ' ' || flags[end] == '=')) return true;
    }
    return false;
}

}  // namespace

std::string RuzWebRendering::softwareEngineFlags(const std::string& flags)
{
    std::string out = flags;
    for (const char* flag : {"--disable-gpu", "--disable-gpu-compositing"}) {
        if (has_flag(out, flag)) continue;
        if (!out.empty()) out += ' ';
        out += flag;
    }
    return out;
}

bool RuzWebRendering::choose()
{
    // The backend's name: Qt's graphicsApi() names the RHI's API even when the
    // software backend is chosen.
    bool software = QQuickWindow::sceneGraphBackend() == QLatin1String("software");
    if (!software) {
        // A context of the platform's own is what Qt Quick's OpenGL path needs first.
        QOpenGLContext probe;
        if (probe.create()) return false;
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        software = true;
    }
    // Read when the page engine starts, at the first page.
    const std::string flags = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").toStdString();
    const std::string wanted = softwareEngineFlags(flags);
    if (wanted != flags) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(wanted));
    return software;
}
