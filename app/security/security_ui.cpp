/*
 * Small helpers shared by the security screens: text conversion and colour shorthands, a table
 * styled as a plain list, and thin forwards for dismissing a controller and reporting a click.
 * They keep no state of their own.
 */
#include "app/security/security_ui.h"

#include <QHeaderView>
#include <QPointer>
#include <QStandardItemModel>
#include <QTableView>

#include "app/shell/base_view_controller.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_view_controller.h"

namespace securityui {

QString L(const char* key) { return NSLocalizedString(key); }
QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }
// Alpha runs from 0 (clear) to 1 (opaque).
QColor White(double alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }

QTableView* MakeRowTable(QWidget* parent, const char* name, int rowHeight, QStandardItemModel** model)
{
    auto* t = new QTableView(parent);
    // The table is the model's parent and deletes it, so the pointer handed back through `model`
    // is borrowed and must not outlive the table.
    t->setObjectName(name);
    *model = new QStandardItemModel(t);
    t->setModel(*model);
    t->horizontalHeader()->hide();
    t->verticalHeader()->hide();
    t->horizontalHeader()->setStretchLastSection(true);
    // Fixed mode makes each row keep the default size set next, whatever its content or the user
    // does.
    t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    t->verticalHeader()->setDefaultSectionSize(rowHeight);
    t->setShowGrid(false);
    t->setFrameShape(QFrame::NoFrame);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setFocusPolicy(Qt::NoFocus);
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The handle's alpha of 51 out of 255 is white at 20 percent. Zero-height line buttons remove
    // the arrows, leaving only the handle visible.
    t->setStyleSheet(
        "QTableView { background: transparent; border: none; }"
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 51); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
    // The viewport is a widget of its own that would otherwise paint its background behind the
    // rows.
    t->viewport()->setAutoFillBackground(false);
    return t;
}

void DismissAndRelease(UIViewController* controller, bool animated, std::function<void()> completion)
{
    RuzDismissAndRelease(controller, animated, std::move(completion));
}

void SendClick(const char* element) { RUZAnalyticsManager::shared()->sensorsClickScreen(kAnalyticsPage, element, ""); }

}  // namespace securityui
