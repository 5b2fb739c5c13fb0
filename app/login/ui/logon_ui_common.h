// Small helpers the login screens share: localized texts (a "%@" format
// filled in after the lookup, never through printf), the look's colours and
// fonts, and the release of a presented screen once it is dismissed.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <functional>
#include <string>

#include "app/uikit/ui_view.h"

class DLLinkLabel;
class QStandardItemModel;
class QTableView;
class UIViewController;

namespace logonui {

QString L(const char* key);
QString L(const std::string& key);
// `format` with its "%@" placeholders replaced in order by `args`.
QString Fill(const QString& format, std::initializer_list<QString> args);
QString Q(const std::string& text);
std::string S(const QString& text);

QColor White(double alpha);
QFont SystemFont(int pixelSize, bool bold = false);

// A screen's view that tells its controller when it was resized.
class ResizingView : public UIView {
public:
    std::function<void()> resized;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// The agreement line's two links (user agreement, privacy policy), opened in
// the system browser through their short links.
void AddAgreementLinks(DLLinkLabel* label);

// A one-column table of index-widget rows: no headers, grid, frame,
// selection, focus or scroll bars, on `background` (a style-sheet colour).
QTableView* MakeRowTable(QWidget* parent, const char* name, const char* background, QStandardItemModel** model);

// Dismisses `controller` from its presenter and deletes it afterwards (a
// dismissed controller is owned by nobody).
void DismissAndRelease(UIViewController* controller, bool animated, std::function<void()> completion = {});

}  // namespace logonui
