// The plug-in's process-wide objects, made when the library is loaded.
#include "plugins/procwatch/data_mgr.h"
#include "plugins/procwatch/process_main_loop.h"

namespace procwatch {

DataMgr gDataMgr;
ProcessMainLoop gMainLoop;

}  // namespace procwatch
