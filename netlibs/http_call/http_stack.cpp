#include "base/logger/flogger.h"
#include "netlibs/http_call/http_callmgr.h"

namespace http {

CRefObj<connection> make_socket_stack(http_callmgr&, const stack_request& r, int& error)
{
    LOG_ERROR("[http::call3][%u] no socket transport for %s", r.req ? r.req->seq_id() : 0u, r.key.c_str());
    error = kHttpNetError;
    return CRefObj<connection>();
}

}  // namespace http
