// What the device facts ask of the screen. The shell, which owns the
// windows, installs its answer; with none installed the screen is unknown
// (0 x 0, not landscape). Tests use the fake.
#pragma once

struct ScreenFacts {
    double width = 0;
    double height = 0;
    bool landscape = false;
    // Device pixels per point (1 when unknown).
    double scale = 1;
};

class IScreenInfo {
public:
    virtual ~IScreenInfo() = default;
    virtual ScreenFacts MainScreen() = 0;
};

class FakeScreenInfo final : public IScreenInfo {
public:
    ScreenFacts MainScreen() override { return facts; }
    ScreenFacts facts;
};

// The installed provider, or null.
IScreenInfo* ScreenInfo();
// Installs `info` (not owned); null removes it.
void SetScreenInfo(IScreenInfo* info);
