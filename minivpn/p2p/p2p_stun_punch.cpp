// Punching toward a member and the port prediction behind symmetric NATs:
// the timers of each member's punch, punches heard on the shared services
// and on probe sockets, and the prediction services that probe sockets hand
// their ports to.
#include <sys/socket.h>

#include <cstring>

#include "base/clock.h"
#include "base/logger/flogger.h"
#include "minivpn/p2p/p2p_stun.h"
#include "minivpn/p2p/stun_punch.h"
#include "netbase/ipaddress.h"

namespace {

// The order carries meaning: schedule and store_timer take every slot from kV6Public upward as
// IPv6 and pick the generation counter by that test. A new slot has to stand on its own family's
// side of that border.
enum timer_slot { kV4Public = 0, kV4Private = 1, kV6Public = 2, kV6Private = 3 };

// The result refers into the record itself, so store_timer can assign through it; it is good only
// while mu_ keeps the record in place. Values outside the first three cases land on the private
// IPv6 timer.
std::shared_ptr<p2p::invoke_timer>& slot_of(p2p_stun_timer_info& rec, int slot)
{
    switch (slot) {
        case kV4Public: return rec.v4_public_timer;
        case kV4Private: return rec.v4_private_timer;
        case kV6Public: return rec.v6_public_timer;
        default: return rec.v6_private_timer;
    }
}

// The prediction-map index of the probe socket a step opens (steps count
// from 1; 0 and 1 are the shared IPv4 and IPv6 services).
int probe_index(uint32_t ports_index)
{
    // Step 1 gives index 2 and step 63 gives 64, so no probe entry falls on 0 or 1, which
    // release_prediction leaves open.
    return static_cast<int>(ports_index) + 1;
}

const char* msg_ptr(const std::vector<uint8_t>& m)
{
    return reinterpret_cast<const char*>(m.data());
}

}  // namespace

// --- settings and state ------------------------------------------------------

void p2p_stun::set_local_nat_type(uint32_t type)
{
    std::lock_guard<std::mutex> g(mu_);
    // on_stun reads this afresh at each step, so a change made while a punch is running can turn
    // the next step into another kind.
    local_nat_type_ = type;
}

void p2p_stun::set_peer_nat_type(uint32_t member_id, uint32_t type)
{
    std::lock_guard<std::mutex> g(mu_);
    // Storing type 0 differs from storing nothing: choose_step is told separately whether the
    // member has an entry here.
    peer_nat_types_[member_id] = type;
}

void p2p_stun::set_collide_enabled(bool on)
{
    std::lock_guard<std::mutex> g(mu_);
    collide_enabled_ = on;
}

void p2p_stun::set_service_socket_factory(std::function<std::shared_ptr<talk_base::SocketServer>()> factory)
{
    std::lock_guard<std::mutex> g(mu_);
    // make_prediction_service copies the factory each time it builds a service, so a new one
    // affects only services built later. While none is set, those services get a null socket
    // server.
    service_socket_factory_ = std::move(factory);
}

bool p2p_stun::member_record(uint32_t member_id, p2p_stun_timer_info& out)
{
    std::lock_guard<std::mutex> g(mu_);
    auto it = records_.find(member_id);
    if (it == records_.end()) return false;
    // Addresses and counters are a snapshot from here on, but the copied timer pointers still
    // share the live timers. When the member has no record, `out` is left as it was.
    out = it->second;
    return true;
}

uint32_t p2p_stun::probe_count()
{
    std::lock_guard<std::mutex> g(mu_);
    return probe_count_;
}

int64_t p2p_stun::collide_time()
{
    std::lock_guard<std::mutex> g(mu_);
    return collide_time_;
}

size_t p2p_stun::prediction_entries(uint32_t member_id)
{
    std::lock_guard<std::mutex> g(mu_);
    auto it = prediction_.find(member_id);
    // Counts probe sockets and the services that replaced them alike. The lookup uses find,
    // because operator[] would add an empty entry for each member asked about.
    return it == prediction_.end() ? 0 : it->second.size();
}

std::vector<uint16_t> p2p_stun::port_list()
{
    std::lock_guard<std::mutex> g(mu_);
    return ports_;
}

uint32_t p2p_stun::shuffle_count()
{
    std::lock_guard<std::mutex> g(mu_);
    return shuffle_count_;
}

// The caller holds mu_. The one port list is reordered in place and serves the steps of all
// members, for target ports in spray_step and for local ports in probe_step.
void p2p_stun::shuffle_locked()
{
    ++shuffle_count_;
    punch::shuffle(ports_, ports_.size(), rng_);
}

// An entry in either table of the family is enough. mu_ is not locked here because
// connect_to_puncher calls this with mu_ held, and locking a std::mutex twice on one thread would
// hang.
bool p2p_stun::has_path(uint32_t member_id, bool v6)
{
    return v6 ? (client6_.has(member_id) || server6_.has(member_id))
              : (client4_.has(member_id) || server4_.has(member_id));
}

// --- timers ------------------------------------------------------------------

std::shared_ptr<p2p::invoke_timer> p2p_stun::arm(uint32_t member_id, bool v6, int delay_ms, std::function<void()> fn)
{
    // Gives null when the member has no record. Otherwise the timer remembers the family's
    // generation as it stands now, and its callback does nothing if that number has changed by the
    // time it fires.
    uint32_t generation = 0;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = records_.find(member_id);
        if (it == records_.end()) return nullptr;
        generation = v6 ? it->second.v6_generation : it->second.v4_generation;
    }
    // A weak reference, because the timer may outlive this object: `this` is touched only after
    // the token has been locked and found alive.
    std::weak_ptr<alive_token> weak = alive_;
    return loop_->run_after(delay_ms, [this, weak, member_id, v6, generation, fn = std::move(fn)] {
        std::shared_ptr<alive_token> token = weak.lock();
        if (!token) return;
        // Held for the whole of fn, so whoever clears `alive` under this mutex waits for a running
        // step to finish. In turn, fn must not lock the token again.
        std::lock_guard<std::mutex> alive(token->mu);
        if (!token->alive) return;
        {
            // Released before fn runs, since the steps lock mu_ themselves.
            std::lock_guard<std::mutex> g(mu_);
            auto it = records_.find(member_id);
            // A pending step of a record that went away reports it itself.
            if (it != records_.end() && (v6 ? it->second.v6_generation : it->second.v4_generation) != generation)
                return;
        }
        fn();
    });
}

