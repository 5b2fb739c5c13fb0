// links: app_widgets
// The widgets' text work, each beside a baseline measured in the same run
// ("vs_baseline" is the widget's time over the baseline's):
// - 1,000 link labels made with their text and two clickable phrases (one
//   text layout each, the phrases' rectangles taken from it) beside 1,000
//   plain labels made with the same text;
// - 1,000 hover-label truncation checks beside 1,000 label text changes.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QTextCharFormat>

#include <memory>
#include <vector>

#include "app/widgets/dl_link_label.h"
#include "app/widgets/hover_label.h"
#include "bench/bench_baseline.h"
#include "bench/bench_qt_main.h"

namespace {

constexpr int kLabels = 1000;
const QString kAgreement = "I have read and agree to the User Agreement and the Privacy Policy of the service";

void BM_LinkLabelsBesidePlainLabels(benchmark::State& state)
{
    QWidget parent;
    QTextCharFormat link;
    link.setForeground(QColor(55, 115, 245));
    PairedPerItem(
        state, kLabels,
        [&] {
            std::vector<std::unique_ptr<QLabel>> labels;
            for (int i = 0; i < kLabels; ++i) {
                auto l = std::make_unique<QLabel>(&parent);
                l->resize(420, 20);
                l->setText(kAgreement);
                labels.push_back(std::move(l));
            }
        },
        [&] {
            std::vector<std::unique_ptr<DLLinkLabel>> labels;
            for (int i = 0; i < kLabels; ++i) {
                auto l = std::make_unique<DLLinkLabel>(&parent);
                l->resize(420, 20);
                l->setText(kAgreement);
                l->addClickText("User Agreement", link, 1, [](const QVariant&) {});
                l->addClickText("Privacy Policy", link, 2, [](const QVariant&) {});
                labels.push_back(std::move(l));
            }
        });
}
BENCHMARK(BM_LinkLabelsBesidePlainLabels)->Unit(benchmark::kMillisecond);

void BM_TruncationChecksBesideSetText(benchmark::State& state)
{
    QLabel plain;
    plain.resize(120, 18);
    HoverLabel hover;
    hover.resize(120, 18);
    hover.setText(kAgreement);
    int flip = 0;
    PairedPerItem(
        state, kLabels,
        [&] {
            for (int i = 0; i < kLabels; ++i) plain.setText((++flip & 1) ? kAgreement : QStringLiteral("Short"));
        },
        [&] {
            bool any = false;
            for (int i = 0; i < kLabels; ++i) any |= hover.isTextTruncated();
            benchmark::DoNotOptimize(any);
        });
}
BENCHMARK(BM_TruncationChecksBesideSetText)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return zv_bench::RunWidgetBenchmarks(argc, argv); }
