/*
 * Drives the password sheet through its own widgets against a test peer, then checks its texts,
 * its status, the requests it sent and the code it handed back. Opened at status 0 it checks the
 * current password and moves on to 2 for the new one; 4 and 5 close with the code the check
 * returned. Status 1 is the SMS check, reached by switching from a password check, and 3 replaces
 * an initial password. The fixture's helpers share the current sheet and its result, so a test
 * opens a sheet first and confirms afterwards; tests that send requests start the peer before
 * that.
 */
#include <gtest/gtest.h>

#include "app/foundation/utils/ruz_verify.h"
#include "app/security/tests/security_screen.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_label.h"
#include "app/widgets/countdown_button.h"
#include "app/widgets/ruz_input_view.h"

namespace {

class PasswordSheet : public SecurityScreen {
protected:
    // The sheet over the window in `status` for alice; its completion's code lands in `completed`.
    RuzResetPasswordViewController* open(int64_t status)
    {
        setData(AliceData());
        // A test may open several sheets in a loop, so the last result is dropped here; otherwise
        // an earlier code could satisfy a later check.
        completed.reset();
        sheet = RuzResetPasswordViewController::alertRPVWithStatus(status, root(), [this](const std::string& code) {
            completed = code;
        });
        drain();
        return sheet;
    }
    // The null test comes first because the sheet may already be destroyed, and the later operands
    // dereference it. A hidden view, or a root that presents something else, also counts as
    // closed.
    bool closed() { return !sheet || !sheet->view()->isVisible() || root()->presentedViewController() != sheet; }
    // Dereferences the sheet without a null test, so call it while the sheet is still open.
    std::string error() const { return sheet->errorLabel->text().toStdString(); }
    static std::string K(const char* key) { return T(key).toStdString(); }
    // Confirms and waits for the answer (the confirm button is enabled again, or the sheet closed).
    void confirm()
    {
        click(sheet->confirmButton);
        // Input refused on the spot leaves the button enabled, so the wait ends at once. closed()
        // is evaluated first and keeps the lambda from touching a destroyed sheet. The result of
        // the wait is dropped, so a confirm that never finishes shows up in the caller's own
        // expectations.
        until([this] { return closed() || sheet->confirmButton->isEnabled(); });
        drain();
    }
    // Counts the requests the peer recorded on a path; 0 after a confirm shows that the input was
    // refused before anything was sent.
    size_t sent(const char* path) const { return peer->api().ReceivedOn(path).size(); }

