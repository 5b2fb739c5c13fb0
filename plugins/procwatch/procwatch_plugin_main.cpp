// The plug-in's five exports, the whole of its boundary. Nothing thrown
// inside may cross into the host, which is C.
#include "plugins/procwatch/include/procwatch.h"

#include "plugins/procwatch/data_mgr.h"
#include "plugins/procwatch/process_main_loop.h"

using procwatch::gDataMgr;
using procwatch::gMainLoop;

extern "C" {

int init(void)
{
    try {
        gDataMgr.reset();
        gMainLoop.init();
    } catch (...) {
    }
    return 0;
}

int start(void)
{
    try {
        gMainLoop.run();
    } catch (...) {
    }
    return 0;
}

int stop(void)
{
    try {
        gMainLoop.stop();
    } catch (...) {
    }
    gDataMgr.stop();
    return 0;
}

int getData(char* buffer, int* length)
{
    try {
        return gDataMgr.waitForData(buffer, length);
    } catch (...) {
        return procwatch::kDataStopped;
    }
}

int notify(const char* text)
{
    try {
        return gMainLoop.notify(text);
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