namespace {

// Stores `t` in the member's slot unless that family's timers stopped since
// it was armed; false when it did not (the caller cancels it).
bool store_timer(std::map<uint32_t, p2p_stun_timer_info>& records, uint32_t member_id, int slot,
                 uint32_t generation, const std::shared_ptr<p2p::invoke_timer>& t)
{
    // Runs with mu_ held by schedule, so the generation test and the assignment cannot be split by
    // a restart.
    auto it = records.find(member_id);
    if (it == records.end()) return false;
    const bool v6 = slot >= kV6Public;
    if ((v6 ? it->second.v6_generation : it->second.v4_generation) != generation) return false;
    slot_of(it->second, slot) = t;
    return true;
}

}  // namespace

// `generation` is the value the caller read together with the data of its step. arm reads the
// counter again, and a restart may fall between the two. If the caller saw 4 and the record now
// has 5, the timer carries 5 and would pass its own check, but store_timer compares 4 with 5 and
// refuses it, so the outdated step is cancelled instead of running beside the new punch.
void p2p_stun::schedule(uint32_t member_id, int slot, uint32_t generation, int delay_ms, std::function<void()> fn)
{
    auto t = arm(member_id, slot >= kV6Public, delay_ms, std::move(fn));
    bool stored = false;
    {
        std::lock_guard<std::mutex> g(mu_);
        // arm returns null when the record is gone, so `t` is tested before it is stored.
        stored = t && store_timer(records_, member_id, slot, generation, t);
    }
    if (!stored && t) t->cancel();
}

// --- starting a punch --------------------------------------------------------

p2p_errcode p2p_stun::stun(const std::string& public_ip, uint16_t public_port, const std::string& public_ip6,
                           uint16_t public_port6, const std::string& private_ip, const std::string& private_ip6,
                           uint16_t private_port, const p2p_key& peer_key, uint32_t member_id, int delay_ms)
{
    // An IPv4 path always refuses a new punch. An IPv6 path refuses it only while IPv4 is not
    // preferred; otherwise the punch goes on to try for IPv4.
    if (has_path(member_id, false)) {
        LOG_ERROR("[p2p_stun] has p2p connection when stun member id(%u)", member_id);
        return P2P_ERR_REPEAT;
    }
    if (has_path(member_id, true) && !ipv4_first()) {
        LOG_ERROR("[p2p_stun] has p2p-ipv6 connection when stun member id(%u)", member_id);
        return P2P_ERR_REPEAT;
    }
    if (peer_key == p2p_key{}) LOG_WARN("[p2p_stun] key is empty when stun member id(%u)", member_id);

    std::vector<std::shared_ptr<p2p::invoke_timer>> stopped;
    std::vector<uint8_t> message;
    std::string own_public;
    int8_t public_ttl = 0;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto found = records_.find(member_id);
        if (found != records_.end()) {
            // A call with delay 0 may restart a punch that is under way, while a delayed one is
            // refused, so it cannot push back a punch already running.
            if (delay_ms != 0 && found->second.busy()) {
                LOG_ERROR("[p2p_stun] stuning when stun member id(%u)", member_id);
                return P2P_ERR_REPEAT;
            }
        }
        // The member itself is left out, so restarting it does not count against the limit. The
        // same number then sets its share of the prediction budget.
        int busy = 0;
        for (const auto& [id, rec] : records_)
            if (id != member_id && rec.busy()) ++busy;
        // This one would be one more than the members punched at once.
        if (busy >= kMaxBusyMembers) {
            LOG_WARN("[p2p_stun] stun busy, when stun member id(%u)", member_id);
            return P2P_ERR_REPEAT;
        }
        // Reached only after the refusals above, so a refused first call creates no record, and
        // punch_allowed keeps turning that member's punches away.
        p2p_stun_timer_info& rec = records_[member_id];
        rec.v4_mark = rec.v6_mark = 0;
        rec.ports_index = 0;
        // The old timers are collected in `stopped` and cancelled further down, once mu_ has been
        // released.
        take_timers_locked(rec, true, true, stopped);
        // Beyond 6 members under way the shift would leave nothing anyway.
        rec.prediction_budget = busy < 7 ? static_cast<uint32_t>(prediction_budget_) >> busy : 0;
        // These addresses serve twice: the steps send to them, and punch_allowed accepts punches
        // only from one of the four IPs.
        rec.public_ip = public_ip;
        rec.public_port = public_port;
        rec.public_ip6 = public_ip6;
        rec.public_port6 = public_port6;
        rec.private_ip = private_ip;
        rec.private_ip6 = private_ip6;
        rec.private_port = private_port;
        rec.peer_key = peer_key;
        // Starts the period in which punch_allowed accepts punches from this member; each new stun
        // call starts it again.
        rec.requested_at_ms = ClockTickMs();
        punch::receiver_addresses to;
        to.private_ip = private_ip;
        to.public_ip = public_ip;
        to.private_port = private_port;
        to.public_port = public_port;
        to.private_ip6 = private_ip6;
        to.public_ip6 = public_ip6;
        to.public_port6 = public_port6;
        // Carries this side's key and member id. The receiver reads the id as the sender and
        // compares the key with the one it holds for that peer. The message is built once and
        // every step of this punch sends the same bytes.
        rec.message = punch::build_message(own_key_, member_id_.load(), to);
        message = rec.message;
        own_public = public_ip_;
        public_ttl = public_ttl_;
    }
    for (auto& t : stopped) t->cancel();

    LOG_INFO("[p2p_stun] stun member(%u) public ip(%s) port(%u), public ipv6(%s) port(%u), public_ttl(%d) "
             "delay_time(%d)",
             member_id, public_ip.c_str(), static_cast<unsigned>(public_port), public_ip6.c_str(),
             static_cast<unsigned>(public_port6), static_cast<int>(public_ttl), delay_ms);
    // Lets handle_punch find member and key by address when a punch arrives with sender id 0.
    if (!public_ip.empty()) stun_table_.add(combind_ip_port(P2P_FAMILY_V4, public_ip, public_port), member_id, peer_key, true);

    int delay = delay_ms;
    // Only a delayed punch is preceded by the short one; with delay 0 the full punch goes out at
    // once and there is nothing to prepare. A public_ttl of 3 gives a TTL of 5 here.
    if (delay != 0 && public_ttl > 0 && !public_ip.empty()) {
        // Far enough to open this side's own NAT, too short to reach the
        // member's, whose NAT would otherwise take the early punch for an
        // intruder and may block the address.
        const int ttl = public_ttl + 2;
        if (udp4_->send_with_ttl(public_ip, public_port, msg_ptr(message), static_cast<uint32_t>(message.size()),
                                 ttl) != P2P_OK)
            LOG_WARN("[p2p_stun] low ttl punch to %s:%u failed", public_ip.c_str(), static_cast<unsigned>(public_port));
        else
            LOG_DEBUG("[p2p_stun] low ttl(%d) punch to %s:%u", ttl, public_ip.c_str(),
                      static_cast<unsigned>(public_port));
        // The real punch now waits twice as long, for instance 1000 ms instead of 500, and the
        // public IPv6 punch below uses the doubled delay too. This happens even if the short punch
        // failed to send.
        delay *= 2;
    }

    // Stays in force when no address below is usable, so a call without any target reports an
    // error rather than success.
    p2p_errcode result = P2P_ERR_INSIDE;
    if (!public_ip.empty()) {
        result = on_stun_public(member_id, delay);
        // A failed public IPv4 punch ends the call here, before IPv6 and the private addresses are
        // tried. With a delay, success only means that the first step has been scheduled.
        if (result != P2P_OK) return result;
    }
    std::shared_ptr<udp_service> six = udp6();
    if (six && !public_ip6.empty() && !has_path(member_id, true)) {
        stun_table_.add(combind_ip_port(P2P_FAMILY_V6, public_ip6, public_port6), member_id, peer_key, true);
        result = on_stun_public_v6(member_id, delay);
        if (result != P2P_OK) return result;
    }
    // An equal public IP suggests that both sides sit behind the same NAT, where the private
    // address may be reached directly. The last test drops a private address that is the same as
    // the public one, which has been punched already.
    if (punch::same_ip(own_public, public_ip) && !private_ip.empty() && !punch::same_ip(private_ip, public_ip)) {
        LOG_INFO("[p2p_stun] stun member(%u) private ip(%s) port(%u)", member_id, private_ip.c_str(),
                 static_cast<unsigned>(private_port));
        stun_table_.add(combind_ip_port(P2P_FAMILY_V4, private_ip, private_port), member_id, peer_key, true);
        // Private punches start at once, whatever delay the caller gave.
        result = on_stun_private(member_id);
        if (result != P2P_OK) return result;
    }
    // Unlike private IPv4, this does not ask for equal public addresses; an IPv6 service and no
    // IPv6 path so far are enough.
    if (six && !private_ip6.empty() && !has_path(member_id, true)) {
        LOG_INFO("[p2p_stun] stun member(%u) private ipv6(%s) port(%u)", member_id, private_ip6.c_str(),
                 static_cast<unsigned>(private_port));
        stun_table_.add(combind_ip_port(P2P_FAMILY_V6, private_ip6, private_port), member_id, peer_key, true);
        result = on_stun_private_v6(member_id);
    }
    return result;
}

