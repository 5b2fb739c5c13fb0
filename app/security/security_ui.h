// What the account-security screens share: texts of localisation keys, the
// look's colours, a table of index-widget rows, and the release of a
// presented screen once it has been dismissed.
#pragma once

#include <QColor>
#include <QString>

#include <functional>
#include <string>

class QStandardItemModel;
class QTableView;
class QWidget;
class UIViewController;

namespace securityui {

QString L(const char* key);
QString Q(const std::string& text);
std::string S(const QString& text);

// The link blue of the row buttons, and the theme's error red.
inline QColor LinkBlue() { return QColor(55, 115, 245); }
inline QColor ErrorRed() { return QColor(221, 58, 95); }
QColor White(double alpha);

// A one-column table of index-widget rows of `rowHeight`, clear, with no
// headers, grid, frame, selection or focus; a thin scroll bar when the rows
// outgrow it.
QTableView* MakeRowTable(QWidget* parent, const char* name, int rowHeight, QStandardItemModel** model);

// Dismisses `controller` from its presenter and deletes it afterwards.
void DismissAndRelease(UIViewController* controller, bool animated, std::function<void()> completion = {});

// The analytics page of every account-security event.
inline constexpr const char* kAnalyticsPage = "安全中心";
void SendClick(const char* element);

}  // namespace securityui
