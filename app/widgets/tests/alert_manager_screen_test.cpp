// The system alert dialogs over the top controller: actions, timers, prompts.
#include <QLineEdit>

#include "app/uikit/ui_button.h"
#include "app/widgets/alert_manager.h"
#include "app/widgets/tests/widget_screen.h"

namespace {

// Opens the alert dialogs that AlertManager builds and checks their buttons, their order, their
// timers and the callbacks they run. A test calls mainWindow() to have something to present on,
// opens a dialog through AlertManager, finds it again with dialog() and presses a button by its
// index in titles(). The last test leaves out the main window to see what happens when nothing can
// present the dialog. Time moves only by advance(), so the closing delays are exact.
class SystemAlertScreen : public WidgetScreen {
protected:
    // Asks AlertManager anew on each call, so it gives nullptr once the current dialog has closed;
    // helpers that dereference it need an open dialog.
    RuzAlertDialog* dialog() { return AlertManager::currentDialog(); }
    std::vector<QString> titles()
    {
        std::vector<QString> out;
        for (UIButton* b : dialog()->actions())
            out.push_back(b->currentTitle());
        return out;
    }
    void press(int index)
    {
        auto actions = dialog()->actions();
        // A negative index turns into a huge size_t and fails here too. The assertion returns from
        // press() alone, so the calling test still runs on.
        ASSERT_LT(size_t(index), actions.size());
        click(actions[size_t(index)]);
        // Tests look at the callbacks' results and at the closed dialog straight after press(), so
        // pending work is run before returning.
        drain();
    }
};

TEST_F(SystemAlertScreen, QuestionPutsCancelFirst)
{
    mainWindow();
    std::vector<std::string> ran;
    // The confirm title and callback come before the cancel ones here, although the dialog shows
    // them the other way round.
    AlertManager::showAlertWithTitle("Sign out", "Sign out of this account?", "Sign out", "Cancel",
                                     [&] { ran.push_back("confirm"); }, [&] { ran.push_back("cancel"); });
    ASSERT_TRUE(dialog());
    EXPECT_TRUE(dialog()->isModal() || dialog()->windowModality() == Qt::WindowModal);
    EXPECT_EQ(dialog()->parentWidget(), mainWindow());
    EXPECT_EQ(titles(), (std::vector<QString>{"Cancel", "Sign out"}));
    SaveScreen(dialog(), "system-alert-question");
    // Index 1 is "Sign out", since "Cancel" holds index 0. Only the confirm callback may run, and
    // the press also closes the dialog.
    press(1);
    EXPECT_EQ(ran, (std::vector<std::string>{"confirm"}));
    EXPECT_EQ(dialog(), nullptr);
}

TEST_F(SystemAlertScreen, ButtonListReportsIndexAndTitle)
{
    mainWindow();
    std::vector<std::pair<int, QString>> got;
    // Picks the two ends of the list. Every round needs its own dialog, because a press closes the
    // one before.
    for (int pick : {0, 2}) {
        AlertManager::showAlertWithTitle("Region", "", {"China", "Global", "Private"},
                                         [&](int i, const QString& t) { got.emplace_back(i, t); });
        EXPECT_EQ(titles(), (std::vector<QString>{"China", "Global", "Private"}));
        press(pick);
    }
    EXPECT_EQ(got, (std::vector<std::pair<int, QString>>{{0, "China"}, {2, "Private"}}));
}

TEST_F(SystemAlertScreen, ActionListEndsWithADestructiveCancel)
{
    mainWindow();
    int calls = 0;
    // The cancel title is appended after the listed ones: one entry plus "Cancel" makes two
    // buttons, so press(1) hits the cancel entry and the callback stays unused.
    AlertManager::showActionSheetWithTitle("Share", "", {"Copy link"}, "Cancel", [&](int, const QString&) { ++calls; });
    EXPECT_EQ(titles(), (std::vector<QString>{"Copy link", "Cancel"}));
    press(1);
    EXPECT_EQ(calls, 0) << "the cancel entry has no completion";
}

TEST_F(SystemAlertScreen, SelfClosingQuestion)
{
    mainWindow();
    int completions = 0;
    auto count = [&] { ++completions; };
    // Both callbacks raise the same counter, so it shows that a callback ran, whichever it was.
    // With the empty cancel title the confirm button moves to index 0.
    AlertManager::showAlertWithTitle("Update", "Restart now?", "Restart", "", count, count, 0);
    EXPECT_EQ(titles(), (std::vector<QString>{"Restart"})) << "no cancel for an empty title";
    advance(60000);
    ASSERT_TRUE(dialog()) << "0 s never closes";
    press(0);
    EXPECT_EQ(completions, 1);

    AlertManager::showAlertWithTitle("Update", "Restart now?", "Restart", "Later", count, count, 3);
    advance(2900);
    ASSERT_TRUE(dialog());
    // 2900 + 200 = 3100 ms, just past the 3 s limit, while the check before it was still 100 ms
    // short.
    advance(200);
    EXPECT_EQ(dialog(), nullptr) << "3 s closes it";
    EXPECT_EQ(completions, 1) << "silently";

    AlertManager::showAlertWithTitle("Update", "Restart now?", "Restart", "Later", count, count, 3);
    press(0);
    EXPECT_EQ(completions, 2);
    AlertManager::showAlertWithTitle("Again", "m", "OK", "", count, count, 3);
    // A QPointer turns null when its object is destroyed, so the check below asks for the dialog
    // to be deleted and not merely hidden.
    QPointer<RuzAlertDialog> second = dialog();
    advance(3100);
    EXPECT_TRUE(second.isNull()) << "a pressed dialog's timer leaves later ones alone";
}

TEST_F(SystemAlertScreen, PromptWithTwoFieldsAndOneText)
{
    mainWindow();
    std::optional<QStringList> texts;
    int index = -1;
    // The placeholders decide how many fields there are: two of them against one text give "alice"
    // in the first field and an empty second one.
    AlertManager::showInputAlertWithTitle("Rename", "", {"Cancel", "Save"}, {"alice"}, {"Name", "Note"},
                                          [&](int i, const QString&, const std::optional<QStringList>& t) {
                                              index = i;
                                              texts = t;
                                          });
    auto fields = dialog()->textFields();
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0]->text(), "alice");
    EXPECT_EQ(fields[1]->text(), "");
    EXPECT_EQ(fields[1]->placeholderText(), "Note");
    fields[1]->setText("laptop");
    SaveScreen(dialog(), "system-alert-prompt");
    press(1);
    EXPECT_EQ(index, 1);
    ASSERT_TRUE(texts.has_value());
    // The list has one entry per field in field order, and includes the text that was left as it
    // was.
    EXPECT_EQ(*texts, (QStringList{"alice", "laptop"}));

    // texts still holds the first prompt's list, so the check below fails both if the callback
    // gets a list and if it never runs.
    AlertManager::showInputAlertWithTitle("No fields", "", {"OK"}, {}, [&](int, const QString&, const std::optional<QStringList>& t) {
        texts = t;
    });
    press(0);
    EXPECT_FALSE(texts.has_value()) << "no placeholders: no list";
}

