// zv_tesksafe_agent: the endpoint-security agent's stand-in as a program, for
// scenes and local runs. Plain HTTP on 127.0.0.1 only.
//   --port N         port (default 10087; 0 picks one; the port is printed)
//   --control PATH   JSON lines read as they are appended: {"cmd":"threat","entries":[...]},
//                    {"cmd":"safe"}, {"cmd":"garbage"}, {"cmd":"down"}, {"cmd":"up"},
//                    {"cmd":"stall_stop"}
//   --record FILE    one line per request served (the device id by its length)
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "testing/tesksafe/tesksafe_agent.h"

namespace {

std::atomic<bool> g_agent_stop{false};
void OnAgentSignal(int) { g_agent_stop = true; }

void Usage()
{
    std::puts("usage: zv_tesksafe_agent [--port N] [--control PATH] [--record FILE]");
}

}  // namespace

int main(int argc, char** argv)
{
    long port = 10087;
    std::string control, record;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            if (!end || *end || port < 0 || port > 65535) {
                std::fprintf(stderr, "bad port: %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--control" && i + 1 < argc) {
            control = argv[++i];
        } else if (a == "--record" && i + 1 < argc) {
            record = argv[++i];
        } else if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else {
            Usage();
            return 2;
        }
    }
    signal(SIGINT, OnAgentSignal);
    signal(SIGTERM, OnAgentSignal);
    signal(SIGPIPE, SIG_IGN);

    zv_test::TesksafeAgent agent;
    if (!record.empty()) agent.SetRecordFile(record);
    std::string error;
    if (!agent.Start(static_cast<uint16_t>(port), error)) {
        std::fprintf(stderr, "zv_tesksafe_agent: %s\n", error.c_str());
        return 1;
    }
    std::printf("tesksafe agent listening on 127.0.0.1:%u\n", agent.port());
    std::fflush(stdout);

    // The control file is read from where the last read ended; a partial
    // last line waits for its newline.
    std::streamoff offset = 0;
    std::string pending;
    while (!g_agent_stop) {
        if (!control.empty()) {
            std::ifstream f(control, std::ios::binary);
            if (f) {
                f.seekg(0, std::ios::end);
                const std::streamoff size = f.tellg();
                if (size < offset) offset = 0;  // truncated: start again
                if (size > offset) {
                    f.seekg(offset);
                    std::string chunk(static_cast<size_t>(size - offset), '\0');
                    f.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                    offset = size;
                    pending += chunk;
                    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                        const std::string line = pending.substr(0, nl);
                        pending.erase(0, nl + 1);
                        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
                        if (!agent.Control(line)) std::fprintf(stderr, "zv_tesksafe_agent: bad control line: %s\n", line.c_str());
                        else std::printf("control: %s\n", line.c_str());
                        std::fflush(stdout);
                    }
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    agent.Stop();
    return 0;
}
