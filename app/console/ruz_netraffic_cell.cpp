/*
 * Shows one member and its traffic in six labels and three icon slots that are built once and then
 * refilled for row after row. setSpeed writes the speeds and totals, setMember the name, address
 * and icons, and neither touches the other's part. Because the cell is reused, each setter must
 * overwrite or hide all it controls, or the previous row's content would show through.
 */
#include "app/console/ruz_netraffic_cell.h"

#include "app/console/console_status_line.h"
#include "app/foundation/utils/ruz_verify.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"
#include "app/widgets/theme/ui_image.h"

namespace {

const QColor kCellDim(255, 255, 255, 102);

UILabel* CellLabel(QWidget* parent, QRect frame, qreal points, const QColor& color, const char* name)
{
    auto* l = new UILabel(QRectF(frame), parent);
    l->setFont(UIFont::systemFontOfSize(points));
    l->setTextColor(color);
    l->setObjectName(name);
    return l;
}

// "8 Kbps" with the number in `numberColor` and the unit dim.
NSAttributedString SpeedText(double bytesPerSecond, const QColor& numberColor)
{
    // coverSpeed gives the number and unit as one text, so the split between them is found by the
    // first space. In "8 Kbps" it is at 1, so one character is coloured; a text without a space is
    // coloured whole.
    const QString text = QString::fromStdString(RuzVerify::coverSpeed(ConsoleWholeSpeed(bytesPerSecond)));
    NSAttributedString out(text, UIFont::systemFontOfSize(12), kCellDim);
    const qsizetype space = text.indexOf(' ');
    out.setForegroundColor(numberColor, 0, int(space < 0 ? text.size() : space));
    return out;
}

QString TotalText(uint64_t bytes)
{
    // A total above the signed range would turn negative in the cast, so it is held at INT64_MAX.
    const int64_t clamped = bytes > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(bytes);
    // Both texts go in with one arg call, so a percent sign and digit inside the first cannot be
    // taken for a place marker.
    return QString::fromUtf8("%1：%2").arg(NSLocalizedString("RECENT_24HOURS"),
                                          QString::fromStdString(ConsoleTotalText(clamped)));
}

}  // namespace

RuzNetrafficCell::RuzNetrafficCell(QWidget* parent) : UIView(parent)
{
    setObjectName("RuzNetrafficCell");
    resize(360, kHeight);
    accountNameLabel_ = CellLabel(this, {20, 8, 220, 22}, 14, QColor(255, 255, 255, 204), "netrafficNameLabel");
    ipLabel_ = CellLabel(this, {20, 30, 220, 18}, 12, kCellDim, "netrafficIpLabel");
    upSpeedLabel_ = CellLabel(this, {20, 48, 150, 16}, 12, kCellDim, "netrafficUpSpeedLabel");
    downSpeedLabel_ = CellLabel(this, {184, 48, 160, 16}, 12, kCellDim, "netrafficDownSpeedLabel");
    upSumLabel_ = CellLabel(this, {20, 64, 160, 16}, 11, kCellDim, "netrafficUpSumLabel");
    downSumLabel_ = CellLabel(this, {184, 64, 160, 16}, 11, kCellDim, "netrafficDownSumLabel");
    for (int i = 0; i < 3; ++i) {
        auto* img = new UIImageView(this);
        // The slots start at x 250, 270 and 290, each 16 wide with a gap of 4, to the right of the
        // name label, which ends at 240.
        img->setGeometry(250 + i * 20, 11, 16, 16);
        img->setHidden(true);
        imgs_.push_back(img);
    }
}

void RuzNetrafficCell::setSpeed(const std::optional<Rpc_speed>& speed)
{
    // The optional is kept as given, so speed() can still tell a missing speed from a zero one
    // though the labels read alike.
    speed_ = speed;
    const Rpc_speed s = speed.value_or(Rpc_speed{});
    upSumLabel_->setText(TotalText(s.sendSum));
    downSumLabel_->setText(TotalText(s.receiveSum));
    upSpeedLabel_->setAttributedText(SpeedText(s.sendSpeed, QColor(74, 185, 31)));
    downSpeedLabel_->setAttributedText(SpeedText(s.receiveSpeed, QColor(55, 115, 245)));
}

void RuzNetrafficCell::setMember(const VpnMemberRef& member)
{
    member_ = member;
    for (auto& img : imgs_) img->setHidden(true);
    iconNames_.clear();
    // A null member leaves blank labels and no icons, and the speeds as they were.
    if (!member) {
        accountNameLabel_->setText(QString());
        ipLabel_->setText(QString());
        return;
    }
    // A device type that reads as 0 shows its LAN address, the others their ip().
    const bool box = VpnIntegerOfText(member->devType) == 0;
    ipLabel_->setText(QString::fromStdString(box ? member->lanIp() : member->ip()));
    const std::string& name = member->name.empty() ? member->sn : member->name;
    // Shown as received: a name is never read as markup.
    accountNameLabel_->setText(QString::fromStdString(name));
    const VpnMemberBusinessInfo& info = member->businessInfo();
    // The local device gets this one icon alone: the platform is in the else branch and the
    // connection icon below excludes it.
    if (info.localHost) {
        iconNames_ << "local";
    } else if (!info.twinPlate_mac.empty()) {
        static const char* const kPlatforms[] = {"win", "linux", "android", "IOS", "OX"};
        const int64_t p = VpnIntegerOfText(member->platform_type);
        // Platform numbers count from 1, so 3 picks entry 2, "android". A number outside 1 to 5
        // adds no icon.
        if (p >= 1 && p <= 5) iconNames_ << kPlatforms[p - 1];
    }
    if (VpnIntegerOfText(member->status()) == 1 && !info.localHost) {
        const int64_t c = VpnIntegerOfText(member->connect_type);
        // Types 1 and 4 show the p2p icon; any other number falls to the forwarding one.
        iconNames_ << (c == 1 || c == 4 ? "transmit_p2p" : "transmit_fwd");
    }
    // At most two names can gather above, so the bound by the slot count guards later additions.
    for (int i = 0; i < iconNames_.size() && i < int(imgs_.size()); ++i) {
        imgs_[size_t(i)]->setImage(UIImage::imageNamed(iconNames_[i], QSizeF(16, 16)));
        imgs_[size_t(i)]->setHidden(false);
    }
}

QStringList RuzNetrafficCell::iconNames() const
{
    return iconNames_;
}
