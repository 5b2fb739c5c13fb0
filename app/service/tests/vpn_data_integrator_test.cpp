// The member group tree: placement, paths, counts, pruning and the id order
// over tables of member and group lists, malformed graphs among them, and
// the queries on a built tree.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "app/service/vpn/vpn_data_integrator.h"

namespace {

// "id:pid:name" ("-" for an empty pid, a missing name for none).
VgroupWritable TreeGroup(const std::string& spec)
{
    auto g = std::make_shared<Vgroup>();
    std::istringstream in(spec);
    std::string pid;
    std::getline(in, g->_id, ':');
    std::getline(in, pid, ':');
    // The last read takes the rest of the line. "0:0" has nothing left and gives an empty name,
    // while ":0:Blank" gives an empty id.
    std::getline(in, g->name);
    g->parent = pid == "-" ? "" : pid;
    return g;
}

// "name:groupid"; the path starts as "-", so an untouched one shows.
VpnMemberWritable TreeMember(const std::string& spec)
{
    auto m = std::make_shared<VpnMember>();
    // Without a colon the position is npos, so the whole text becomes the name and the group id
    // stays empty; "C:" gives the same result.
    const size_t colon = spec.find(':');
    m->name = spec.substr(0, colon);
    m->_id = m->name;
    m->vgrpid = colon == std::string::npos ? "" : spec.substr(colon + 1);
    VpnMemberBusinessInfo info;
    info.setPath("-");
    m->setBusinessInfo(info);
    return m;
}

// The "g" tells a group row from a member row: group 5 prints as "g5", a member by its bare name.
std::string TreeItemText(const VpnListItem& i) { return i.group ? "g" + i.group->_id : i.member->name; }

// One line per placed group, children below their parent:
// "id(count) path=P: display list | memberGroups".
void TreeGroupText(const VgroupRef& g, int depth, std::string& out)
{
    // Both lists are read without a null check, so a group must have been through the integrator
    // before it is printed.
    const auto node = g->dataIntegrator();
    out += std::string(static_cast<size_t>(depth) * 2, ' ') + g->_id + "(" + std::to_string(node->memberCount) + ")";
    if (!node->path.empty()) out += " path=" + node->path;
    out += ":";
    for (const VpnListItem& i : *node->members) out += " " + TreeItemText(i);
    out += " |";
    for (const VgroupRef& c : *node->memberGroups) out += " " + c->_id;
    out += "\n";
    // Descends through memberGroups, so the lines follow the sorted child order while the text
    // after the colon follows the display order. It recurses once per level, which is why the test
    // of deep chains does not print its trees.
    for (const VgroupRef& c : *node->memberGroups) TreeGroupText(c, depth + 1, out);
}

// Prints only what can be reached from the roots; a pruned or unplaced group shows by its absence.
std::string TreeText(const std::vector<VgroupRef>& roots)
{
    std::string out;
    for (const VgroupRef& r : roots) TreeGroupText(r, 0, out);
    return out;
}

// Keeps the input order and includes unplaced members, which the tree text cannot show: "B=-"
// means that no run wrote B's path.
std::string MemberPaths(const std::vector<VpnMemberWritable>& members)
{
    std::string out;
    for (const auto& m : members) out += (out.empty() ? "" : " ") + m->name + "=" + m->businessInfo().path();
    return out;
}

// Keeps the input objects beside the roots, so a test can look at groups that were not placed, or
// change the input and integrate again. The roots point to the same group objects as the groups
// list.
struct BuiltTree {
    std::vector<VpnMemberWritable> members;
    std::vector<VgroupWritable> groups;
    std::vector<VgroupRef> roots;
};

BuiltTree BuildTree(const std::vector<std::string>& groups, const std::vector<std::string>& members)
{
    BuiltTree b;
    for (const auto& g : groups) b.groups.push_back(TreeGroup(g));
    for (const auto& m : members) b.members.push_back(TreeMember(m));
    // The integrator is a temporary and its results are written into the members and groups passed
    // in. What carries over to a later run therefore lives in those objects.
    b.roots = VpnDataIntegrator().integrateMembers(b.members, b.groups);
    return b;
}

TEST(VpnDataIntegrator, BuildsTheTreeOfEachCase)
{
    // The expected tree is in the form of TreeText and the expected paths in that of MemberPaths,
    // so a case must match them to the space and line end.
    struct Case {
        const char* name;
        std::vector<std::string> groups, members;
        std::string tree, paths;
    };
    // In the Net, Sales and East case, East counts C as 1, Sales adds B for 2, and Net adds A for
    // 3. C's path lists the names from the root down and repeats its own group:
    // Net\Sales\East\East. A group's path is what a member directly in its parent would get, so
    // East has Net\Sales\Sales and a root has none. In the case of digit runs, 1a9 precedes 1a09x
    // because 9 and 09 are equal and the shorter text ends first; both precede 1a10.
    const std::vector<Case> cases = {
        {"both lists empty", {}, {}, "", ""},
        {"members without groups", {}, {"A:0"}, "", "A=-"},
        {"groups without members are all pruned", {"0:0:Net", "5:0:Sales"}, {}, "", ""},
        {"Net, Sales and East",
         {"0:0:Net", "5:0:Sales", "9:5:East"},
         {"A:0", "B:5", "C:9"},
         "0(3): A g5 | 5\n"
         "  5(2) path=Net\\Net: B g9 | 9\n"
         "    9(1) path=Net\\Sales\\Sales: C |\n",
         "A=Net\\Net B=Net\\Sales\\Sales C=Net\\Sales\\East\\East"},
        {"without C East is pruned",
         {"0:0:Net", "5:0:Sales", "9:5:East"},
         {"A:0", "B:5"},
         "0(2): A g5 | 5\n"
         "  5(1) path=Net\\Net: B |\n",
         "A=Net\\Net B=Net\\Sales\\Sales"},
        {"an empty parent makes a root, parent 0 with id 7 a child of 0",
         {"0:0:Net", "7:0:Ops", "3:-:Lab"},
         {"A:7", "L:3"},
         "0(1): g7 | 7\n"
         "  7(1) path=Net\\Net: A |\n"
         "3(1): L |\n",
         "A=Net\\Ops\\Ops L=Lab\\Lab"},
        {"child ids 10, 2, 1: memberGroups by value, the display list in input order",
         {"0:0:Net", "10:0:Ten", "2:0:Two", "1:0:One"},
         {"X:10", "Y:2", "Z:1"},
         "0(3): g10 g2 g1 | 1 2 10\n"
         "  1(1) path=Net\\Net: Z |\n"
         "  2(1) path=Net\\Net: Y |\n"
         "  10(1) path=Net\\Net: X |\n",
         "X=Net\\Ten\\Ten Y=Net\\Two\\Two Z=Net\\One\\One"},
        {"an unknown parent places neither the group nor its members",
         {"0:0:Net", "5:42:Lost"},
         {"A:0", "B:5"},
         "0(1): A |\n",
         "A=Net\\Net B=-"},
        {"a member of no known group stays unplaced", {"0:0:Net"}, {"A:0", "B:77", "C:"}, "0(1): A |\n",
         "A=Net\\Net B=- C=-"},
        {"a nameless root gives a single backslash, read without it", {"0:0"}, {"A:0"}, "0(1): A |\n", "A="},
        {"a group id twice: the later stays everywhere",
         {"0:0:Net", "5:0:Sales", "5:0:Sales2"},
         {"A:5"},
         "0(1): g5 | 5\n"
         "  5(1) path=Net\\Net: A |\n",
         "A=Net\\Sales2\\Sales2"},
        {"{5, pid 0} then {5, pid 5}: the later is its own parent and unplaced",
         {"0:0:Net", "5:0:Sales", "5:5:Loop"},
         {"A:0", "B:5"},
         "0(1): A |\n",
         "A=Net\\Net B=-"},
        {"a self-parent and a cycle stay unplaced",
         {"0:0:Net", "4:4:Self", "7:8:P", "8:7:Q", "9:8:Below"},
         {"A:0", "S:4", "P:7", "Q:8", "W:9"},
         "0(1): A |\n",
         "A=Net\\Net S=- P=- Q=- W=-"},
        {"a group without an id is not placed", {"0:0:Net", ":0:Blank"}, {"A:0", "B:"}, "0(1): A |\n",
         "A=Net\\Net B=-"},
        {"digit runs compare by value inside texts",
         {"0:0:Net", "1a10:0:a", "1a9:0:b", "1a09x:0:c"},
         {"X:1a10", "Y:1a9", "Z:1a09x"},
         "0(3): g1a10 g1a9 g1a09x | 1a9 1a09x 1a10\n"
         "  1a9(1) path=Net\\Net: Y |\n"
         "  1a09x(1) path=Net\\Net: Z |\n"
         "  1a10(1) path=Net\\Net: X |\n",
         "X=Net\\a\\a Y=Net\\b\\b Z=Net\\c\\c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh objects for each case, since a run leaves counts and paths behind in them.
        const BuiltTree b = BuildTree(c.groups, c.members);
        EXPECT_EQ(TreeText(b.roots), c.tree);
        EXPECT_EQ(MemberPaths(b.members), c.paths);
    }
}

TEST(VpnDataIntegrator, UnplacedGroupsKeepWhatAnEarlierRunWrote)
{
    BuiltTree b = BuildTree({"0:0:Net", "5:0:Sales"}, {"A:0", "B:5"});
    // The node is fetched once and read again after the second run, so the checks below also
    // require the integrator to reuse a group's node instead of replacing it.
    const auto sales = b.groups[1]->dataIntegrator();
    ASSERT_EQ(sales->memberCount, 1);
    // Its parent vanishes: the lists are rebuilt empty, count and path stay.
    b.groups[1]->parent = "404";
    b.roots = VpnDataIntegrator().integrateMembers(b.members, b.groups);
    EXPECT_TRUE(sales->members->empty());
    EXPECT_EQ(sales->memberCount, 1);
    EXPECT_EQ(sales->path, "Net\\Net");
    // A member's path is likewise rewritten only when its group is placed. Paths and counts are
    // current only for what the latest roots reach.
    EXPECT_EQ(b.members[1]->businessInfo().path(), "Net\\Sales\\Sales");
}

TEST(VpnDataIntegrator, ASecondRunRebuildsTheListsAndKeepsTheFolds)
{
    BuiltTree b = BuildTree({"0:0:Net", "5:0:Sales"}, {"A:0", "B:5"});
    // Set on the node between two runs; a run that made new nodes would lose it.
    b.groups[1]->dataIntegrator()->selected = true;
    b.members.pop_back();
    b.members.push_back(TreeMember("C:5"));
    b.roots = VpnDataIntegrator().integrateMembers(b.members, b.groups);
    // Had the second run appended to the old lists, Sales would show both B and C here.
    EXPECT_EQ(TreeText(b.roots), "0(2): A g5 | 5\n  5(1) path=Net\\Net: C |\n");
    EXPECT_TRUE(b.groups[1]->dataIntegrator()->selected);
    EXPECT_FALSE(b.groups[0]->dataIntegrator()->selected);
}

// A long chain and a long cycle finish quickly and deep trees never
// recurse: the walks are iterative.
TEST(VpnDataIntegrator, DeepChainsAndLongCyclesFinish)
{
    // Deep enough for a long walk at each level, yet small enough for the time limit below.
    constexpr int kDepth = 3000;
    std::vector<std::string> chain{"0:0:Root"}, cycle{"0:0:Root"};
    for (int i = 1; i <= kDepth; ++i) {
        chain.push_back(std::to_string(i) + ":" + std::to_string(i - 1) + ":n");
        // Group 1 takes group 3000 as its parent, which closes the ring 1, 3000, 2999 and so on
        // down to 2 and back to 1. Root 0 stays outside it.
        cycle.push_back(std::to_string(i) + ":" + std::to_string(i == 1 ? kDepth : i - 1) + ":n");
    }
    const auto start = std::chrono::steady_clock::now();
    const BuiltTree deep = BuildTree(chain, {"A:0", "Z:" + std::to_string(kDepth)});
    ASSERT_EQ(deep.roots.size(), 1u);
    // A sits in the root and Z in group 3000, so Z's count has to travel up the entire chain to
    // make 2.
    EXPECT_EQ(deep.roots[0]->dataIntegrator()->memberCount, 2);
    EXPECT_EQ(VpnDataIntegrator::calculateMemberCount(deep.roots[0]), 2);
    EXPECT_FALSE(VpnDataIntegrator::isGroupEmpty(deep.roots[0]));
    const BuiltTree looped = BuildTree(cycle, {"A:0", "Z:5"});
    ASSERT_EQ(looped.roots.size(), 1u);
    // Z belongs to group 5 inside the ring, which no root reaches, so only A is counted.
    EXPECT_EQ(looped.roots[0]->dataIntegrator()->memberCount, 1);
    EXPECT_EQ(looped.members[1]->businessInfo().path(), "-");
    // Each step of the walk up stops where the chain meets itself.
    const std::string path = VpnDataIntegrator::getGroupPath(looped.groups[5], {looped.groups.begin(), looped.groups.end()});
    // Each of the 3000 ring groups appears once with its one-letter name, joined by 2999
    // backslashes: 3000 + 2999 = 5999, which is 2 * 3000 - 1.
    EXPECT_EQ(path.size(), static_cast<size_t>(kDepth) * 2 - 1);
    // A loose limit, meant to catch a walk that does not end or grows out of hand, not to measure
    // speed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(VpnDataIntegrator, IdOrderIsAStrictWeakOrderWithNumericRuns)
{
    // The two flags are the results of a before b and of b before a. Both false means equivalent,
    // as for "02" and "2", which differ as text but not in value.
    struct Case {
        std::string a, b;
        bool less, greater;
    };
    // A digit run is compared by value and other characters by code: "a2" precedes "a10" as 2 <
    // 10, and "B" precedes "a" as 66 < 97. A minus is an ordinary character, so "-1" precedes "1"
    // by its sign's code. The pair of 20 and 21 digits exceeds 64 bits, so converting runs to
    // integers of that size would not do.
    const std::vector<Case> cases = {
        {"2", "10", true, false},     {"10", "10", false, false}, {"02", "2", false, false},
        {"a2", "a10", true, false},   {"a", "a1", true, false},   {"a1", "ab", true, false},
        {"", "0", true, false},       {"", "", false, false},     {"1a", "1b", true, false},
        {"x9y", "x10", true, false},  {"-1", "1", true, false},   {"99999999999999999999", "100000000000000000000", true, false},
        {"10a", "9b", false, true},   {"a", "B", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(VpnDataIntegrator::idLess(c.a, c.b), c.less);
        EXPECT_EQ(VpnDataIntegrator::idLess(c.b, c.a), c.greater);
    }
    // Transitivity of equivalence and order over a mixed set.
    const std::vector<std::string> ids = {"", "0", "00", "1", "01", "2", "10", "a", "a1", "a01", "a2", "ab", "b", "-", "9z", "10a"};
    // All 16 * 16 * 16 = 4096 triples are tried. std::sort has undefined behaviour with a
    // comparison that breaks these rules, so a change to idLess must keep them.
    for (const auto& x : ids)
        for (const auto& y : ids)
            for (const auto& z : ids) {
                const auto lt = VpnDataIntegrator::idLess;
                if (lt(x, y) && lt(y, z)) EXPECT_TRUE(lt(x, z)) << x << " " << y << " " << z;
                // Equivalent means neither is less. Pairs such as "0" and "00" or "a1" and "a01"
                // make this branch do real work.
                const bool exy = !lt(x, y) && !lt(y, x), eyz = !lt(y, z) && !lt(z, y);
                if (exy && eyz) EXPECT_TRUE(!lt(x, z) && !lt(z, x)) << x << " " << y << " " << z;
            }
}

TEST(VpnDataIntegrator, QueriesOnABuiltTree)
{
    const BuiltTree b = BuildTree({"0:0:Net", "5:0:Sales", "9:5:East", "3:0:Empty"}, {"A:0", "B:5", "C:9"});
    // The flat list holds the pruned group 3 as well, so lookups over it do not depend on the
    // tree.
    const std::vector<VgroupRef> all(b.groups.begin(), b.groups.end());
    EXPECT_EQ(VpnDataIntegrator::findGroupById("9", all), b.groups[2]);
    EXPECT_EQ(VpnDataIntegrator::findGroupById("", all), nullptr);
    EXPECT_EQ(VpnDataIntegrator::findGroupById("09", all), nullptr) << "exact text";
    // Ends with the group's own name once, unlike the path of its member C, which repeats it.
    EXPECT_EQ(VpnDataIntegrator::getGroupPath(b.groups[2], all), "Net\\Sales\\East");
    EXPECT_EQ(VpnDataIntegrator::getGroupPath(nullptr, all), "");
    // With no parent to be found in the list, the walk ends at the group itself.
    EXPECT_EQ(VpnDataIntegrator::getGroupPath(b.groups[2], {}), "East");
    // B directly in Sales plus C in East below it.
    EXPECT_EQ(VpnDataIntegrator::calculateMemberCount(b.groups[1]), 2);
    EXPECT_EQ(VpnDataIntegrator::calculateMemberCount(nullptr), 0);
    EXPECT_TRUE(VpnDataIntegrator::shouldShowGroup(b.groups[2]));
    EXPECT_FALSE(VpnDataIntegrator::shouldShowGroup(b.groups[3]));
    EXPECT_FALSE(VpnDataIntegrator::shouldShowGroup(nullptr));
    EXPECT_TRUE(VpnDataIntegrator::isGroupEmpty(b.groups[3]));
    // The root's display list holds A and group 5 only; finding group 9 in it means searching
    // inside group 5.
    const auto& top = *b.roots[0]->dataIntegrator()->members;
    EXPECT_EQ(VpnDataIntegrator::getCurrentGroupWithDataSource(top, "9"), b.groups[2]);
    EXPECT_EQ(VpnDataIntegrator::getCurrentGroupWithDataSource(top, "5"), b.groups[1]);
    EXPECT_EQ(VpnDataIntegrator::getCurrentGroupWithDataSource(top, "0"), nullptr) << "the root is no row of its list";
    EXPECT_EQ(VpnDataIntegrator::getCurrentGroupWithDataSource(top, ""), nullptr);
    EXPECT_EQ(VpnDataIntegrator::getCurrentGroupWithDataSource({}, "9"), nullptr);

    std::vector<VgroupRef> list = {TreeGroup("10:0:x"), TreeGroup("2:0:y"), TreeGroup("1:0:z")};
    // Order by value gives 1, 2, 10 and so "1210"; plain text order would give 1, 10, 2 and
    // "1102".
    VpnDataIntegrator::sortGroups(list);
    EXPECT_EQ(list[0]->_id + list[1]->_id + list[2]->_id, "1210");
    // The empty group 3 was never among Net's children; an emptied one is
    // dropped from both lists, and an empty top group from the list given.
    b.members[2]->vgrpid = "none";
    const auto east = b.groups[2]->dataIntegrator();
    // Cleared directly in the node with no new run. The pruning receives groups and no member
    // list, so it has to see from the nodes that East is empty.
    east->memberItems->clear();
    std::vector<VgroupRef> roots = {b.groups[0], b.groups[3]};
    VpnDataIntegrator::removeEmptyGroups(roots);
    ASSERT_EQ(roots.size(), 1u);
    // Pruning does not recount: Net still shows 3 and Sales 2, though East and its row are gone.
    EXPECT_EQ(TreeText(roots), "0(3): A g5 | 5\n  5(2) path=Net\\Net: B |\n");
}

}  // namespace
