// One contact sheet of the alert family's states as a user meets them, each
// captioned: screens/widgets-alerts-sheet.png.
#include <QLineEdit>
#include <QPainter>

#include "app/api/fake_acc_mgr.h"
#include "app/testkit/contact_sheet.h"
#include "app/widgets/alert_custom_view.h"
#include "app/uikit/ui_button.h"
#include "app/widgets/alert_manager.h"
#include "app/widgets/common_remind_view.h"
#include "app/widgets/custom_confirm_button.h"
#include "app/widgets/empty_view.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/tests/widget_screen.h"
#include "app/widgets/theme/sqr_code_vendor.h"
#include "app/widgets/theme/ui_color.h"
#include "app/widgets/theme/ui_image.h"

namespace {

// A bundle whose lookup answers LANG and returns null for every other name, so the language comes
// from `locale` and not from the machine the test runs on.
std::shared_ptr<Bundle> BundleFor(const char* locale)
{
    // The closure holds its own copy of the string, so the pointer it returns stays good for as
    // long as the closure lives.
    std::string lang = locale;
    return std::make_shared<QtBundle>("2.1.0", "2.1.0.1", [lang](const char* name) -> const char* {
        return std::string(name) == "LANG" ? lang.c_str() : nullptr;
    });
}

// Puts a fake account manager in place of the installed one, so a test can switch the kind of
// account. ~AlertsSheet runs before ~WidgetScreen, so the previous manager is back by the time the
// scenes are destroyed.
class AlertsSheet : public WidgetScreen {
protected:
    AlertsSheet() : accounts(std::make_shared<FakeAccMgr>()) { previous = RuzAccMgr::install(accounts); }
    ~AlertsSheet() override { RuzAccMgr::install(previous); }
    void closeTop()
    {
        // The cast yields null when the top controller is no RuzAlert, and then nothing is
        // dismissed. The drain that follows also runs the deferred deletions before the next state
        // is shown.
        if (auto* a = qobject_cast<RuzAlert*>(UIApplication::sharedApplication()->_topViewController()))
            a->dismiss();
        drain();
    }
    // The dialog over its window, as the user sees both.
    QImage dialogOverWindow()
    {
        QImage shot = mainWindow()->grab().toImage();
        // The dialog is a window of its own, so the main window's grab does not hold it and it has
        // to be painted on. With no dialog open the plain window is returned.
        RuzAlertDialog* d = AlertManager::currentDialog();
        if (d) {
            QPainter p(&shot);
            // Black at 60 of 255 dims the window: the root's grey 18 becomes about 14 (18 x 195 /
            // 255). The fill comes before the dialog is drawn, or it would dim that too.
            p.fillRect(shot.rect(), QColor(0, 0, 0, 60));
            QPoint at = mainWindow()->mapFromGlobal(d->pos());
            p.drawImage(at, d->grab().toImage());
        }
        return shot;
    }
    std::shared_ptr<FakeAccMgr> accounts;
    std::shared_ptr<RuzAccMgr> previous;
    ContactSheet sheet{3, 400};
};

// The alerts, card, toast and dialogs share one window, so each is taken away before the next is
// shown. Each language adds 15 pictures: three alerts, two of the countdown card, two toasts, six
// empty views and two dialogs.
TEST_F(AlertsSheet, EveryStateCaptioned)
{
    UIWindow* window = mainWindow();
    ASSERT_TRUE(window);
    QWidget* content = root()->view();
    for (const char* locale : {"en_US.UTF-8", "zh_CN.UTF-8"}) {
        ScopedSeam<Bundle> language(BundleFor(locale));
        bool zh = std::string(locale).rfind("zh", 0) == 0;
        QString lang = zh ? " (zh)" : " (en)";

        RuzAlert::alertWithViewController(
            root(), UIImage::imageNamed("alert_status_warning"),
            zh ? QString::fromUtf8("断开连接") : QString("Disconnect"),
            zh ? QString::fromUtf8("断开后，其他成员将无法访问本设备，直到您再次连接。")
               : QString("Members will not reach this device until you connect again."),
            zh ? QString::fromUtf8("不再提示") : QString("Don't ask again"), "", "", nullptr, nullptr);
        // Animations stand still until the virtual clock moves, so without this step the picture
        // would be taken at the very start of the alert's opening.
        advance(250);
        sheet.add(window, "Standard alert: image, check box, two buttons" + lang);
        closeTop();

        // The angle brackets matter here: text read as markup would lose the word inside them as
        // an unknown tag.
        RuzAlert::alertWithViewController(root(), QString(),
                                          zh ? QString::fromUtf8("服务器返回：<账号> 已在其他设备登录") : QString("Server said: <account> signed in elsewhere"),
                                          "", std::function<bool()>());
        advance(250);
        sheet.add(window, "One-button alert, no title, server text shown as sent" + lang);
        closeTop();

        RuzAlert::alertUpgradeWithViewController(nullptr, zh ? QString::fromUtf8("发现新版本 2.2.0") : QString("Version 2.2.0 is available."),
                                                 zh ? QString::fromUtf8("更新后直连更快。") : QString("It brings faster direct links."),
                                                 "", "", nullptr);
        advance(250);
        sheet.add(window, "Message pair (update), 192 high" + lang);
        closeTop();

        auto* countdown = AlertCustomView::alertWithShit(zh ? QString::fromUtf8("张三的 MacBook") : QString("Work PC"),
                                                         content, nullptr, nullptr);
        // Two seconds in, three are left; the next three bring the card to five seconds and its
        // ready state.
        advance(2000);
        sheet.add(window, "Countdown card, counting (3 s left)" + lang);
        advance(3000);
        sheet.add(window, "Countdown card, ready" + lang);
        countdown->removeFromSuperview();
        drain();

        // One toast serves both pictures, with no virtual time passing between them. It is deleted
        // by hand afterwards, so that it does not stay over the content in later pictures.
        auto* toast = new CommonRemindView(content, 50);
        toast->setMinWidth(200);
        toast->move(400, 420);
        toast->displayContentString(zh ? QString::fromUtf8("地址已复制") : QString("Address copied"),
                                    UIImage::imageNamed("remind_success"), 3);
        sheet.add(window, "Toast with icon" + lang);
        toast->displayWithContentString(
            zh ? QString::fromUtf8("成员列表刷新失败，网络发生了变化，稍后会自动重试，请不要关闭本窗口。")
               : QString("The member list could not be refreshed because the network changed; it will be tried again."));
        sheet.add(window, "Toast at its maximum width, wrapped" + lang);
        delete toast;

        for (bool zovo : {false, true}) {
            // Set before each view is built, so the view meets the account kind its caption names.
            // Three statuses for two kinds give six pictures.
            accounts->setZovoAccount(zovo);
            for (uint64_t status : {0u, 2u, 5u}) {
                EmptyView v;
                v.resize(800, 420);
                v.setStatus(status);
                sheet.add(&v, QString("Empty view, status %1, %2 account").arg(status).arg(zovo ? "maker" : "UID") + lang);
            }
        }

        AlertManager::showAlertWithTitle(zh ? QString::fromUtf8("退出登录") : QString("Sign out"),
                                         zh ? QString::fromUtf8("确定要退出当前账号吗？") : QString("Sign out of this account?"),
                                         zh ? QString::fromUtf8("退出") : QString("Sign out"),
                                         zh ? QString::fromUtf8("取消") : QString("Cancel"), nullptr, nullptr);
        sheet.add(dialogOverWindow(), "System alert: question" + lang);
        // dialogOverWindow() pictures whatever currentDialog() returns, so the question is closed
        // before the prompt opens.
        AlertManager::currentDialog()->close();
        AlertManager::showInputAlertWithTitle(zh ? QString::fromUtf8("重命名设备") : QString("Rename device"), "",
                                              {zh ? QString::fromUtf8("取消") : QString("Cancel"), zh ? QString::fromUtf8("保存") : QString("Save")},
                                              {"Work PC"}, {zh ? QString::fromUtf8("名称") : QString("Name"), zh ? QString::fromUtf8("备注") : QString("Note")}, nullptr);
        sheet.add(dialogOverWindow(), "System alert: prompt, two fields, one text" + lang);
        AlertManager::currentDialog()->close();
        drain();
    }

    // Built after the loop, so it is pictured once. The buttons are its children and are deleted
    // with it at the end of the test.
    UIView buttons(QRectF(0, 0, 400, 150));
    buttons.setBackgroundColor(QColor(18, 18, 18));
    auto add = [&](UIButton* b) { b->show(); };
    auto* filled = new CustomConfirmButton(QRectF(16, 16, 110, 32), &buttons);
    filled->setTitle(QString::fromUtf8("立即连接"));
    add(filled);
    auto* hovered = new CustomConfirmButton(QRectF(144, 16, 110, 32), &buttons);
    hovered->setTitle("Connect");
    hovered->setSelected(true);
    add(hovered);
    auto* disabled = new CustomConfirmButton(QRectF(272, 16, 110, 32), &buttons);
    disabled->setTitle("Submit");
    disabled->setEnabled(false);
    add(disabled);
    auto* outlined = new CustomConfirmButton(QRectF(16, 64, 110, 32), &buttons);
    outlined->setBackgroundModel(1);
    outlined->setTitle("Disconnect");
    add(outlined);
    auto* bordered = new MacMouseHightButton(&buttons);
    bordered->setGeometry(144, 64, 110, 32);
    bordered->setTitle(QString::fromUtf8("企业认证"));
    add(bordered);
    add(new CloseSytstemButton(QRectF(272, 72, 16, 16), &buttons));
    auto* qr = new UIImageView(SQRCodeVendor::creatQRImageWithMessage("https://example.invalid/join?code=ZV-42",
                                                                       QSizeF(44, 44)),
                               &buttons);
    qr->move(320, 60);
    qr->show();
    sheet.add(&buttons, "Buttons: filled, hovered, disabled; outlined, bordered, close; a QR code");

    std::string path = sheet.save("widgets-alerts-sheet");
    EXPECT_FALSE(path.empty());
    // Two languages at 15 pictures each and the button picture make 31, one above this floor.
    EXPECT_GE(sheet.size(), 30u);
}

}  // namespace
