/*
 * Checks that drawing falls back to software when the platform offers no OpenGL, and that the page
 * engine's flags then say the same. The first test feeds flag strings to a pure function; the
 * second looks at the state this process was started with.
 */
#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <QQuickWindow>

#include "app/shell/web/ruz_web_rendering.h"

namespace {

TEST(WebRendering, SoftwareDrawingTellsThePageEngineToLeaveTheGpu)
{
    struct Row {
        std::string in, want;
    };
    // Flags must be compared whole. "--disable-gpu-driver-bug-workarounds" merely begins with
    // "--disable-gpu", so both flags are still appended, while a flag already present is not
    // repeated.
    for (const Row& r : {
             Row{"", "--disable-gpu --disable-gpu-compositing"},
             Row{"--disable-dev-shm-usage", "--disable-dev-shm-usage --disable-gpu --disable-gpu-compositing"},
             Row{"--disable-gpu --disable-gpu-compositing", "--disable-gpu --disable-gpu-compositing"},
             Row{"--disable-gpu-compositing", "--disable-gpu-compositing --disable-gpu"},
             Row{"--disable-gpu-driver-bug-workarounds",
                 "--disable-gpu-driver-bug-workarounds --disable-gpu --disable-gpu-compositing"},
             Row{"--x --disable-gpu", "--x --disable-gpu --disable-gpu-compositing"},
         })
        EXPECT_EQ(RuzWebRendering::softwareEngineFlags(r.in), r.want) << r.in;
}

// The program's choice, made at the start of this process as the program
// makes it: without a context of the platform's own, software.
TEST(WebRendering, WithoutOpenGLFromThePlatformTheViewsDrawInSoftware)
{
    QOpenGLContext probe;
    const bool gl = probe.create();
    if (qEnvironmentVariable("QT_XCB_GL_INTEGRATION") == QLatin1String("none")) {
        EXPECT_FALSE(gl);
    }
    if (!gl) {
        EXPECT_EQ(QQuickWindow::sceneGraphBackend(), QStringLiteral("software"));
        EXPECT_TRUE(RuzWebRendering::choose());
        const std::string flags = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").toStdString();
        // The trailing space in the search keeps "--disable-gpu-compositing" from passing as
        // "--disable-gpu".
        EXPECT_NE(flags.find("--disable-gpu "), std::string::npos) << flags;
    } else {
        EXPECT_FALSE(RuzWebRendering::choose());
    }
}

}  // namespace
