// A code entry of separate digit boxes driven by one hidden text field: what
// is typed or pasted fills the boxes left to right, and a full code runs the
// completion block (at most once per 0.8 s, so a retyped last digit does not
// send the code twice).
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/uikit/ui_label.h"

class VerifyCodeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int64_t kVerifyGuardMs = 800;

    VerifyCodeView(int itemCount, double itemMargin, std::function<void(const QString& code)> handle,
                   QWidget* parent = nullptr);

    int itemCount() const { return itemCount_; }
    double itemMargin() const { return itemMargin_; }
    std::function<void(const QString& code)> completeHandle;
    bool verifying() const { return verifying_; }

    // Reads the hidden field's text, keeps it and returns it.
    QString code();
    // Every box shows "*" and the hidden field is emptied.
    void clearTextField();
    // As if `text` were typed: a full code runs the completion.
    void fillTextField(const QString& text);
    void resignResponser();
    void endEditing(bool force);
    void setItemColor(const QColor& color);

    QLineEdit* textField() const { return textField_; }
    QPushButton* maskView() const { return maskView_; }
    const std::vector<UILabel*>& labels() const { return labels_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void configTextField();
    void layoutBoxes();
    void tfEditingChanged();
    void sendMessage();
    void clickMaskView();

    int itemCount_;
    double itemMargin_;
    QString code_;
    bool verifying_ = false;
    QPointer<QLineEdit> textField_;
    QPointer<QPushButton> maskView_;
    std::vector<UILabel*> labels_;
};