    // QPointer turns null when Qt deletes the controller, which is what lets closed() ask about a
    // sheet that is gone.
    QPointer<RuzResetPasswordViewController> sheet;
    // No value means the completion was never called; an empty string means it was called without
    // a code. The tests rely on that difference.
    std::optional<std::string> completed;
};

TEST_F(PasswordSheet, ChangingThePasswordChecksTheCurrentOneThenTakesTheNewOne)
{
    startPeer();
    auto* s = open(0);
    EXPECT_EQ(s->titleLabel->text(), T("RUZ_SETTING_RESET_PASSWORD"));
    EXPECT_EQ(s->uidLabel->text().toStdString(), "UID:alice-vpn");
    EXPECT_EQ(s->contentConstraint_height, 196);
    EXPECT_TRUE(s->changResetButton->isVisibleTo(s->view()));
    saveWindow("security_sheet-0-zh");
    // Empty, then a wrong password: the server's text, the status kept.
    confirm();
    EXPECT_EQ(error(), K("PASSWORD_EMPTY"));
    EXPECT_EQ(sent("/client/v2/vpnid/verify-password"), 0u);
    s->oldPasswordTextfield->setText("wrong-one");
    confirm();
    EXPECT_EQ(error(), "密码错误");
    EXPECT_EQ(s->status(), 0);
    saveWindow("security_sheet-error-zh");
    // The right one: the one-time code, then the new password.
    s->oldPasswordTextfield->setText("alice-secret");
    confirm();
    // The same sheet moves from 0 to 2 in place, so the pointer from open() stays in use and the
    // content grows from 196 to 240.
    EXPECT_EQ(s->status(), 2);
    // rfind with position 0 is a prefix test: it gives 0 when the code starts with "sec-" and npos
    // otherwise.
    EXPECT_EQ(s->queryCode.rfind("sec-", 0), 0u);
    EXPECT_EQ(s->contentConstraint_height, 240);
    EXPECT_FALSE(s->changResetButton->isVisibleTo(s->view()));
    EXPECT_EQ(s->confirmButton->currentTitle(), T("ALERT_SURE"));
    // The MD5 the server expects, never the password itself.
    EXPECT_EQ(peer->api().ReceivedOn("/client/v2/vpnid/verify-password").back().json()["pwd"].asString(),
              RuzVerify::md5("alice-secret"));
    saveWindow("security_sheet-2-zh");
    struct Case {
        const char* a;
        const char* b;
        std::string error;
    };
    // The first pair stops at the empty check. A missing repeat and a repeat that differs in its
    // last digit both get the mismatch text. The count after the loop shows that none of the three
    // reached the server.
    for (const Case& c : {Case{"", "", K("PASSWORD_EMPTY")}, Case{"abc12345", "", K("RUZ_SETTING_RESET_PASSWORD_SAME")},
                          Case{"abc12345", "abc12346", K("RUZ_SETTING_RESET_PASSWORD_SAME")}}) {
        s->nPassword0Textfield->setText(c.a);
        s->nPassword1Textfield->setText(c.b);
        confirm();
        EXPECT_EQ(error(), c.error) << c.a << "/" << c.b;
    }
    EXPECT_EQ(sent("/client/v2/vpnid/set-password"), 0u);
    s->nPassword0Textfield->setText("n3w-secret");
    s->nPassword1Textfield->setText("n3w-secret");
    confirm();
    EXPECT_TRUE(closed());
    ASSERT_TRUE(completed);
    // Changing the password hands back an empty string, since no later step needs a code.
    EXPECT_EQ(*completed, "");
    // The new password holds: the next check takes it, the old one is refused.
    apitest::Result ok, old;
    RuzApiMgr::verifyOldPassword("n3w-secret", apitest::OkInto(ok), apitest::FailInto(ok));
    RuzApiMgr::verifyOldPassword("alice-secret", apitest::OkInto(old), apitest::FailInto(old));
    // Both checks run at the same time, so neither result may be read until both are done.
    ASSERT_TRUE(until([&] { return ok.done && old.done; }));
    EXPECT_TRUE(ok.ok);
    EXPECT_FALSE(old.ok);
}

TEST_F(PasswordSheet, ACheckWithoutACodeStaysAndCompletesNothing)
{
    startPeer();
    // The peer answers with success but an empty object, so the request itself works and just the
    // code is missing.
    peer->api().SetOverride("POST", "/client/v2/vpnid/verify-password", 200, "{}");
    for (int64_t status : {0, 4, 5}) {
        auto* s = open(status);
        s->oldPasswordTextfield->setText("alice-secret");
        confirm();
        EXPECT_FALSE(closed()) << status;
        EXPECT_EQ(s->status(), status);
        EXPECT_EQ(error(), K("RUZ_SETTING_CHECK_NO_CODE")) << status;
        EXPECT_TRUE(s->confirmButton->isEnabled());
        // This asks whether the optional holds a value, so a completion called with an empty
        // string would fail here too.
        EXPECT_FALSE(completed) << status;
        // Closes the sheet that stayed open, so the next round starts with nothing presented over
        // the root.
        s->cancelButtonClick();
        drain();
    }
}

TEST_F(PasswordSheet, TheUnbindChecksCloseWithTheirCode)
{
    startPeer();
    for (int64_t status : {4, 5}) {
        auto* s = open(status);
        EXPECT_EQ(s->titleLabel->text(), T(status == 4 ? "RUZ_SETTING_UNBIND_MOBILE_TITLE" : "RUZ_SETTING_UNBIND_WX_TITLE"));
        EXPECT_EQ(s->confirmButton->currentTitle(), T("NEXT_STEP"));
        saveWindow("security_sheet-" + std::to_string(status) + "-zh");
        s->oldPasswordTextfield->setText("alice-secret");
        confirm();
        EXPECT_TRUE(closed()) << status;
        // Asserted, not just expected, because the next line dereferences the optional.
        ASSERT_TRUE(completed) << status;
        EXPECT_EQ(completed->rfind("sec-", 0), 0u);
    }
}

TEST_F(PasswordSheet, TheSmsCheckRefusesBadCodesBeforeAnyRequest)
{
    startPeer();
    auto* s = open(4);
    click(s->changResetButton);
    drain();
    EXPECT_EQ(s->status(), 1);
    // The opening status's title stays.
    EXPECT_EQ(s->titleLabel->text(), T("RUZ_SETTING_UNBIND_MOBILE_TITLE"));
    // The mask keeps the first two and last two digits of the eleven: 13, seven stars, 01.
    EXPECT_EQ(s->mobileTextfield->text().toStdString(), "13*******01(" + K("RUZ_SETTING_BINDED") + ")");
    EXPECT_EQ(s->contentConstraint_height, 240);
    saveWindow("security_sheet-1-zh");
    // One code is too short, one too long and one has a letter; the six digits 246810 are accepted
    // further down.
    for (const char* bad : {"123", "1234567", "12a4"}) {
        s->verifycodeTextfield->setText(bad);
        confirm();
        EXPECT_EQ(error(), K("VERIFYCODE_ERROR")) << bad;
    }
    s->verifycodeTextfield->setText("");
    confirm();
    EXPECT_EQ(error(), K("VERIFYCODE_EMPTY"));
    EXPECT_EQ(sent("/client/v2/vpnid/verify-code"), 0u);
    // A failed send leaves the button usable at once; a sent one counts down.
    peer->api().SetOverride("POST", "/seccode/send-code", 400, R"({"code":400301,"message":"发送太频繁"})");
    click(s->mobileCodeButton);
    until([&] { return !error().empty(); });
    EXPECT_EQ(error(), "发送太频繁");
    EXPECT_FALSE(s->mobileCodeButton->isCountingDown());
    EXPECT_TRUE(s->mobileCodeButton->isEnabled());
    peer->api().ClearOverrides();
    click(s->mobileCodeButton);
    EXPECT_TRUE(s->mobileCodeButton->isCountingDown());
    // The refused send was the first request on this path, so the second one belongs to this
    // press.
    until([&] { return sent("/seccode/send-code") >= 2; });
    drain();
    EXPECT_EQ(peer->api().ReceivedOn("/seccode/send-code").back().json()["service"].asString(), "AccountSecurity");
    saveWindow("security_sheet-counting-zh");
    // Back and forth restores the opening status.
    click(s->changResetButton);
    drain();
    // Switching back returns to 4, not to 0, so the sheet still ends as an unbind check and hands
    // over its code.
    EXPECT_EQ(s->status(), 4);
    click(s->changResetButton);
    drain();
    s->verifycodeTextfield->setText("246810");
    confirm();
    EXPECT_TRUE(closed());
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->rfind("sec-", 0), 0u);
}

