// The frame the member tab and the devops tab share: the search bar over
// the tree on the left, the pane of the panels on the right and a line
// between. The search bar's round button is titled "HOST_SEARCH" until a
// search result is chosen; then it is selected and titled by the result
// until the search is cancelled.
#pragma once

#include <QString>

#include "app/uikit/ui_button.h"
#include "app/uikit/ui_view.h"

namespace member_tab_frame {

struct Frame {
    UIView* left = nullptr;
    UIView* right = nullptr;
    UIView* search = nullptr;
    UIButton* button = nullptr;
};
// The frame inside `view` (of `width` x `height`): the search bar of
// `searchHeight` and the tree below it, `leftWidth` wide.
Frame Build(UIView* view, int width, int height, int leftWidth, int searchHeight);
// `child` fills a pane of the frame and follows its size.
void FillPane(QWidget* pane, QWidget* child);

// The button inside `bar` (of the bar's width less 12 points each side).
UIButton* MakeButton(UIView* bar);
// The normal title and the three states' title colours.
void SetTitles(UIButton* button);
// A chosen result: the button selected with `title`, the bar shown again.
void ShowResult(UIButton* button, UIView* bar, const QString& title);
// A cancelled search: the button deselected, the bar shown again.
void Cancel(UIButton* button, UIView* bar);

}  // namespace member_tab_frame
