// Hands account security to the main window's screen registry: the
// account-safety page of tab 4 (and its WeChat bind call), the password
// sheet the window presents after a logon, and the bind-mobile card of the
// alert host. The program calls this once before the first window and before
// the shell's card factory is installed (which wraps this one's).
#pragma once

void RegisterSecurityScreensWithMainWindow();