// --- the public punches ------------------------------------------------------

// The public punches of one family, started after `delay_ms`; a member that
// left or started over meanwhile is not punched.
p2p_errcode p2p_stun::start_public_later(uint32_t member_id, bool v6, int delay_ms)
{
    uint32_t generation = 0;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = records_.find(member_id);
        if (it == records_.end()) return P2P_ERR_NOT_EXIST;
        // Read now and checked again when the timer fires, which is how a restart during the wait
        // drops this start.
        generation = v6 ? it->second.v6_generation : it->second.v4_generation;
    }
    // The callback passes delay 0, so the second entry sends instead of waiting once more.
    schedule(member_id, v6 ? kV6Public : kV4Public, generation, delay_ms, [this, member_id, v6] {
        if (v6) on_stun_public_v6(member_id, 0);
        else on_stun_public(member_id, 0);
    });
    return P2P_OK;
}

// One turn of the public IPv4 punch. A delay only books a later turn. With delay 0, on_stun sends
// and books the next turn itself, so a success needs no more work here. Any other result ends the
// punch, including the ordinary end after the last send, which on_stun reports as P2P_ERR_INSIDE.
p2p_errcode p2p_stun::on_stun_public(uint32_t member_id, int delay_ms)
{
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!records_.count(member_id)) return P2P_ERR_NOT_EXIST;
    }
    if (delay_ms != 0) return start_public_later(member_id, false, delay_ms);
    const p2p_errcode r = on_stun(member_id);
    if (r == P2P_OK) return r;
    bool marked = false;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = records_.find(member_id);
        if (it != records_.end()) {
            it->second.v4_public_sends = 0;
            it->second.v4_public_timer.reset();
            // A set mark is what on_stun reports as already connected. The prediction services are
            // then kept, as one of them may carry that connection.
            marked = it->second.v4_mark != 0;
        }
    }
    // Empty ip and port 0 name no session, so release_prediction closes the member's probe sockets
    // and services without disconnecting a particular peer first. A missing record skips this.
    if (!marked && r != P2P_ERR_NOT_EXIST) close_stun_mgr(member_id, std::string(), 0);
    return r;
}

// Works like on_stun_public but releases nothing at the end: prediction opens IPv4 sockets only,
// so a finished IPv6 punch must not close them.
p2p_errcode p2p_stun::on_stun_public_v6(uint32_t member_id, int delay_ms)
{
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!records_.count(member_id)) return P2P_ERR_NOT_EXIST;
    }
    if (delay_ms != 0) return start_public_later(member_id, true, delay_ms);
    const p2p_errcode r = on_stun_v6(member_id);
    if (r == P2P_OK) return r;
    std::lock_guard<std::mutex> g(mu_);
    auto it = records_.find(member_id);
    if (it != records_.end()) {
        it->second.v6_public_sends = 0;
        it->second.v6_public_timer.reset();
    }
    return r;
}

namespace {

// Values copied out of the record under mu_, so that a step can send and open sockets without
// holding the lock, even if the record changes or goes away meanwhile.
struct step_state {
    std::string ip;
    uint16_t port = 0;
    std::vector<uint8_t> message;
    p2p_key key{};
    uint32_t sends = 0;
    uint32_t ports_index = 0;
    uint32_t budget = 0;
    uint32_t generation = 0;
    uint32_t local_type = 0;
    uint32_t peer_type = 0;
    punch::step_kind kind = punch::step_kind::plain;
};

}  // namespace

