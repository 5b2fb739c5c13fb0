#!/bin/sh
# The web views on a virtual X server with no OpenGL integration for Qt's
# xcb plugin (QT_XCB_GL_INTEGRATION=none, as the desktop smoke test runs the
# program): a page is shown and drawn, which with Qt Quick's OpenGL path
# crashes in the window's backing-store flush. Skips (77) without xvfb-run.
# Usage: web_without_gl.sh WEB_SCREEN_TESTS
set -u
if ! command -v xvfb-run >/dev/null 2>&1; then echo "SKIP: xvfb-run is not installed (package xvfb)"; exit 77; fi
export QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$1" \
    --gtest_filter='WebRendering.*:HtmlTextView.*:WebLoads.LoadsANewWindowInPlace:WebLoads.TheTestPageTalksToTheBridge'
