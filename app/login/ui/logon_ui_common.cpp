/*
 * Provides the text, colour, font, table and dismissal helpers that the login screens build on.
 * Strings are looked up as std::string and turned into QString at this boundary. The agreement
 * links reach outside the screens: a click asks the login service for a short link and passes the
 * result to the web page router.
 */
#include "app/login/ui/logon_ui_common.h"

#include <QHeaderView>
#include <QPointer>
#include <QResizeEvent>
#include <QStandardItemModel>
#include <QTableView>

#include "app/foundation/platform/bundle.h"
#include "app/login/ui/logon_screen_seams.h"
#include "app/shell/base_view_controller.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_view_controller.h"
#include "app/widgets/dl_link_label.h"

namespace logonui {

QString L(const char* key) { return QString::fromStdString(LocalizedString(key)); }
QString L(const std::string& key) { return QString::fromStdString(LocalizedString(key)); }

QString Fill(const QString& format, std::initializer_list<QString> args) { return NSStringWithTexts(format, args); }

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// `alpha` runs from 0, fully transparent, to 1, opaque.
QColor White(double alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }

QFont SystemFont(int pixelSize, bool bold)
{
    // The size is in pixels, not points, so it doesn't vary with the screen's DPI. It must be
    // above zero, as Qt rejects other values with a warning.
    QFont f;
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

void ResizingView::resizeEvent(QResizeEvent* event)
{
    // The base class handles the event first, so the callback runs after the view's own resize
    // work. The callback may be left unset.
    UIView::resizeEvent(event);
    if (resized) resized();
}

void AddAgreementLinks(DLLinkLabel* label)
{
    QTextCharFormat link;
    link.setForeground(QColor(55, 115, 245));
    // The number is the short link type. It is stored with the link as a QVariant and read back on
    // the click, so a click on the privacy policy asks for type 4. The service is looked up at
    // that moment, not when the label is set up.
    for (auto [key, type] : {std::pair{"RUZ_USER_AGREEMENT", int64_t(3)}, std::pair{"RUZ_PRIVACY_POLICY", int64_t(4)}}) {
        label->addClickText(L(key), link, QVariant(qlonglong(type)), [](const QVariant& v) {
            LogonScreenService::shared()->getShortLinkURL(v.toLongLong(), [](const std::optional<std::string>& url) {
                // A missing or empty address opens nothing.
                if (url && !url->empty()) RuzWebPageRouter::shared()->openInExternalBrowser(url);
            });
        });
    }
}

QTableView* MakeRowTable(QWidget* parent, const char* name, const char* background, QStandardItemModel** model)
{
    auto* t = new QTableView(parent);
    // The table is the model's parent, so the pointer handed out through `model` is borrowed: it
    // is valid while the table lives and must not be deleted separately.
    t->setObjectName(name);
    *model = new QStandardItemModel(t);
    t->setModel(*model);
    t->horizontalHeader()->hide();
    t->verticalHeader()->hide();
    t->horizontalHeader()->setStretchLastSection(true);
    t->setShowGrid(false);
    t->setFrameShape(QFrame::NoFrame);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setFocusPolicy(Qt::NoFocus);
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->setStyleSheet(QString("QTableView { background: %1; border: none; }").arg(background));
    return t;
}

void DismissAndRelease(UIViewController* controller, bool animated, std::function<void()> completion)
{
    RuzDismissAndRelease(controller, animated, std::move(completion));
}

}  // namespace logonui
