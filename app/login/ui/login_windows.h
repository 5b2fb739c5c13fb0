// The login layer's own windows in the shell's window registry: the
// fast-login consent window and the web window of the WeChat QR code.
#pragma once

void RegisterLoginWindows();