// Picks the kind of step anew on each turn from the NAT types, then either sends a plain punch
// itself or hands over to spray_step or probe_step. All kinds come back through on_stun_public by
// timer, so the checks on the marks are repeated before each send.
p2p_errcode p2p_stun::on_stun(uint32_t member_id)
{
    step_state s;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = records_.find(member_id);
        if (it == records_.end()) return P2P_ERR_NOT_EXIST;
        p2p_stun_timer_info& rec = it->second;
        if (rec.v4_mark) {
            LOG_INFO("[p2p_stun] peer_mbr_id(%d) : stun end ==> already p2p ok!", static_cast<int>(member_id));
            return P2P_ERR_REPEAT;
        }
        // An IPv6 path stops the IPv4 punch only while IPv4 is not preferred; the same rule as in
        // stun.
        if (rec.v6_mark && !ipv4_first_.load()) {
            LOG_INFO("[p2p_stun] peer_mbr_id(%d) : stun end ==> already p2p-ipv6 ok!", static_cast<int>(member_id));
            return P2P_ERR_REPEAT;
        }
        // Counted before the send and for every kind of step; spray_step compares this same
        // counter with its budget.
        s.sends = ++rec.v4_public_sends;
        auto type = peer_nat_types_.find(member_id);
        s.local_type = local_nat_type_;
        s.peer_type = type == peer_nat_types_.end() ? 0 : type->second;
        // The third fact beside the two types is whether the peer's type is known at all, since an
        // unknown one is passed as 0.
        s.kind = punch::choose_step(collide_enabled_, type != peer_nat_types_.end(), local_nat_type_, s.peer_type);
        s.ip = rec.public_ip;
        s.port = rec.public_port;
        s.message = rec.message;
        s.generation = rec.v4_generation;
    }
    switch (s.kind) {
        case punch::step_kind::spray_registered: return spray_step(member_id, true);
        case punch::step_kind::spray: return spray_step(member_id, false);
        case punch::step_kind::probe_sockets: return probe_step(member_id);
        case punch::step_kind::plain: break;
    }
    const p2p_errcode r = udp4_->send(s.ip, s.port, msg_ptr(s.message), static_cast<uint32_t>(s.message.size()));
    if (r != P2P_OK) return r;
    // Checked after sending, so exactly kPlainSends punches go out when the count starts from
    // zero. The last one returns P2P_ERR_INSIDE, which makes on_stun_public reset the counter.
    if (s.sends >= static_cast<uint32_t>(kPlainSends)) {
        LOG_INFO("[p2p_stun] peer_mbr_id(%d) : stun end ==> local nat type(%s), peer nat type(%s)",
                 static_cast<int>(member_id), punch::nat_type_name(s.local_type), punch::nat_type_name(s.peer_type));
        return P2P_ERR_INSIDE;
    }
    schedule(member_id, kV4Public, s.generation, kPlainIntervalMs, [this, member_id] { on_stun_public(member_id, 0); });
    return P2P_OK;
}

// Sends one punch to the public IPv6 address and books the next. There is no prediction for this
// family. Note that a set v4_mark ends it whatever the preference is.
p2p_errcode p2p_stun::on_stun_v6(uint32_t member_id)
{
    std::string ip;
    uint16_t port = 0;
    std::vector<uint8_t> message;
    uint32_t generation = 0;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = records_.find(member_id);
        if (it == records_.end()) return P2P_ERR_NOT_EXIST;
        const p2p_stun_timer_info& rec = it->second;
        if (rec.v4_mark) {
            LOG_INFO("[p2p_stun] peer_mbr_id(%d) : stun end ==> already p2p ok!", static_cast<int>(member_id));
            return P2P_ERR_REPEAT;
        }
        if (rec.v6_mark && !ipv4_first_.load()) {
            LOG_INFO("[p2p_stun] peer_mbr_id(%d) : stun end ==> already p2p-ipv6 ok!", static_cast<int>(member_id));
            return P2P_ERR_REPEAT;
        }
        ip = rec.public_ip6;
        port = rec.public_port6;
        message = rec.message;
        generation = rec.v6_generation;
    }
    // The service is fetched on every turn, so a punch stops with P2P_ERR_NOT_EXIST if the IPv6
    // service goes away between two sends.
    std::shared_ptr<udp_service> six = udp6();
    if (!six) return P2P_ERR_NOT_EXIST;
    const p2p_errcode r = six->send(ip, port, msg_ptr(message), static_cast<uint32_t>(message.size()));
    if (r != P2P_OK) return r;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = records_.find(member_id);
        if (it == records_.end()) return P2P_ERR_NOT_EXIST;
        // Counted after the send: sends one to four book another turn, and the fifth makes the
        // counter 5, which is above 4 and ends the punch. Five datagrams leave in all.
        if (++it->second.v6_public_sends > 4) {
            LOG_INFO("[p2p_stun] peer_mbr_id(%d) : stun end ==> ipv6", static_cast<int>(member_id));
            return P2P_ERR_INSIDE;
        }
    }
    schedule(member_id, kV6Public, generation, kPlainIntervalMs, [this, member_id] { on_stun_public_v6(member_id, 0); });
    return P2P_OK;
}

// --- the private punches -----------------------------------------------------

p2p_errcode p2p_stun::on_stun_private(uint32_t member_id)
{
    std::string ip;
    uint16_t port = 0;
    std::vector<uint8_t> message;
    uint32_t generation = 0, count = 0;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = records_.find(member_id);
        if (it == records_.end()) return P2P_ERR_NOT_EXIST;
        // Counted before the send but tested after it, so five punches go out: the fifth has count
        // 5 and books no further timer.
        count = ++it->second.v4_private_sends;
        ip = it->second.private_ip;
        port = it->second.private_port;
        message = it->second.message;
        generation = it->second.v4_generation;
    }
    const p2p_errcode r = udp4_->send(ip, port, msg_ptr(message), static_cast<uint32_t>(message.size()));
    // Ending after the fifth send is a normal finish here and returns P2P_OK, unlike the public
    // punches, which report their end as an error.
    if (r != P2P_OK || count > 4) {
        std::lock_guard<std::mutex> g(mu_);
        auto it = records_.find(member_id);
        // The lock was open during the send. If the punch was restarted meanwhile, the counter and
        // timer belong to the new run and are left alone.
        if (it != records_.end() && it->second.v4_generation == generation) {
            it->second.v4_private_sends = 0;
            it->second.v4_private_timer.reset();
        }
        return r;
    }
    schedule(member_id, kV4Private, generation, kPlainIntervalMs, [this, member_id] { on_stun_private(member_id); });
    return P2P_OK;
}

