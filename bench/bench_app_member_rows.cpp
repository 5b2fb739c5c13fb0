// links: app_console
// The member tree's rows at 10,000 members, each beside a baseline measured
// in the same run ("vs_baseline" is the row's time over the baseline's):
// - one RuzMemerCell filled with each of 10,000 members (icon, name or
//   masked serial, tags, indentation) beside a plain loop that copies the
//   same fields into a record;
// - the visible rows of a 10,000-member update (the 15 rows a 548-point
//   pane shows, each filled from the new list) beside the same rows with
//   every icon drawn from its SVG per row, as UIImage::imageNamed would.
// The goal for an update is one frame: "ms/op" reads beside 16 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/console/members/member_row_icons.h"
#include "app/console/members/ruz_memer_cell.h"
#include "app/foundation/utils/ruz_verify.h"
#include "app/widgets/theme/ui_image.h"
#include "bench/bench_baseline.h"
#include "bench/bench_qt_main.h"

namespace {

constexpr int kMembers = 10000;
constexpr int kVisibleRows = 15;

std::vector<VpnMemberRef> RowMembers(int n)
{
    static const char* const kPaths[] = {"Net\\Net", "Net\\Sales\\Sales", "Net\\Sales\\East\\East"};
    std::vector<VpnMemberRef> out;
    out.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        auto m = std::make_shared<VpnMember>();
        m->_id = std::to_string(100000 + i);
        m->devType = std::to_string(i % 3);
        m->name = i % 5 == 0 ? std::string() : "member-" + std::to_string(i);
        m->sn = "ZV" + std::to_string(1000000000 + i);
        m->setStatus(i % 4 == 0 ? "0" : "1");
        m->connect_type = i % 2 ? "1" : "5";
        VpnMemberBusinessInfo info;
        info.localHost = i == 7;
        info.setPath(kPaths[i % 3]);
        m->setBusinessInfo(info);
        out.push_back(m);
    }
    return out;
}

// What a row shows, copied plainly.
struct PlainRow {
    std::string icon, name, tag;
    double indent = 0;
};

void BM_Baseline_CopyRowFields(benchmark::State& state)
{
    const auto members = RowMembers(kMembers);
    PlainRow row;
    Measure(state, "fill_10000", true, [&] {
        for (const auto& m : members) {
            const VpnMemberBusinessInfo& info = m->businessInfo();
            row.icon = m->status() == "1" ? "user_online" : "user_offline";
            row.name = m->name.empty() ? RuzVerify::formatterMask(m->sn) : m->name;
            row.tag = info.localHost ? "local" : (m->connect_type == "1" ? "transmit_p2p" : "transmit_fwd");
            row.indent = RuzMemerCell::indentOfPath(info.path());
            benchmark::DoNotOptimize(row);
        }
    });
    state.counters["ms/op"] = state.counters["ns/op"] / 1e6;
}
BENCHMARK(BM_Baseline_CopyRowFields)->Unit(benchmark::kMillisecond);

void BM_CellFilledWith10000Members(benchmark::State& state)
{
    const auto members = RowMembers(kMembers);
    RuzMemerCell cell;
    cell.resize(240, RuzMemerCell::kHeight);
    Measure(state, "fill_10000", false, [&] {
        for (const auto& m : members) cell.setModel(m);
    });
    state.counters["ms/op"] = state.counters["ns/op"] / 1e6;
}
BENCHMARK(BM_CellFilledWith10000Members)->Unit(benchmark::kMillisecond);

// The visible rows of one update, every icon drawn from its SVG per row.
void BM_Baseline_VisibleRowsDrawingEachIcon(benchmark::State& state)
{
    const auto members = RowMembers(kMembers);
    std::vector<std::unique_ptr<RuzMemerCell>> rows;
    for (int i = 0; i < kVisibleRows; ++i) rows.push_back(std::make_unique<RuzMemerCell>());
    Measure(state, "visible_rows", true, [&] {
        for (int i = 0; i < kVisibleRows; ++i) {
            rows[size_t(i)]->setModel(members[size_t(i)]);
            benchmark::DoNotOptimize(UIImage::imageNamed(rows[size_t(i)]->iconName(), QSizeF(16, 16)));
            for (const QString& tag : rows[size_t(i)]->tagNames())
                benchmark::DoNotOptimize(UIImage::imageNamed(tag, QSizeF(16, 16)));
        }
    });
    state.counters["ms/op"] = state.counters["ns/op"] / 1e6;
}
BENCHMARK(BM_Baseline_VisibleRowsDrawingEachIcon)->Unit(benchmark::kMicrosecond);

void BM_VisibleRowsOf10000MemberUpdate(benchmark::State& state)
{
    const auto members = RowMembers(kMembers);
    std::vector<std::unique_ptr<RuzMemerCell>> rows;
    for (int i = 0; i < kVisibleRows; ++i) rows.push_back(std::make_unique<RuzMemerCell>());
    const int drawnBefore = member_rows::IconsDrawn();
    Measure(state, "visible_rows", false, [&] {
        for (int i = 0; i < kVisibleRows; ++i) rows[size_t(i)]->setModel(members[size_t(i)]);
    });
    state.counters["ms/op"] = state.counters["ns/op"] / 1e6;
    // Each icon is drawn at most once for the whole run.
    state.counters["icons_drawn"] = member_rows::IconsDrawn() - drawnBefore;
}
BENCHMARK(BM_VisibleRowsOf10000MemberUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zv_bench::RunWidgetBenchmarks(argc, argv); }
