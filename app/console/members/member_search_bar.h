// The search bar above the member tab's and the devops tab's trees: a round
// button titled "HOST_SEARCH" until a search result is chosen; then it is
// selected and titled by the result until the search is cancelled.
#pragma once

#include <QString>

#include "app/uikit/ui_button.h"
#include "app/uikit/ui_view.h"

namespace member_search_bar {

// The button inside `bar` (of the bar's width less 12 points each side).
UIButton* MakeButton(UIView* bar);
// The normal title and the three states' title colours.
void SetTitles(UIButton* button);
// A chosen result: the button selected with `title`, the bar shown again.
void ShowResult(UIButton* button, UIView* bar, const QString& title);
// A cancelled search: the button deselected, the bar shown again.
void Cancel(UIButton* button, UIView* bar);

}  // namespace member_search_bar