TEST_F(PasswordSheet, TheInitialPasswordsReplacementAndItsRefusals)
{
    startPeer();
    auto* s = open(3);
    EXPECT_EQ(s->titleLabel->text(), T("WARM_PROMPT"));
    EXPECT_EQ(s->uidLabel->text(), T("RESET_ORIGENALPWD"));
    EXPECT_EQ(s->foUidTextfield->text().toStdString(), "UID:alice-vpn");
    EXPECT_FALSE(s->changResetButton->isVisibleTo(s->view()));
    saveWindow("security_sheet-3-zh");
    confirm();
    EXPECT_EQ(error(), K("PASSWORD_EMPTY"));
    struct Case {
        const char* password;
        std::string error;
    };
    // Reusing the current password and choosing a five-letter one are refused with different
    // texts, and the sheet stays open for another try.
    for (const Case& c : {Case{"alice-secret", K("PASSWORD_ERROR")}, Case{"short", K("ORIGENALPWD_WEAK")}}) {
        s->foPasswordTextfield->setText(c.password);
        confirm();
        EXPECT_EQ(error(), c.error) << c.password;
        EXPECT_FALSE(closed());
    }
    s->foPasswordTextfield->setText("brand-new-1");
    confirm();
    EXPECT_TRUE(closed());
    ASSERT_TRUE(completed);
    EXPECT_EQ(*completed, "");
}

TEST_F(PasswordSheet, CancelCompletesNothingAndAnAccountWithoutANumberHasNoSmsCheck)
{
    startPeer();
    RuzAccApiData d = AliceData();
    d.accountModel.mobile.clear();
    setData(d);
    // Opened by hand because open() would set the default account data again and bring the number
    // back.
    sheet = RuzResetPasswordViewController::alertRPVWithStatus(0, root(), [this](const std::string& c) { completed = c; });
    drain();
    EXPECT_FALSE(sheet->changResetButton->isVisibleTo(sheet->view()));
    click(sheet->cancelButton);
    drain();
    EXPECT_TRUE(closed());
    EXPECT_FALSE(completed);
}

TEST_F(PasswordSheet, TheEyeShowsTheCurrentPassword)
{
    // No peer is started: the eye just flips the echo mode and nothing is confirmed.
    auto* s = open(0);
    s->oldPasswordTextfield->setText("alice-secret");
    EXPECT_EQ(s->oldPasswordTextfield->echoMode(), QLineEdit::Password);
    click(s->passwordSeeButton);
    EXPECT_EQ(s->oldPasswordTextfield->echoMode(), QLineEdit::Normal);
    click(s->passwordSeeButton);
    EXPECT_EQ(s->oldPasswordTextfield->echoMode(), QLineEdit::Password);
}

class PasswordSheetInEnglish : public EnglishSecurityScreen {};

TEST_F(PasswordSheetInEnglish, TheSheetsInEnglish)
{
    setData(AliceData());
    for (int64_t status : {0, 1, 2, 3, 4, 5}) {
        // Status 1 is not opened directly; the sheet opens at 0 and is switched. No completion is
        // needed, as each sheet is cancelled after its picture.
        auto* s = RuzResetPasswordViewController::alertRPVWithStatus(status == 1 ? 0 : status, root(), nullptr);
        if (status == 1) s->changResetButtonClick();
        drain();
        saveWindow("security_sheet-" + std::to_string(status) + "-en");
        s->cancelButtonClick();
        drain();
    }
}

}  // namespace
