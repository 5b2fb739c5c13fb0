// Hands the settings menu, the preferences pane and the About window to the
// main window's screen table and the window table (the program calls this
// once before the first window), and puts the stored start-at-login choice
// into the autostart entry once at start-up.
#pragma once

void RegisterSettingsScreensWithMainWindow();
void ApplyStoredAutoLaunch();
