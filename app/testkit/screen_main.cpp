// gtest main of the screen suites: the Qt platform is offscreen unless the
// caller chose one, so the suites run without a display. At the end the
// library's contact sheets are drawn again with the screens this run saved.
#include <QApplication>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/testkit/contact_sheet.h"
#include "app/widgets/theme/app_theme.h"

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // The program's own look, as the app's main sets it.
    AppTheme::apply(app);
    int status = RUN_ALL_TESTS();
    WriteLibrarySheets();
    return status;
}
