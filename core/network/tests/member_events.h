// Test helpers for the member tables: a listener that writes every event as
// one line, and the member XML fixtures shared with the test relay.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/network/vpn_member_mgr.h"
#include "testing/tests/source_tree.h"

// Reads the whole file in binary, so the bytes reach the parser unchanged. A file that can't be
// opened raises no error here: the result is an empty string.
inline std::string MemberFixture(const std::string& name)
{
    const std::string path = zvtest::SourcePath("testing/fixtures/members/" + name);
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Member events write their line first and call `on_event` afterwards; group events only write a
// line. `mu_` guards the lines alone, so `deleted`, `updated` and `on_event` must not be touched
// by a test while events may still arrive on another thread.
class RecordingMemberListener : public IMemEventListener {
public:
    void OnMemerDeleteEvent(const MyVPNGrpMbr& m, int reset) override
    {
        add("delete " + std::to_string(m.id) + " " + m.name + " reset=" + std::to_string(reset));
        // A copy, so the test can look at the member after the table has dropped its own record.
        deleted.push_back(m);
        // Runs after add() has released `mu_`, so the callback may call take() without
        // deadlocking.
        if (on_event) on_event();
    }
    void OnMemerInsertEvent(const MyVPNGrpMbr& m, int reset) override
    {
        add("insert " + std::to_string(m.id) + " " + m.name + " online=" + std::to_string(m.online) +
            " reset=" + std::to_string(reset));
        if (on_event) on_event();
    }
    void OnMemerUpdateEvent(const MyVPNGrpMbr& old, const MyVPNGrpMbr& now, int reset) override
    {
        add("update " + std::to_string(now.id) + " " + old.name + "->" + now.name + " online=" +
            std::to_string(old.online) + "->" + std::to_string(now.online) + " reset=" + std::to_string(reset));
        updated.push_back(now);
        if (on_event) on_event();
    }
    void OnNetGroupDeleteEvent(const VpnNetGroup& g) override { add("group delete " + std::to_string(g.id)); }
    void OnNetGroupInsertEvent(const VpnNetGroup& g) override
    {
        add("group insert " + std::to_string(g.id) + " " + g.name);
    }
    void OnNetGroupUpdateEvent(const VpnNetGroup& g, unsigned old_pid, bool pid_changed) override
    {
        // The cast prints a parent id of 4294967295 as -1.
        add("group update " + std::to_string(g.id) + " " + g.name + " old_pid=" + std::to_string(static_cast<int>(old_pid)) +
            " changed=" + std::to_string(pid_changed));
    }

    // Swaps the lines out, so each call returns just what was recorded since the previous one.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> g(mu_);
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }

    std::vector<MyVPNGrpMbr> deleted;
    std::vector<MyVPNGrpMbr> updated;
    std::function<void()> on_event;

private:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> g(mu_);
        lines_.push_back(line);
    }
    std::mutex mu_;
    std::vector<std::string> lines_;
};

// The three steps the relay handler takes for one member message.
inline bool ApplyMemberXml(VpnMemberMgr& mgr, const std::string& text, int* member_reset = nullptr,
                           int* group_reset = nullptr, unsigned probe_count = 10)
{
    // Text that fails here leaves both out parameters unwritten.
    if (!mgr.ParseXML(text.c_str())) return false;
    int greset = 0;
    mgr.ParseNetGroupXml(greset);
    if (group_reset) *group_reset = greset;
    int reset = 0;
    // Works on the document loaded above. `member_reset` is written even when this step fails, and
    // the document is then not reset.
    bool ok = mgr.ParseXML(reset, probe_count);
    if (member_reset) *member_reset = reset;
    if (ok) mgr.ResetXmlDoc();
    return ok;
}
