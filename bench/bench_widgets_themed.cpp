// links: app_widgets
// The dark theme's widgets, each beside a baseline measured in the same run
// ("vs_baseline" is the themed work's time over the baseline's):
// - 1,000 rows of a themed button (CustomConfirmButton) and a label with a
//   light/dark colour, made and painted, beside 1,000 rows of QPushButton and
//   QLabel made and painted the same way;
// - a 200-character QR code as a 150 x 150 image at scale 2 beside
//   libqrencode's encoding of the same text alone.
#include <benchmark/benchmark.h>
#include <qrencode.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <memory>
#include <vector>

#include "app/uikit/ui_label.h"
#include "app/widgets/custom_confirm_button.h"
#include "app/widgets/theme/sqr_code_vendor.h"
#include "app/widgets/theme/ui_color.h"
#include "bench/bench_baseline.h"
#include "bench/bench_qt_main.h"

namespace {

constexpr int kRows = 1000;
constexpr int kRowWidth = 320;
constexpr int kRowHeight = 36;

// Paints every row into one image, top to bottom, as a list would.
void PaintRows(const std::vector<QWidget*>& rows, QImage& canvas)
{
    QPainter painter(&canvas);
    int y = 0;
    for (QWidget* w : rows) {
        w->render(&painter, QPoint(0, y % canvas.height()));
        y += kRowHeight;
    }
}

void BM_ThemedRowsBesidePlainRows(benchmark::State& state)
{
    QWidget parent;
    QImage canvas(kRowWidth * 2, kRowHeight * 20, QImage::Format_ARGB32_Premultiplied);
    const DynamicColor labelColour = UIColor::_colorLightRGB(0x333333, 0xE6E6E6);
    PairedPerItem(
        state, kRows,
        [&] {
            std::vector<std::unique_ptr<QWidget>> owned;
            std::vector<QWidget*> rows;
            for (int i = 0; i < kRows; ++i) {
                auto b = std::make_unique<QPushButton>(QStringLiteral("Connect"), &parent);
                b->setGeometry(0, 0, kRowWidth / 2, kRowHeight);
                auto l = std::make_unique<QLabel>(QStringLiteral("Member %1").arg(i), &parent);
                l->setGeometry(kRowWidth / 2, 0, kRowWidth / 2, kRowHeight);
                rows.push_back(b.get());
                rows.push_back(l.get());
                owned.push_back(std::move(b));
                owned.push_back(std::move(l));
            }
            PaintRows(rows, canvas);
        },
        [&] {
            std::vector<std::unique_ptr<QWidget>> owned;
            std::vector<QWidget*> rows;
            for (int i = 0; i < kRows; ++i) {
                auto b = std::make_unique<CustomConfirmButton>(QRectF(0, 0, kRowWidth / 2, kRowHeight), &parent);
                b->setTitle(QStringLiteral("Connect"));
                auto l = std::make_unique<UILabel>(QRectF(kRowWidth / 2, 0, kRowWidth / 2, kRowHeight), &parent);
                l->setText(QStringLiteral("Member %1").arg(i));
                l->setTextColor(labelColour);
                rows.push_back(b.get());
                rows.push_back(l.get());
                owned.push_back(std::move(b));
                owned.push_back(std::move(l));
            }
            PaintRows(rows, canvas);
        });
}
BENCHMARK(BM_ThemedRowsBesidePlainRows)->Unit(benchmark::kMillisecond);

void BM_QrImageBesideEncodingAlone(benchmark::State& state)
{
    const QString text = QStringLiteral("https://login.example.test/qr?session=").leftJustified(200, QLatin1Char('x'));
    const QByteArray utf8 = text.toUtf8();
    SQRCodeVendor::setScreenScaleForTesting(2.0);
    PairedPerItem(
        state, 1,
        [&] {
            QRcode* code = QRcode_encodeData(int(utf8.size()), reinterpret_cast<const unsigned char*>(utf8.constData()), 0,
                                             QR_ECLEVEL_H);
            benchmark::DoNotOptimize(code);
            QRcode_free(code);
        },
        [&] {
            QImage image = SQRCodeVendor::creatQRImageWithMessage(text, QSizeF(150, 150));
            benchmark::DoNotOptimize(image.constBits());
        });
    SQRCodeVendor::setScreenScaleForTesting(std::nullopt);
}
BENCHMARK(BM_QrImageBesideEncodingAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zv_bench::RunWidgetBenchmarks(argc, argv); }