p2p_errcode p2p_stun::on_stun_private_v6(uint32_t member_id)
{
    std::string ip;
    uint16_t port = 0;
    std::vector<uint8_t> message;
    uint32_t generation = 0, count = 0;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = records_.find(member_id);
        if (it == records_.end()) return P2P_ERR_NOT_EXIST;
        count = ++it->second.v6_private_sends;
        ip = it->second.private_ip6;
        port = it->second.private_port;
        message = it->second.message;
        generation = it->second.v6_generation;
    }
    std::shared_ptr<udp_service> six = udp6();
    // Without an IPv6 service the step takes the same path as a failed send, which clears the
    // counter and the timer.
    const p2p_errcode r =
        six ? six->send(ip, port, msg_ptr(message), static_cast<uint32_t>(message.size())) : P2P_ERR_NOT_EXIST;
    if (r != P2P_OK || count > 4) {
        std::lock_guard<std::mutex> g(mu_);
        auto it = records_.find(member_id);
        if (it != records_.end() && it->second.v6_generation == generation) {
            it->second.v6_private_sends = 0;
            it->second.v6_private_timer.reset();
        }
        return r;
    }
    schedule(member_id, kV6Private, generation, kPlainIntervalMs, [this, member_id] { on_stun_private_v6(member_id); });
    return P2P_OK;
}

// --- prediction --------------------------------------------------------------

p2p_errcode p2p_stun::spray_step(uint32_t member_id, bool registered)
{
    step_state s;
    uint16_t target = 0;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = records_.find(member_id);
        if (it == records_.end()) return P2P_ERR_NOT_EXIST;
        p2p_stun_timer_info& rec = it->second;
        // The span is at least 1, so the remainder below never divides by zero.
        const uint32_t span = prediction_budget_ > 0 ? static_cast<uint32_t>(prediction_budget_) : 1;
        const uint32_t i = rec.ports_index % span;
        // A fresh order at the start of each span. With a budget of 256, step 0 shuffles and aims
        // at ports_[0], step 1 at ports_[1] and step 255 at ports_[255]; a shorter list wraps
        // round through the second remainder.
        if (i == 0) shuffle_locked();
        if (ports_.empty()) return P2P_ERR_INSIDE;
        target = ports_[i % ports_.size()];
        s.ip = rec.public_ip;
        s.message = rec.message;
        s.key = rec.peer_key;
        s.sends = rec.v4_public_sends;
        s.generation = rec.v4_generation;
        s.local_type = local_nat_type_;
        auto type = peer_nat_types_.find(member_id);
        s.peer_type = type == peer_nat_types_.end() ? 0 : type->second;
    }
    // Sent from the shared IPv4 socket: this side's port stays the same and the guess is about
    // which port the member's NAT has opened.
    const p2p_errcode r = udp4_->send(s.ip, target, msg_ptr(s.message), static_cast<uint32_t>(s.message.size()));
    if (r != P2P_OK) return r;
    // With the guessed port registered, a punch without a sender id that comes back from exactly
    // this address can be matched to the member in handle_punch.
    if (registered) stun_table_.add(combind_ip_port(P2P_FAMILY_V4, s.ip, target), member_id, s.key, true);
    // Tested after the send, so the punch that uses up the budget still goes out before the step
    // reports the end.
    if (s.sends >= static_cast<uint32_t>(prediction_budget_)) {
        LOG_INFO("[p2p_stun] peer_mbr_id(%d) : stun end ==> local nat type(%s), peer nat type(%s)",
                 static_cast<int>(member_id), punch::nat_type_name(s.local_type), punch::nat_type_name(s.peer_type));
        return P2P_ERR_INSIDE;
    }
    {
        std::lock_guard<std::mutex> g(mu_);
        // Looked up again because mu_ was released for the send and the record may have been
        // removed since.
        auto it = records_.find(member_id);
        if (it == records_.end()) return P2P_ERR_NOT_EXIST;
        ++it->second.ports_index;
    }
    schedule(member_id, kV4Public, s.generation, kPredictionIntervalMs, [this, member_id] { on_stun_public(member_id, 0); });
    return P2P_OK;
}

