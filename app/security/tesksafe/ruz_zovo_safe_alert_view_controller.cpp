/*
 * Shows the threat alert: the kind of threat, the path of the reported file, and buttons to open
 * its folder or to acknowledge. The constructor stores type and path from userInfo, viewDidLoad
 * builds the widgets, and the two reset methods fill the labels, so the setters work both before
 * and after the view is loaded. Whether the file exists decides if the open button is shown, and
 * layoutButtons places the buttons to match. The window is created through the factory registered
 * at the end.
 */
#include "app/security/tesksafe/ruz_zovo_safe_alert_view_controller.h"

#include <sys/stat.h>

#include "app/foundation/platform/workspace.h"
#include "app/shell/root_controller_registry.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"

namespace {

const char* const kHighlight = "rgb(221,58,95)";
constexpr int kWidth = 400;
constexpr int kHeight = 220;

// "<prefix><value>" with the value in the highlight colour; both are shown as
// plain text whatever they hold.
QString HighlightedLine(const QString& prefix, const QString& value)
{
    // The labels using this are rich text, so the escaping matters: a path holding "<b>" goes in
    // as "&lt;b&gt;" and appears literally.
    return "<span style=\"color: rgba(255,255,255,204); font-size: 13px;\">" + prefix.toHtmlEscaped() +
           "</span><span style=\"color: " + kHighlight + "; font-size: 13px;\">" + value.toHtmlEscaped() + "</span>";
}

QString PlainPrefix(const QString& prefix)
{
    return "<span style=\"color: rgba(255,255,255,204); font-size: 13px;\">" + prefix.toHtmlEscaped() + "</span>";
}

std::string LowerAscii(std::string s)
{
    // Just ASCII letters change, whatever the locale; the bytes of other UTF-8 characters pass
    // through untouched.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder. An empty path or a
    // failed stat gives false.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace

RuzZovoSafeAlertViewController::RuzZovoSafeAlertViewController(const Json::Value& userInfo, QObject* parent)
    : RuzNewSceneBaseViewController(userInfo, parent)
{
    const Json::Value info = userInfo.isObject() ? userInfo : Json::Value(Json::objectValue);
    // The labels do not exist yet, so the setters just store the texts. Missing or non-string
    // fields become empty strings.
    setStrThreatPath(info["strThreatPath"].isString() ? info["strThreatPath"].asString() : std::string());
    setStrThreatType(info["strThreatType"].isString() ? info["strThreatType"].asString() : std::string());
}

void RuzZovoSafeAlertViewController::viewDidLoad()
{
    RuzNewSceneBaseViewController::viewDidLoad();
    QWidget* v = view();
    v->setObjectName(kIdentifier);
    v->setAttribute(Qt::WA_StyledBackground);
    // The selector matches by object name, so it holds just while kIdentifier is this same text.
    // Naming the widget keeps the background from spreading to its children.
    v->setStyleSheet("QWidget#RuzZovoSafeAlertViewController { background: transparent; }");

    tesksafeAlertView = new QWidget(v);
    tesksafeAlertView->setObjectName("tesksafeAlertView");
    tesksafeAlertView->setAttribute(Qt::WA_StyledBackground);
    tesksafeAlertView->setStyleSheet("QWidget#tesksafeAlertView { background: rgb(31,31,31); }");
    tesksafeAlertView->setGeometry(0, 0, kWidth, kHeight);

    tesksafeStaticView = new QWidget(tesksafeAlertView);
    tesksafeStaticView->setObjectName("tesksafeStaticView");
    tesksafeStaticView->setAttribute(Qt::WA_StyledBackground);
    tesksafeStaticView->setStyleSheet("QWidget#tesksafeStaticView { background: rgb(31,31,31); }");
    tesksafeStaticView->setGeometry(24, 20, kWidth - 48, 132);

    // The three rows start at 0, 28 and 88; the last ends at 88 + 44 = 132, the height of
    // tesksafeStaticView.
    auto label = [this](const char* name, int y, int h) {
        auto* l = new QLabel(tesksafeStaticView);
        l->setObjectName(name);
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setGeometry(0, y, kWidth - 48, h);
        return l;
    };
    tesksafeStatic1 = label("tesksafeStatic1", 0, 22);
    tesksafeStatic1->setTextFormat(Qt::RichText);
    tesksafeStatic1->setText(PlainPrefix(NSLocalizedString("RUZ_TESKSAFE_ALERT_TIP_STATIC1")));
    tesksafeStatic2 = label("tesksafeStatic2", 28, 54);
    tesksafeStatic2->setTextFormat(Qt::PlainText);
    tesksafeStatic2->setStyleSheet("color: rgba(255,255,255,204); font-size: 13px;");
    tesksafeStatic2->setText(NSLocalizedString("RUZ_TESKSAFE_ALERT_TIP_STATIC2"));
    tesksafeStatic3 = label("tesksafeStatic3", 88, 44);
    tesksafeStatic3->setTextFormat(Qt::RichText);
    tesksafeStatic3->setText(PlainPrefix(NSLocalizedString("RUZ_TESKSAFE_ALERT_TIP_STATIC3")));

    tesksafeOpenFileBtn = new UIButton(tesksafeAlertView);
    tesksafeOpenFileBtn->setObjectName("tesksafeOpenFileBtn");
    // With a width of 400 the buttons start at 50 and 210, each 140 wide, which leaves a gap of 20
    // and equal margins of 50.
    tesksafeOpenFileBtn->setGeometry(kWidth / 2 - 150, kHeight - 52, 140, 32);
    tesksafeOpenFileBtn->setTitle(NSLocalizedString("RUZ_TESKSAFE_ALERT_OPEN_FILE_BTN"));
    tesksafeOpenFileBtn->setTitleColor(QColor(255, 255, 255));
    tesksafeOpenFileBtn->setBackgroundColor(QColor(66, 66, 66));
    // Stays hidden until resetThreatPath finds the reported file.
    tesksafeOpenFileBtn->setHidden(true);

    tesksafeKownBtn = new UIButton(tesksafeAlertView);
    tesksafeKownBtn->setObjectName("tesksafeKownBtn");
    tesksafeKownBtn->setGeometry(kWidth / 2 + 10, kHeight - 52, 140, 32);
    tesksafeKownBtn->setTitle(NSLocalizedString("RUZ_TESKSAFE_ALERT_KNOW_BTN"));
    tesksafeKownBtn->setTitleColor(QColor(255, 255, 255));
    tesksafeKownBtn->setBackgroundColor(QColor(55, 115, 245));

    // The QPointer turns null when the controller is destroyed, so a click arriving after that
    // does nothing.
    QPointer<RuzZovoSafeAlertViewController> self(this);
    tesksafeKownBtn->addTarget([self](UIButton*) {
        if (self) self->kownBtnClick();
    });
    tesksafeOpenFileBtn->addTarget([self](UIButton*) {
        if (self) self->threadOpenBtn();
    });
    // These come last because they need the labels and both buttons. With an empty path
    // resetThreatPath returns early, so layoutButtons is called here as well to centre the
    // acknowledgement.
    resetThreatType();
    resetThreatPath();
    layoutButtons();
}

void RuzZovoSafeAlertViewController::layoutButtons()
{
    // Side by side, or the acknowledgement alone in the middle.
    const bool both = !tesksafeOpenFileBtn->isHidden();
    // isHidden reports the button's own flag, so this also works before the window is shown. The
    // acknowledgement starts at 210 beside the other button, or at (400 - 140) / 2 = 130 alone.
    tesksafeKownBtn->setGeometry(both ? kWidth / 2 + 10 : (kWidth - 140) / 2, kHeight - 52, 140, 32);
}

void RuzZovoSafeAlertViewController::catchNSWindowSuccess()
{
    if (!deskBridge()) return;
    deskBridge()->hiddenWindowButton(kDeskButtonZoom);
    deskBridge()->hiddenWindowButton(kDeskButtonMinimise);
    deskBridge()->hiddenWindowButton(kDeskButtonClose);
    deskBridge()->alertLocate(kDeskLocateCentre);
}

void RuzZovoSafeAlertViewController::setStrThreatType(const std::string& type)
{
    strThreatType_ = type;
    resetThreatType();
}

void RuzZovoSafeAlertViewController::setStrThreatPath(const std::string& path)
{
    strThreatPath_ = path;
    resetThreatPath();
}

void RuzZovoSafeAlertViewController::resetThreatType()
{
    // Before viewDidLoad there is no label to fill; an empty type leaves the bare prefix in place.
    if (!tesksafeStatic1 || strThreatType_.empty()) return;
    // A type of "Trojan" looks up "RUZ_TESKSAFE_ALERT_TYPE_trojan". A lookup that gives back the
    // key itself means there is no such entry.
    const std::string key = "RUZ_TESKSAFE_ALERT_TYPE_" + LowerAscii(strThreatType_);
    QString name = NSLocalizedString(key.c_str());
    // A type the tables do not know is shown as the agent named it.
    if (name == QString::fromStdString(key)) name = QString::fromStdString(strThreatType_);
    tesksafeStatic1->setText(HighlightedLine(NSLocalizedString("RUZ_TESKSAFE_ALERT_TIP_STATIC1"), name));
}

void RuzZovoSafeAlertViewController::resetThreatPath()
{
    if (!tesksafeStatic3 || strThreatPath_.empty()) return;
    if (FileExists(strThreatPath_)) {
        tesksafeOpenFileBtn->setHidden(false);
    } else {
        strThreatPath_ = NSLocalizedString("RUZ_TESKSAFE_ALERT_NOT_FIND_FILE").toStdString();
        tesksafeOpenFileBtn->setHidden(true);
    }
    // The button's visibility has just been decided, so the acknowledgement must be placed again.
    layoutButtons();
    tesksafeStatic3->setText(HighlightedLine(NSLocalizedString("RUZ_TESKSAFE_ALERT_TIP_STATIC3"),
                                             QString::fromStdString(strThreatPath_)));
}

void RuzZovoSafeAlertViewController::kownBtnClick()
{
    if (deskBridge()) deskBridge()->closeWindow();
}

std::string RuzZovoSafeAlertViewController::FolderOfPath(const std::string& path)
{
    // "/a/b.txt" gives "/a", "/b.txt" gives "/", and a text without a slash comes back unchanged.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void RuzZovoSafeAlertViewController::threadOpenBtn()
{
    // The folder is checked at the click, since it may have gone after the alert was filled.
    const std::string folder = FolderOfPath(strThreatPath_);
    // Only a folder is handed on: the reported file itself is never opened.
    if (!IsDirectory(folder)) return;
    if (auto w = Workspace::Current()) w->Open(folder);
}

void RegisterTesksafeAlertWindow()
{
    // The factory returns a new controller without a parent, so whoever calls it takes over
    // ownership.
    RootControllerRegistry::shared().add(RuzZovoSafeAlertViewController::kIdentifier, [](const Json::Value& info) {
        return new RuzZovoSafeAlertViewController(info);
    });
}