TEST_F(SystemAlertScreen, HighlightsTheFirstOccurrenceOnly)
{
    mainWindow();
    // "terms" occurs at positions 9 and 20 of the message and "absent" nowhere, so a missing word
    // must do no harm and only position 9 is coloured.
    AlertManager::showAlertWithTitle("Agreement", "Read the terms. The terms apply.", {"terms", "absent"}, "Agree",
                                     "Decline", nullptr, nullptr);
    const NSAttributedString& m = dialog()->messageLabel()->attributedText();
    int first = int(m.string().indexOf("terms"));
    int second = int(m.string().indexOf("terms", first + 1));
    EXPECT_EQ(m.formatAt(first).foreground().color(), QColor(55, 115, 245));
    EXPECT_NE(m.formatAt(second).foreground().color(), QColor(55, 115, 245));
    EXPECT_EQ(titles(), (std::vector<QString>{"Decline", "Agree"}));
    // Index 0 is "Decline", the cancel action, whose title is white at 0.4 opacity.
    EXPECT_EQ(dialog()->actions()[0]->currentTitleColor().resolve(dialog()), QColor::fromRgbF(1, 1, 1, 0.4f));
    SaveScreen(dialog(), "system-alert-highlight");
}

TEST_F(SystemAlertScreen, NoTopControllerLogsTheWarning)
{
    int calls = 0;
    // Without mainWindow() there is no controller to present on, so the call returns with no
    // dialog and one log line.
    AlertManager::showAlertWithTitle("t", "m", "OK", "Cancel", [&] { ++calls; }, [&] { ++calls; }, 3);
    EXPECT_EQ(AlertManager::currentDialog(), nullptr);
    auto lines = scene.logged("[AlertManager]");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[AlertManager] 无顶层 VC，无法展示 Alert"), std::string::npos) << lines[0];
    // The same call without the seconds argument. The count below covers the whole log, so staying
    // at 1 means this call added no line.
    AlertManager::showAlertWithTitle("t", "m", "OK", "Cancel", nullptr, nullptr);
    EXPECT_EQ(scene.logged("[AlertManager]").size(), 1u) << "only the self-closing form logs";
}

}  // namespace
