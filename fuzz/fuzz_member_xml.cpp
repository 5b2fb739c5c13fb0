// links: core_network
// Member messages from the relay server: the input is up to three documents
// separated by a zero byte, applied one after another over a table that
// already holds members, through the three parse steps the relay handler
// takes. After every step each index entry must lead into the id table, no
// zero MAC may be indexed or cached, and the online count must be right; a
// step that fails must leave the members as they were.
#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>

#include "base/logger/flogger.h"
#include "core/network/vpn_member_mgr.h"

namespace {

const char kStart[] =
    "<vpn><vgrps reset=\"1\"><vgrp id=\"0\" name=\"Default\"/></vgrps><members reset=\"1\">"
    "<member id=\"101\"><macaddr>00-16-3E-00-01-01</macaddr><ip>10.26.0.101</ip><status>1</status>"
    "<funcs>16</funcs></member>"
    "<member id=\"103\"><macaddr>00-16-3E-00-01-03</macaddr><ip>10.26.0.103</ip><lan_ip>192.168.10.1</lan_ip>"
    "<lan_mask>255.255.255.0</lan_mask><status>1</status></member>"
    "<member id=\"104\"><ip>10.26.0.104</ip><status>0</status></member></members></vpn>";

// Listens the way the network core does: it reads the tables back from every event.
class Listener : public IMemEventListener {
public:
    VpnMemberMgr* mgr = nullptr;
    void OnMemerDeleteEvent(const MyVPNGrpMbr& m, int) override { Look(m.id); }
    void OnMemerInsertEvent(const MyVPNGrpMbr& m, int) override { Look(m.id); }
    void OnMemerUpdateEvent(const MyVPNGrpMbr&, const MyVPNGrpMbr& m, int) override { Look(m.id); }
    void OnNetGroupDeleteEvent(const VpnNetGroup&) override {}
    void OnNetGroupInsertEvent(const VpnNetGroup&) override {}
    void OnNetGroupUpdateEvent(const VpnNetGroup&, unsigned, bool) override {}

private:
    void Look(uint32_t id)
    {
        mgr->GetMbrByID(id);
        _MACADDR mac;
        mgr->GetMacByIP(0, mac, false);
    }
};

void Check(VpnMemberMgr& mgr)
{
    if (!mgr.CheckIndexes()) std::abort();
    if (mgr.GetMbrByMac(_MACADDR())) std::abort();
}

std::string Snapshot(VpnMemberMgr& mgr)
{
    std::list<MyVPNGrpMbr> all;
    mgr.GetMbrs(all);
    std::string s;
    for (const auto& m : all) s += std::to_string(m.id) + m.name + m.ip + m.mac.to_string() + (m.online ? "1" : "0") + ";";
    return s;
}

void Apply(VpnMemberMgr& mgr, const std::string& text)
{
    const unsigned members_before = mgr.GetMemberCount();
    const std::string before = Snapshot(mgr);
    if (!mgr.ParseXML(text.c_str())) {
        Check(mgr);
        if (Snapshot(mgr) != before) std::abort();
        return;
    }
    int reset = 0;
    mgr.ParseNetGroupXml(reset);
    Check(mgr);
    if (mgr.GetNetGroupCount() == 0) {
        VpnNetGroup g;
        g.id = 0;
        mgr.InsertNetGroup(g);
    }
    if (!mgr.ParseXML(reset, 10)) {
        if (mgr.GetMemberCount() != members_before || Snapshot(mgr) != before) std::abort();
    }
    Check(mgr);
    mgr.ResetXmlDoc();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (flogger::GetInitance()->Flag(0), true);
    (void)quiet;
    Listener listener;
    VpnMemberMgr mgr(&listener);
    listener.mgr = &mgr;
    Apply(mgr, kStart);
    unsigned cached = 0;
    mgr.GetIDByMac(_MACADDR("00-16-3E-00-01-03"), cached);  // a cached member, for the documents to change
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t begin = 0;
    for (int doc = 0; doc < 3 && begin <= input.size(); ++doc) {
        size_t end = input.find('\0', begin);
        if (end == std::string::npos) end = input.size();
        Apply(mgr, input.substr(begin, end - begin));
        begin = end + 1;
    }
    return 0;
}
