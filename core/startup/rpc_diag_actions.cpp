// The diagnosis screens' actions: diagnosis steps, the machine's MAC and
// code, the log list and the log download, the manual line probe, the member
// link diagnosis and the client's state dump.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "base/base64.h"
#include "base/json_util.h"
#include "core/client/vpn_client_common.h"
#include "core/network/link_diagnosis.h"
#include "core/other/global.h"
#include "core/startup/rpc_params.h"
#include "core/startup/vpn_client_rpc_service.h"
#include "vpn/vpn_public_func.h"

using rpc_params::Params;

namespace {

// A descriptor closed when it goes out of scope.
struct Fd {
    // -1 stands for no descriptor, so the destructor has nothing to close. Keep the struct a local
    // and do not copy it: both copies would close the same number.
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

// Keeps a name inside the folder it is joined to: "a/b" and ".." are refused. A NUL is refused
// because c_str() would end there, so the name opened would differ from the one checked.
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

// Lists the steps the client offers. The "id" of an entry is the step type, the same kind of
// number that Diagnose takes as its "id".
void VPNClientRpcService::DiagnoseSummary(request&, response& rsp, session_ptr)
{
    Guard("DumpSummary", false, rsp, [&] {
        LOG_INFO("[rpc] diagnose summary");
        std::vector<DUMP_BASE> steps;
        ClientOrThrow().DiagnoseTypeGet(steps);
        Json::Value list(Json::arrayValue);
        for (const DUMP_BASE& d : steps) {
            Json::Value v(Json::objectValue);
            v["id"] = d.type;
            v["name"] = d.name;
            list.append(std::move(v));
        }
        rsp["return"] = true;
        rsp["info"] = std::move(list);
    });
}

void VPNClientRpcService::Diagnose(request& req, response& rsp, session_ptr)
{
    Guard("Dump", false, rsp, [&] {
        LOG_INFO("[rpc] diagnose");
        Params p(req.parameters());
        const int id = p.Int("id");
        // "return" is true before the step runs. When the client answers false, that shows as
        // "enabled" false, with no name, success or description, so callers must read "enabled"
        // before "success".
        rsp["return"] = true;
        rsp["id"] = id;
        DUMP_RESULT result;
        if (ClientOrThrow().Diagnose(static_cast<EDumpType>(id), result)) {
            rsp["enabled"] = true;
            rsp["name"] = result.name;
            rsp["success"] = result.success;
            rsp["desc"] = result.description;
        } else {
            rsp["enabled"] = false;
        }
    });
}

void VPNClientRpcService::GetMacAddress(request&, response& rsp, session_ptr)
{
    Guard("GetMacAddress", false, rsp, [&] {
        // The call below needs its leading colons: without them the name would mean this member
        // function. The one address found is answered under both "mac" and "macs".
        std::string mac;
        ::GetMacAddress(mac);
        const std::string code = ClientOrThrow().GetMachineCode();
        rsp["return"] = true;
        rsp["mac"] = mac;
        rsp["macs"] = mac;
        rsp["machinecode"] = code;
    });
}

void VPNClientRpcService::GetLogList(request&, response& rsp, session_ptr)
{
    Guard("GetLogList", false, rsp, [&] {
        const std::string folder = g_strLogPath;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) {
            LOG_ERROR("[rpc] GetLogList no log files ");
            rsp["return"] = false;
            return;
        }
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            // Matches ".log" anywhere in the name, so a rotated "app.log.1" is listed too. The
            // name was copied out of the entry because the next readdir may overwrite it.
            if (name.find(".log") != std::string::npos) names.push_back(name);
        }
        ::closedir(dir);
        // readdir gives no particular order; sorting makes the numbering below repeatable for the
        // same set of files.
        std::sort(names.begin(), names.end());
        Json::Value logs(Json::objectValue);
        int number = 0;
        bool ok = true;
        for (const std::string& name : names) {
            char path[512];
            std::snprintf(path, sizeof(path), "%s/%s", folder.c_str(), name.c_str());
            struct stat st {};
            // The entry itself: a link is not followed, and only regular files count.
            if (::lstat(path, &st) != 0) {
                // One failing entry, such as a file removed since the folder was read, ends the
                // loop. The entries gathered so far are still sent, but with "return" false.
                LOG_ERROR("[rpc] GetLogList stat error ");
                ok = false;
                break;
            }
            // Skipped before the counter moves, so the numbers in the answer have no gaps.
            if (!S_ISREG(st.st_mode)) continue;
            Json::Value v(Json::objectValue);
            v["filename"] = name;
            // Size and time are sent as unsigned 32-bit numbers: a file of 4294967306 bytes is
            // listed with size 10.
            v["filesize"] = static_cast<unsigned>(static_cast<uint32_t>(st.st_size));
            v["modifiededtime"] = static_cast<unsigned>(static_cast<uint32_t>(st.st_mtime));
            char key[32];
            // Numbers start at 1 and end at "number". The object orders its keys as text, which
            // puts logIndex_10 before logIndex_2, so a reader should count up rather than rely on
            // the order.
            std::snprintf(key, sizeof(key), "logIndex_%d", ++number);
            logs[key] = v;
        }
        rsp["number"] = number;
        // An empty folder gives "number" 0 and no "logs" key, with "return" still true.
        if (number > 0) rsp["logs"] = logs;
        rsp["return"] = ok;
    });
}

