/*
 * Turns each request for an ICMP test card or chooser into one journal line and returns null, so
 * the caller gets no view controller.
 */
#include "app/testkit/neighbours/network_neighbour_fakes.h"

#include "app/api/vpn_member.h"

namespace {

// A null member reads as "-", while a member with an empty name leaves its field empty.
std::string NameOf(const RuzIcmpCardFactory::MemberRef& m) { return m ? m->name : "-"; }

}  // namespace

UIViewController* RecordingIcmpCardFactory::presentIcmpTestCard(UIViewController*, const MemberRef& local,
                                                                const MemberRef& target)
{
    journal_->push_back("RuzIcmpCardFactory card " + NameOf(local) + "|" + NameOf(target) + "|" +
                        (target ? target->ip() : "-"));
    return nullptr;
}

// Writes the same line shape as the overload above, so the journal alone does not tell which of
// the two was called.
UIViewController* RecordingIcmpCardFactory::presentIcmpTestCard(UIViewController*, const MemberRef& local,
                                                                const std::optional<std::string>& targetName,
                                                                const std::optional<std::string>& targetIp)
{
    journal_->push_back("RuzIcmpCardFactory card " + NameOf(local) + "|" + targetName.value_or("-") + "|" +
                        targetIp.value_or("-"));
    return nullptr;
}

UIViewController* RecordingIcmpCardFactory::presentIcmpTestChooser(UIViewController*, const MemberRef& member1,
                                                                   const MemberRef& member2, ChooseBlock chosen)
{
    journal_->push_back("RuzIcmpCardFactory chooser " + NameOf(member1) + "|" + NameOf(member2));
    // Each chooser replaces the block of the one before, so a test that needs the earlier block
    // must take it first.
    lastChoose = std::move(chosen);
    return nullptr;
}
