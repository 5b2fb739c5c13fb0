// The consent dialog for the user agreement and privacy documents: a title
// naming them, an explanation (or what changed), one link per document and
// a row of buttons. The caller decides what a link opens and what the
// answer does; the dialog stores nothing.
#pragma once

#include <QPointer>

#include <functional>
#include <vector>

#include "app/shell/agreement/agreement_text.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_view_controller.h"

class QLabel;
class QTextEdit;

class UserAgreementbutton : public UIButton {
    Q_OBJECT
public:
    explicit UserAgreementbutton(QWidget* parent = nullptr);
    bool isSplitLine() const { return split_; }
    void setIsSplitLine(bool split);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool split_ = false;
};

class UserAgreementViewController : public UIViewController {
    Q_OBJECT
public:
    using ClickUrlBlock = std::function<UIViewController*(const QString& url)>;
    using Completion = std::function<void(int index, const QString& title)>;
    using Answer = std::function<void(bool accepted, const QString& title)>;
    static constexpr int kWidth = 320, kInner = 270, kMaxTextHeight = 300;

    // Nothing happens (and the completion is never called) without a
    // presenter or without documents.
    static UserAgreementViewController* showAlertViewWithViewController(UIViewController* presenter,
                                                                        const std::vector<AgreementInfo>& documents,
                                                                        bool isUpdata, ClickUrlBlock clickUrl,
                                                                        Answer completion);
    static UserAgreementViewController* showAlertViewWithViewController(UIViewController* presenter,
                                                                        const std::vector<AgreementInfo>& documents,
                                                                        bool isUpdata, const QStringList& buttonTitles,
                                                                        ClickUrlBlock clickUrl, Answer completion);

    UserAgreementViewController(std::vector<AgreementInfo> documents, bool isUpdata, QStringList buttonTitles,
                                ClickUrlBlock clickUrl, Completion completion, QObject* parent = nullptr);

    void viewDidLoad() override;
    QWidget* alertView();
    const QString& alertTitle() const { return title_; }
    const QString& alertContent() const { return content_; }
    // The height `text` needs at the text view's width (less its margins), at most 300.
    static int getTextHeightWithString(const QString& text, const QFont& font, int width);
    static QImage imageWithColor(const QColor& color, QSize size);

    void clickUrlButton(int tag);
    void clickAlertButton(int tag);
    void noticeClickWithIndex(int index);

    static QColor alertTitleColor() { return QColor(0x1d, 0x1d, 0x1f); }
    static QColor alertContentColor() { return QColor::fromRgbF(0.42, 0.42, 0.42); }
    static QColor alertWarningColor() { return QColor::fromRgbF(1.0, 0, 0.26); }
    static QColor alertLinkColor() { return QColor::fromRgbF(0, 0.48, 1.0); }
    static QColor alertTextHLColor() { return QColor::fromRgbF(0.6, 0.6, 0.6); }
    static QColor alertBackgroundHLColor() { return QColor::fromRgbF(0.88, 0.88, 0.88); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<AgreementInfo> documents_;
    QStringList titles_;
    ClickUrlBlock clickUrl_;
    Completion completion_;
    QString title_, content_;
    QPointer<QWidget> alertView_;
};
