// Helpers of the app's screen suites: the gtest main of every *_screen_test.cpp
// makes one offscreen QApplication; SaveScreen keeps a PNG of what a user
// would see, under the build tree's screens/ folder.
#pragma once

#include <functional>
#include <memory>
#include <string>

class Bundle;
class QWidget;

// Shows and lays out `widget` (when it is not shown yet), lets pending paint
// events run, grabs it and writes <build>/screens/<name>.png. Returns the
// file's path, or the empty text when the image could not be written.
std::string SaveScreen(QWidget* widget, const std::string& name);

// The folder SaveScreen writes to (created on first use).
std::string ScreensDirectory();

// Runs `drain` and Qt's events in real time until `done` holds (true) or `ms`
// have passed (false); drains once more after `done`. For suites that talk to
// real peers over loopback while their main queue is a manual one.
bool PumpUntil(const std::function<void()>& drain, const std::function<bool()>& done, int ms);

// The application's bundle (versions 2.1.0 / 2.1.0.1) as a user whose LANG
// is `locale` ("zh_CN.UTF-8", "en_US.UTF-8") reads its texts.
std::shared_ptr<Bundle> BundleForLocale(const std::string& locale);