// Sends to the member's known public address from a new local port on each step, so that this
// side's NAT opens another mapping each time. Step 0 uses the shared service and each later step
// opens one probe socket. With a budget of 64 that makes one shared send and up to 63 probe
// sockets, all left open to listen.
p2p_errcode p2p_stun::probe_step(uint32_t member_id)
{
    step_state s;
    uint16_t local_port = 0;
    std::string bind_address;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = records_.find(member_id);
        if (it == records_.end()) return P2P_ERR_NOT_EXIST;
        p2p_stun_timer_info& rec = it->second;
        s.local_type = local_nat_type_;
        auto type = peer_nat_types_.find(member_id);
        s.peer_type = type == peer_nat_types_.end() ? 0 : type->second;
        const uint32_t n = rec.prediction_budget;
        // stun has already halved this share once for each other busy member, so it can reach 0.
        // Leaving here also keeps the remainder below from dividing by zero.
        if (n == 0) {
            LOG_INFO("[p2p_stun] peer_mbr_id(%d) : stun end ==> local nat type(%s), peer nat type(%s), num of ports=0",
                     static_cast<int>(member_id), punch::nat_type_name(s.local_type),
                     punch::nat_type_name(s.peer_type));
            return P2P_ERR_INSIDE;
        }
        if (rec.ports_index % n == 0) shuffle_locked();
        LOG_DEBUG("[p2p_stun] peer_mbr_id(%d) num_of_ports(%d) ports_index(%d)", static_cast<int>(member_id),
                  static_cast<int>(n), static_cast<int>(rec.ports_index));
        // The end is noticed one turn after the last probe was opened. That gives this probe a
        // full interval to hear something before on_stun_public has the sockets released.
        if (rec.ports_index >= n) {
            LOG_INFO("[p2p_stun] peer_mbr_id(%d) : stun end ==> local nat type(%s), peer nat type(%s)",
                     static_cast<int>(member_id), punch::nat_type_name(s.local_type),
                     punch::nat_type_name(s.peer_type));
            return P2P_ERR_INSIDE;
        }
        s.ports_index = rec.ports_index;
        s.ip = rec.public_ip;
        s.port = rec.public_port;
        s.message = rec.message;
        s.generation = rec.v4_generation;
        // probe_count_ runs over all members. Step 0 is exempt because it opens no socket.
        if (s.ports_index != 0 && probe_limit_on_ && probe_count_ >= kProbeLimit) {
            const int64_t now = ClockUnixSeconds();
            // Zero means that no cool-down is running. The first step to meet the limit notes the
            // time and ends its punch. Later ones end too until kProbeCoolDownSeconds have passed
            // since then; the step after that clears both values and goes on to open its socket.
            if (collide_time_ != 0) {
                LOG_INFO("[p2p_stun] peer_mbr_id(%d) : stun end ==> local nat type(%s), peer nat type(%s), p2p times "
                         "more than 512, collide time %d!",
                         static_cast<int>(member_id), punch::nat_type_name(s.local_type),
                         punch::nat_type_name(s.peer_type), static_cast<int>(collide_time_));
                if (now - collide_time_ < kProbeCoolDownSeconds) return P2P_ERR_INSIDE;
                collide_time_ = 0;
                probe_count_ = 0;
            } else {
                LOG_INFO("[p2p_stun] peer_mbr_id(%d) : stun end ==> local nat type(%s), peer nat type(%s), p2p times "
                         "more than 512, current time %d!",
                         static_cast<int>(member_id), punch::nat_type_name(s.local_type),
                         punch::nat_type_name(s.peer_type), static_cast<int>(now));
                collide_time_ = now;
                return P2P_ERR_INSIDE;
            }
        }
        // Copied while mu_ is held, as a shuffle for another member may reorder the list. Step 1
        // of 64 takes ports_[1], and a list shorter than the budget wraps round. An empty list
        // leaves the port at 0.
        if (!ports_.empty()) local_port = ports_[(s.ports_index % n) % ports_.size()];
        bind_address = bind_address_;
    }
    if (s.ports_index == 0) {
        const p2p_errcode r = udp4_->send(s.ip, s.port, msg_ptr(s.message), static_cast<uint32_t>(s.message.size()));
        if (r != P2P_OK) return r;
    } else {
        talk_base::SocketServer* ss = loop_->core() ? loop_->core()->socketserver() : nullptr;
        // Indices 0 and 1 name the shared services: the probe socket of
        // step k is entered under k + 1.
        const int index = probe_index(s.ports_index);
        auto probe = std::make_shared<udp_stun_socket>(ss ? ss->CreateAsyncSocket(AF_INET, SOCK_DGRAM) : nullptr,
                                                       member_id, index);
        std::weak_ptr<alive_token> weak = alive_;
        // The socket calls these inside its own read signal: the work goes
        // to the loop, where the socket may then be let go.
        auto post = [this, weak](bool connect) {
            return [this, weak, connect](const std::string& ip, uint16_t port, uint16_t lport, const char* data,
                                         uint32_t length, uint32_t mbr, int index) {
                // The bytes are copied because the loop task runs after the read signal has
                // returned, when the socket's buffer may hold something else.
                std::string bytes(data, length);
                loop_->queue_in_loop([this, weak, connect, ip, port, lport, bytes, mbr, index] {
                    std::shared_ptr<alive_token> token = weak.lock();
                    if (!token) return;
                    std::lock_guard<std::mutex> alive(token->mu);
                    if (!token->alive) return;
                    if (connect)
                        input_recv_connect(ip, port, lport, bytes.data(), static_cast<uint32_t>(bytes.size()), mbr,
                                           index);
                    else
                        input_recv_stranger2(ip, port, lport, bytes.data(), static_cast<uint32_t>(bytes.size()), mbr,
                                             index);
                });
            };
        };
        // The stranger handler comes first and the connect handler second. Both lead to
        // make_prediction_service, which takes the probe's port over.
        probe->set_handlers(post(false), post(true));
        // A failed open ends the whole prediction for this member, and the probes opened earlier
        // are released through on_stun_public. A failed send below is only logged, and the socket
        // stays open and counts as a step.
        if (!probe->Open(bind_address, std::string(), local_port)) {
            LOG_INFO("[p2p_stun] peer_mbr_id(%d) : stun end ==> local nat type(%s), peer nat type(%s), open socket "
                     "fail!",
                     static_cast<int>(member_id), punch::nat_type_name(s.local_type),
                     punch::nat_type_name(s.peer_type));
            return P2P_ERR_INSIDE;
        }
        if (probe->SendTo(s.message.data(), s.message.size(), s.ip, s.port) < 0)
            LOG_WARN("[p2p_stun] probe socket on port %u could not send to %s:%u", static_cast<unsigned>(local_port),
                     s.ip.c_str(), static_cast<unsigned>(s.port));
        // This lock lasts to the end of the else branch and must not reach further, because the
        // next block locks mu_ again.
        std::lock_guard<std::mutex> g(mu_);
        // The entry keeps the probe alive after this step returns, until a service takes its place
        // or release_prediction closes it.
        prediction_[member_id][index].probe_socket = probe;
        ++probe_count_;
    }
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = records_.find(member_id);
        if (it == records_.end()) return P2P_ERR_NOT_EXIST;
        ++it->second.ports_index;
    }
    schedule(member_id, kV4Public, s.generation, kPredictionIntervalMs, [this, member_id] { on_stun_public(member_id, 0); });
    return P2P_OK;
}

// --- punches heard -----------------------------------------------------------

bool p2p_stun::punch_allowed(uint32_t member_id, const std::string& ip, const p2p_key& message_key, p2p_key& key)
{
    std::lock_guard<std::mutex> g(mu_);
    auto it = records_.find(member_id);
    // Read with mu_ held, and stun writes the request time under the same lock, so no newer
    // request can slip in between and make the unsigned difference wrap to a huge number.
    const uint64_t now = ClockTickMs();
    if (it == records_.end() || it->second.requested_at_ms == 0 ||
        now - it->second.requested_at_ms > kRequestLifetimeMs) {
        LOG_WARN("[p2p_stun] stun message of member id(%u) from %s without a stun request, ignore it", member_id,
                 ip.c_str());
        return false;
    }
    const p2p_stun_timer_info& rec = it->second;
    // Only the IP is compared. The port may differ from the announced one, since a symmetric NAT
    // can give this flow a mapping of its own.
    if (!punch::same_ip(ip, rec.public_ip) && !punch::same_ip(ip, rec.private_ip) &&
        !punch::same_ip(ip, rec.public_ip6) && !punch::same_ip(ip, rec.private_ip6)) {
        LOG_WARN("[p2p_stun] stun message of member id(%u) from %s, not an address of that member, ignore it",
                 member_id, ip.c_str());
        return false;
    }
    if (message_key != rec.peer_key) {
        LOG_WARN("[p2p_stun] stun message of member id(%u) from %s carries another key, ignore it", member_id,
                 ip.c_str());
        return false;
    }
    // Filled in only on success and taken from the record, not from the message.
    key = rec.peer_key;
    return true;
}