void VPNClientRpcService::GetSelectLogs(request& req, response& rsp, session_ptr)
{
    Guard("GetSelectLogs", false, rsp, [&] {
        // These keys sit in the body itself, next to "action".
        Params p(req.json());
        const std::string item = p.Text("item");
        const int64_t offset = p.Int64("offset"), down = p.Int64("downSize");
        // Owns the descriptor through the early returns below, and also when something throws.
        Fd file;
        struct stat st {};
        // A refused name leaves the descriptor at -1 and so gets the same answer as a file that
        // does not exist.
        if (IsPlainName(item)) {
            const std::string path = g_strLogPath + "/" + item;
            // O_NOFOLLOW makes the open fail when the name is a link. O_NONBLOCK keeps it from
            // waiting for a writer when the name is a FIFO, which the regular-file test below then
            // turns away.
            file.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            // Tests the opened descriptor rather than the path, so the file tested is the file
            // read even if the name is replaced in between.
            if (file.fd >= 0 && (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))) {
                ::close(file.fd);
                // Without this the destructor would close the number a second time, and the test
                // below would take the file as open.
                file.fd = -1;
            }
        }
        if (file.fd < 0) {
            LOG_ERROR("[rpc] GetSelectLogs file not exist ");
            rsp["return"] = false;
            return;
        }
        const int64_t size = st.st_size;
        // An offset equal to the size is allowed and yields an empty piece with "nextOffset" 0.
        if (offset < 0 || offset > size) {
            LOG_ERROR("[rpc] GetSelectLogs offset error ");
            rsp["return"] = false;
            return;
        }
        if (down <= 0) {
            LOG_ERROR("[rpc] GetSelectLogs downloadSize error ");
            rsp["return"] = false;
            return;
        }
        const int64_t piece = std::min(down, kMaxLogPiece);
        // The buffer is the smallest of the wanted size, the limit and what is left. With 1000
        // bytes, offset 900 and 500 wanted within the limit, it holds 100.
        std::string data(static_cast<size_t>(std::min(piece, size - offset)), '\0');
        size_t got = 0;
        // pread may return fewer bytes than asked, so it is repeated from offset + got until the
        // buffer is full. A 0 means the file now ends earlier than its size said.
        while (got < data.size()) {
            const ssize_t n = ::pread(file.fd, &data[got], data.size() - got, static_cast<off_t>(offset + got));
            if (n < 0) {
                LOG_ERROR("[rpc] GetSelectLogs open error ");
                rsp["return"] = false;
                return;
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        // Drops the zero bytes that were never overwritten, so they do not pass for file content.
        data.resize(got);
        // The next piece starts after the bytes actually read, so the pieces
        // joined are the file byte for byte even when it shrank meanwhile.
        const int64_t next = offset + static_cast<int64_t>(got);
        // "value" is plain text and ends at the first NUL in the piece; "data" carries every byte
        // read as Base64.
        rsp["value"] = std::string(data.c_str());
        rsp["data"] = Base64Encode(data);
        rsp["size"] = static_cast<Json::UInt64>(got);
        // 0 tells the caller to stop. With a size of 1000, offset 0 and 400 bytes read give 400;
        // offset 900 and 100 bytes read give 0. An empty read gives 0 too, so a caller does not
        // repeat the same offset forever.
        rsp["nextOffset"] = static_cast<Json::Int64>(got > 0 && next < size ? next : 0);
        rsp["platform"] = 2;
        rsp["return"] = true;
    });
}

void VPNClientRpcService::ManualProbeLine(request& req, response& rsp, session_ptr)
{
    Guard("ManualProbeLine", false, rsp, [&] {
        Params p(req.parameters());
        const std::string text = p.Text("manual_diagnosis_info");
        LOG_DEBUG("[rpc] ManualProbeLine[%s]", text.c_str());
        Json::Value root;
        std::string error;
        if (!ZvParseJson(text, root, &error)) {
            rsp["message"] = "manual_diagnosis_info is not JSON";
            throw std::invalid_argument("manual_diagnosis_info is not JSON");
        }
        if (!root.isObject()) {
            rsp["message"] = "manual_diagnosis_info is not an object";
            throw std::invalid_argument("manual_diagnosis_info is not an object");
        }
        // Looking up a missing key yields a null value, which is no array either, so absent and
        // mistyped lists get the same message.
        if (!root["servers"].isArray()) {
            rsp["message"] = "no servers array";
            throw std::invalid_argument("no servers array");
        }
        // Params keeps a reference, not a copy, so root must outlive it.
        Params doc(root);
        const uint32_t count = doc.UInt("packet_count");
        VpnDiagnosisLines lines;
        for (const Json::Value& s : root["servers"]) {
            if (!s.isObject()) throw std::invalid_argument("a server is not an object");
            Params server(s);
            // Text would accept a number and turn it into text, so these two are checked to be
            // real strings. Missing or null ones pass and are read as empty.
            for (const char* text : {"host", "line"})
                if (server.Has(text) && !s[text].isString()) throw std::invalid_argument(std::string(text) + " is not a text");
            const int64_t id = server.Int64("server_id");
            // Refused before the cast to unsigned, which would turn -1 into 18446744073709551615.
            if (id < 0) throw std::invalid_argument("server_id is negative");
            // Keyed by host, so a host listed twice keeps its last line and id.
            lines[server.Text("host")] = {server.Text("line"), static_cast<uint64_t>(id)};
        }
        // Called once the whole list has been read: one bad server stops the probe for the good
        // ones too.
        ClientOrThrow().OnMySubscriberDiagnosis(EPushOrigin::kAuthorisedCaller, lines, static_cast<int>(count));
        rsp["return"] = true;
    });
}

void VPNClientRpcService::GetMemberLinkDiagnosis(request& req, response& rsp, session_ptr)
{
    Guard("GetMemberLinkDiagnosis", false, rsp, [&] {
        Params p(req.parameters());
        const uint32_t group = p.UInt("group_id");
        const std::string ip = p.Text("ip");
        LOG_DEBUG("[rpc] GetMemberLinkDiagnosis group id = [%u], ip = [%s]", group, ip.c_str());
        // A null result is no failure: "return" is still true and the counters are missing. A
        // caller must look for "detect_count" before using the figures.
        if (std::shared_ptr<link_diagnosis> d = ClientOrThrow().GetMbrLinkDiagnosis(group, ip)) {
            unsigned total = 0, lost = 0, answered = 0;
            // The order of the out arguments is total, lost, answered. All three are plain
            // unsigned numbers, so a swap would compile unnoticed.
            d->get_lose(total, lost, answered);
            rsp["detect_count"] = total;
            rsp["detect_succ_count"] = answered;
            rsp["detect_lost_count"] = lost;
            rsp["max_delay"] = d->get_max_delay();
            rsp["min_delay"] = d->get_min_delay();
            rsp["avg_delay"] = d->get_avg_delay();
            rsp["res_type"] = 1u;
            rsp["req_type"] = -1;
        }
        rsp["return"] = true;
    });
}

void VPNClientRpcService::SetMemberLinkDiagnosisConfig(request& req, response& rsp, session_ptr)
{
    Guard("SetMemberLinkDiagnosisConfig", false, rsp, [&] {
        Params p(req.parameters());
        const uint32_t timer = p.UInt("timer_drive_diagnosie_interval");
        const uint32_t data = p.UInt("data_drive_diagnosie_interval");
        LOG_DEBUG("[rpc] SetMemberLinkDiagnosisConfig timer_drive_diagnosie_interval = %u, "
                  "data_drive_diagnosie_interval = %u",
                  timer, data);
        // Here "return" is the client's own verdict on the two intervals. A key left out of the
        // request is passed as 0, not as unchanged.
        rsp["return"] = ClientOrThrow().SetMbrLinkDiagnosisConfig(timer, data);
    });
}

void VPNClientRpcService::GetMemberLinkDiagnosisConfig(request&, response& rsp, session_ptr)
{
    Guard("GetMemberLinkDiagnosisConfig", false, rsp, [&] {
        LOG_DEBUG("[rpc] GetMemberLinkDiagnosisConfig");
        uint32_t timer = 0, data = 0;
        ClientOrThrow().GetMbrLinkDiagnosisConfig(timer, data);
        rsp["timer_drive_diagnosie_interval"] = timer;
        rsp["data_drive_diagnosie_interval"] = data;
    });
}

void VPNClientRpcService::GetDebugDumpString(request&, response& rsp, session_ptr)
{
    GuardLine("[rpc] GetDebugDumpString, cause %s", rsp, [&] {
        LOG_DEBUG("[rpc] GetDebugDumpString");
        std::ostringstream os;
        // The client writes into a stream in memory, and "dump" is set once that is complete, so a
        // throw midway sends no partial dump.
        ClientOrThrow().Debug(os);
        rsp["dump"] = os.str();
        rsp["return"] = true;
    });
}
