// Hands the console to the main window's screen registry (tab 2), with the
// program's services behind it. The program calls this once before the
// first window.
#pragma once

void RegisterConsoleScreensWithMainWindow();