void p2p_stun::connect_to_puncher(const std::shared_ptr<udp_service>& svc, const std::string& address_key,
                                  uint32_t member_id, const p2p_key& key)
{
    // The key first: the session may come up before the connect returns.
    stun_table_.add(address_key, member_id, key, true);
    if (svc->has_session(address_key)) {
        // The member's connect got here first, or this side's is under way.
        LOG_DEBUG("[p2p_stun] session with %s under way, member id(%u)", address_key.c_str(), member_id);
        return;
    }
    // From here the dial is entered, connected and checked in that order. mu_ has to be open
    // during the connect, because the callback that publishes the session id locks it.
    const int encrypt = is_encrypt_link(member_id);
    const bool v6 = svc->family() == P2P_FAMILY_V6;
    uint64_t token = 0;
    {
        std::lock_guard<std::mutex> g(mu_);
        // A login of the member may have come in since the punch was checked.
        if (has_path(member_id, v6)) return;
        // The dial is found again by number, not by a kept iterator, since it may be removed from
        // the map while the connect runs.
        token = ++next_dial_;
        dials_[token] = dial_entry{member_id, svc.get(), address_key, udp_service::kNoSession};
    }
    // The id is in the dial before the stack is asked, so a login crossing
    // this connect already finds it.
    const p2p_errcode r =
        svc->connect_publishing(address_key, encrypt, svc->family(), std::string(), [this, token](uint32_t sid) {
            // If the dial has gone by now the id is dropped, and the code after the connect then
            // sees kNoSession.
            std::lock_guard<std::mutex> g(mu_);
            auto it = dials_.find(token);
            if (it != dials_.end()) it->second.sid = sid;
        });
    uint32_t sid = udp_service::kNoSession;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = dials_.find(token);
        if (it != dials_.end()) {
            sid = it->second.sid;
            // A failed connect, or one that gave no id, must not leave its dial behind. A
            // successful dial stays in the map.
            if (r != P2P_OK || sid == udp_service::kNoSession) dials_.erase(it);
        }
    }
    if (r != P2P_OK || sid == udp_service::kNoSession) return;
    // Ties the session to the member. This is skipped when the dial was removed during the
    // connect.
    svc->set_session_user_data(sid, member_id);
}

void p2p_stun::handle_punch(const std::shared_ptr<udp_service>& svc, const std::string& ip, uint16_t port,
                            const char* data, uint32_t length, int)
{
    p2p_key message_key;
    uint32_t sender = 0;
    // Anything that does not parse as a punch is dropped without a log line here;
    // input_recv_stranger has already logged such data on its own route.
    if (!punch::parse_message(data, length, message_key, sender)) return;
    const std::string address_key = combind_ip_port(svc->family(), ip, port);
    // A punch that names its sender is checked against that member's record. One with id 0 can be
    // placed only by its source address, which must be in stun_table_.
    if (sender != 0) {
        // An IPv4 path makes punches of both families pointless, while an IPv6 path turns away
        // only IPv6 punches, so a member on IPv6 can still gain an IPv4 path.
        if (has_path(sender, false)) {
            LOG_WARN("[p2p_stun] has p2p connected member id = %u", sender);
            return;
        }
        if (svc->family() == P2P_FAMILY_V6 && has_path(sender, true)) {
            LOG_WARN("[p2p_stun] has p2p-ipv6 connected member id = %u", sender);
            return;
        }
        p2p_key key;
        if (!punch_allowed(sender, ip, message_key, key)) return;
        connect_to_puncher(svc, address_key, sender, key);
        return;
    }
    uint32_t member = 0;
    p2p_key key;
    if (stun_table_.find(address_key, member, key)) {
        connect_to_puncher(svc, address_key, member, key);
        return;
    }
    LOG_WARN("[p2p_stun] old version stun message from %s, ignore it", address_key.c_str());
}

void p2p_stun::input_recv_stranger(const std::string& ip, uint16_t port, const char* data, uint32_t length,
                                   uint32_t member_id, int index)
{
    p2p_key key;
    uint32_t sender = 0;
    // Parsed here only to tell foreign data from punches and log it; key and sender are not used,
    // as handle_punch reads them again.
    if (!punch::parse_message(data, length, key, sender)) {
        LOG_ERROR("[p2p_stun] receive unknown message from %s:%u, size %u", ip.c_str(), static_cast<unsigned>(port),
                  length);
        return;
    }
    LOG_INFO("[p2p_stun] receive stun message from %s:%u, size %u", ip.c_str(), static_cast<unsigned>(port), length);
    // Data from several services arrives here, and the pair of member id and index tells which of
    // them heard it, so that the answer leaves from the same port.
    std::shared_ptr<udp_service> svc = get_udp_svr(member_id, index);
    if (!svc) return;
    handle_punch(svc, ip, port, data, length, index);
}

// --- probe sockets and prediction services -----------------------------------

