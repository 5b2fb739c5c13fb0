/*
 * Builds one fixed-height row from child widgets and places them by hand, with no Qt layout
 * object. The constructor creates the children once, and setModel then refills them from a copied
 * device record, so one cell can show different devices in turn. Name width depends on the text,
 * so both setModel and resizeEvent end in layout(). A click on the button passes the stored record
 * to the delegate.
 */
#include "app/security/ruz_safety_cell.h"

#include <QFontMetrics>

#include "app/security/security_ui.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_font.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/widgets/theme/ui_image.h"

using namespace securityui;

RuzSafetyCell::RuzSafetyCell(QWidget* parent) : QWidget(parent)
{
    setObjectName(kReuseIdentifier);
    devTypeImg = new UIImageView(this);
    devTypeImg->setObjectName("devTypeImg");
    deviceName = new UILabel(this);
    deviceName->setObjectName("deviceName");
    localImg = new UIImageView(UIImage::imageNamed("safety_local_device", QSizeF(12, 12), 2), this);
    localImg->setObjectName("localImg");
    local2Img = new UIImageView(this);
    local2Img->setObjectName("local2Img");
    lastTimeLabel = new UILabel(this);
    lastTimeLabel->setObjectName("lastTimeLabel");
    ipLabel = new UILabel(this);
    ipLabel->setObjectName("ipLabel");
    for (UILabel* l : {deviceName, lastTimeLabel, ipLabel}) {
        l->setFont(UIFont::systemFontOfSize(12));
        l->setTextColor(White(0.8));
    }
    bindButton = new UIButton(this);
    bindButton->setObjectName("bindButton");
    bindButton->setFont(UIFont::systemFontOfSize(12));
    bindButton->setTitle(L("CHECK"));
    bindButton->setTitleColor(LinkBlue());
    // setModel selects this button for a trusted device; giving both states one colour keeps the
    // title colour the same either way.
    bindButton->setTitleColor(LinkBlue(), UIControlStateSelected);
    // The handler holds the cell weakly, so a call arriving after the cell is gone does nothing.
    QPointer<RuzSafetyCell> self(this);
    bindButton->addTarget([self](UIButton*) {
        if (self) self->bindButtonButtonClick();
    });
    local2Img->hide();
    localImg->hide();
    layout();
}

QString RuzSafetyCell::deviceTypeImageName(const std::string& platform)
{
    return platform == "ios" || platform == "android" ? "devtype1" : "devtype0";
}

QString RuzSafetyCell::addressText(const RuzDeviceModel& model)
{
    if (model.location.empty()) return Q(model.clientip);
    return NSStringWithTexts(QString::fromUtf8("%@（%@）"), {Q(model.clientip), Q(model.location)});
}

// The local mark is decided only here, so setLocalDeviceUUID must run first; a later change of
// UUID shows only at the next setModel.
void RuzSafetyCell::setModel(const RuzDeviceModel& model)
{
    model_ = model;
    deviceName->setText(Q(model.devicename));
    lastTimeLabel->setText(Q(model.lastlogintime));
    // The local mark: this computer's keychain UUID, never an empty one.
    localImg->setHidden(localUUID_.empty() || model.devicetoken != localUUID_);
    ipLabel->setText(addressText(model));
    devTypeImageName = deviceTypeImageName(model.platform);
    devTypeImg->setImage(UIImage::imageNamed(devTypeImageName, QSizeF(16, 16), 2), QSizeF(16, 16));
    local2Img->hide();
    bindButton->setSelected(model.istrust);
    layout();
}

void RuzSafetyCell::bindButtonButtonClick()
{
    // The delegate is a plain pointer the cell does not own: with none set the click is dropped,
    // and one that dies first must be cleared.
    if (delegate) delegate->buttonClick(model_);
}

void RuzSafetyCell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layout();
}

void RuzSafetyCell::layout()
{
    // Columns: the device (kind, name, mark), last login, address, history.
    const int w = width();
    const int h = kHeight;
    devTypeImg->setGeometry(16, (h - 16) / 2, 16, 16);
    const int nameRoom = 200;
    // The width follows the text so that the mark sits just after the name, with 2 px to spare. A
    // 90 px name gets 92 and puts the mark at x = 138; a long one stops at 200.
    const int nameWidth = std::min(nameRoom, QFontMetrics(deviceName->font()).horizontalAdvance(deviceName->text()) + 2);
    deviceName->setGeometry(40, 0, nameWidth, h);
    localImg->setGeometry(40 + nameWidth + 6, (h - 12) / 2, 12, 12);
    local2Img->setGeometry(40 + nameWidth + 22, (h - 12) / 2, 12, 12);
    lastTimeLabel->setGeometry(272, 0, 150, h);
    // The address takes what is left up to 8 px before the button: a width of 800 gives 296. The
    // floor of 0 keeps a narrow cell from asking for a negative width.
    ipLabel->setGeometry(432, 0, std::max(0, w - 432 - 72), h);
    bindButton->setGeometry(w - 64, 0, 48, h);
}