std::shared_ptr<udp_service> p2p_stun::make_prediction_service(uint32_t member_id, int index, uint16_t local_port)
{
    std::function<std::shared_ptr<talk_base::SocketServer>()> factory;
    uint32_t capacity = 0;
    std::string bind_address;
    {
        std::lock_guard<std::mutex> g(mu_);
        factory = service_socket_factory_;
        capacity = capacity_;
        bind_address = bind_address_;
    }
    (void)capacity;  // the shared session table already has its size
    // Called with mu_ released, so the factory may take its time or call back into this object.
    std::shared_ptr<talk_base::SocketServer> ss = factory ? factory() : nullptr;
    // The deleter keeps the socket server until the service is gone.
    std::shared_ptr<udp_service> svc(new udp_service(udp4_->sessions(), ss.get()),
                                     [ss](udp_service* p) { delete p; });
    // The listener passes its member id and index with each event, so a prediction service can use
    // the same input functions without a class of its own. A system error closes the member's p2p
    // state as a whole.
    udp_stun_listener::handlers h;
    h.on_connect = [this](uint32_t sid, bool as_client, uint32_t mbr, int i) { input_on_connect(sid, as_client, mbr, i); };
    h.on_disconnect = [this](uint32_t sid, uint32_t reason, uint32_t mbr, int i) {
        input_on_disconnect(sid, reason, mbr, i);
    };
    h.on_receive = [this](uint32_t sid, const char* d, uint32_t n, uint32_t mbr, int i) {
        input_on_receive(sid, d, n, mbr, i);
    };
    h.on_receive_straight = [this](uint32_t sid, const char* d, uint32_t n, uintptr_t user, uint32_t mbr, int i) {
        input_on_receive_straight(sid, d, n, user, mbr, i);
    };
    h.on_receive_stranger = [this](const std::string& ip, uint16_t port, const char* d, uint32_t n, uint32_t mbr,
                                   int i) { input_recv_stranger(ip, port, d, n, mbr, i); };
    h.on_sys_error = [this](int, uint32_t mbr, int) { close_mbr_p2p(mbr); };
    auto listener = std::make_shared<udp_stun_listener>(member_id, index, std::move(h));
    svc->set_listener(listener);
    {
        // The service takes over the probe's local port, the one this side's NAT mapping belongs
        // to. The map therefore gives up the probe before init binds that port. Listener and entry
        // are in place by then, so the first event finds both.
        std::lock_guard<std::mutex> g(mu_);
        udp_stun_info& e = prediction_[member_id][index];
        e.probe_socket.reset();
        e.service = svc;
        e.listener = listener;
    }
    if (!svc->init(bind_address, local_port, P2P_FAMILY_V4)) {
        LOG_ERROR("[p2p_stun] prediction service on local port %u did not start", static_cast<unsigned>(local_port));
        // The probe is already gone, so this index is lost for the member and its entry goes too.
        // Both callers stop on the null result, and the other entries carry on.
        std::lock_guard<std::mutex> g(mu_);
        auto m = prediction_.find(member_id);
        if (m != prediction_.end()) m->second.erase(index);
        return nullptr;
    }
    return svc;
}

void p2p_stun::input_recv_stranger2(const std::string& ip, uint16_t port, uint16_t local_port, const char* data,
                                    uint32_t length, uint32_t member_id, int index)
{
    LOG_INFO("[p2p_stun] receive(2) stun message from %s:%u, local port:%u, size %u", ip.c_str(),
             static_cast<unsigned>(port), static_cast<unsigned>(local_port), length);
    // The punch proved that this local port is reachable, so a full service moves onto it and
    // answers from there. handle_punch gets the new service directly and need not look it up by
    // index.
    std::shared_ptr<udp_service> svc = make_prediction_service(member_id, index, local_port);
    if (!svc) return;
    handle_punch(svc, ip, port, data, length, index);
}

void p2p_stun::input_recv_connect(const std::string& ip, uint16_t port, uint16_t local_port, const char* data,
                                  uint32_t length, uint32_t member_id, int index)
{
    LOG_INFO("[p2p_stun] receive(2) stun connect message from %s:%u, local port:%u, size %u", ip.c_str(),
             static_cast<unsigned>(port), static_cast<unsigned>(local_port), length);
    {
        // Only the member this socket was opened for may take its port.
        std::lock_guard<std::mutex> g(mu_);
        auto it = records_.find(member_id);
        // Only the IPv4 addresses are compared, as probe sockets are AF_INET. The port is left out
        // for the same reason as in punch_allowed.
        if (it == records_.end() ||
            (!punch::same_ip(ip, it->second.public_ip) && !punch::same_ip(ip, it->second.private_ip))) {
            LOG_WARN("[p2p_stun] connect message on a probe socket of member id(%u) from %s, ignore it", member_id,
                     ip.c_str());
            return;
        }
    }
    std::shared_ptr<udp_service> svc = make_prediction_service(member_id, index, local_port);
    if (!svc) return;
    talk_base::IPAddress a;
    UdpSocketPtr sock = svc->getUdpSock();
    if (!sock || !talk_base::IPFromString(ip, &a)) return;
    // The probe has already read the connect packet from its socket, so the new service would not
    // see it. Feeding the bytes in by hand lets the handshake go on without waiting for the member
    // to send again.
    sock->OnParsePacket(data, length, talk_base::SocketAddress(a, port));
}

// The release runs as a separate loop task. A timer step gets here while it holds the token's
// mutex, and the task locks that mutex again, so running it in place would block on itself.
void p2p_stun::close_stun_mgr(uint32_t member_id, const std::string& ip, uint16_t port)
{
    std::weak_ptr<alive_token> weak = alive_;
    loop_->queue_in_loop([this, weak, member_id, ip, port] {
        std::shared_ptr<alive_token> token = weak.lock();
        if (!token) return;
        std::lock_guard<std::mutex> alive(token->mu);
        if (!token->alive) return;
        release_prediction(member_id, ip, port);
    });
}

void p2p_stun::release_prediction(uint32_t member_id, const std::string& ip, uint16_t port)
{
    std::map<int, udp_stun_info> entries;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto m = prediction_.find(member_id);
        if (m == prediction_.end()) return;
        // The entries are moved out under mu_ and closed after it is released, because closing a
        // service or a session may call back into handlers that lock mu_. A second call finds no
        // entry and returns.
        entries.swap(m->second);
        prediction_.erase(m);
    }
    for (auto& [index, info] : entries) {
        // Indices 0 and 1 stand for the shared services, which other members use too and which
        // must stay open.
        if (index >= 2 && info.service) {
            // A given address only decides which session is disconnected and forgotten before its
            // service closes. All services and probes of the member are closed either way.
            if (!ip.empty() && port != 0) {
                const uint32_t sid = info.service->find_session_by_ipport(combind_ip_port(P2P_FAMILY_V4, ip, port));
                if (sid != udp_service::kNoSession) {
                    info.service->disconnect(sid);
                    forget_session(sid);
                }
            }
            info.service->close();
        }
        // Entries that never became a service still hold their probe socket; for the others this
        // pointer was cleared when the service took over.
        if (info.probe_socket) info.probe_socket->Close();
    }
}
