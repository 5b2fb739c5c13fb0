// System alert dialogs: questions, button lists, action lists and prompts in
// a dialog of our own, window-modal over the top controller's window and in
// the dark look, instead of the styled alert host. Actions appear in the order
// given; a completion left empty is skipped.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class UIButton;
class UILabel;
class QLineEdit;

// The dialog AlertManager shows (alert style, or a vertical action list).
class RuzAlertDialog : public QDialog {
    Q_OBJECT
public:
    enum class Style { kAlert, kActionSheet };
    enum class ActionStyle { kDefault, kCancel, kDestructive };

    RuzAlertDialog(QWidget* parent, const QString& title, Style style);

    UILabel* messageLabel() const { return message_; }
    // `handler` runs after the dialog has closed.
    UIButton* addAction(const QString& title, ActionStyle style, std::function<void()> handler,
                        const QColor& titleColor = QColor());
    // The action a question answers with: filled in the accent colour, as the
    // confirm button of the app's own alert cards is.
    void setPreferredAction(UIButton* action);
    QLineEdit* addTextField(const QString& placeholder, const QString& text);
    std::vector<QLineEdit*> textFields() const;
    std::vector<UIButton*> actions() const;
    Style style() const { return style_; }
    // Lays out and opens the dialog, window-modal.
    void present();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Style style_;
    UILabel* title_;
    UILabel* message_;
    QWidget* fields_;
    QWidget* buttons_;
    std::vector<QPointer<QLineEdit>> field_list_;
    std::vector<QPointer<UIButton>> action_list_;
};

class AlertManager {
public:
    using Completion = std::function<void()>;
    using IndexCompletion = std::function<void(int index, const QString& title)>;
    using InputCompletion =
        std::function<void(int index, const QString& title, const std::optional<QStringList>& texts)>;

    static void showAlertWithTitle(const QString& title, const QString& message, const QString& confirmButtonTitle,
                                   const QString& cancelButtonTitle, Completion confirmCompletion,
                                   Completion cancelCompletion);
    // Closes itself, running no completion, `seconds` after it appeared unless a
    // button was pressed; 0 or less never closes it.
    static void showAlertWithTitle(const QString& title, const QString& message, const QString& confirmButtonTitle,
                                   const QString& cancelButtonTitle, Completion confirmCompletion,
                                   Completion cancelCompletion, double autoDismissAfterSeconds);
    // The first occurrence of each highlight in the accent colour.
    static void showAlertWithTitle(const QString& title, const QString& message, const QStringList& attributesMessage,
                                   const QString& confirmButtonTitle, const QString& cancelButtonTitle,
                                   Completion confirmCompletion, Completion cancelCompletion);
    static void showAlertWithTitle(const QString& title, const QString& message, const QStringList& buttonTitles,
                                   IndexCompletion completion);
    static void showActionSheetWithTitle(const QString& title, const QString& message,
                                         const QStringList& buttonTitles, const QString& cancelTitle,
                                         IndexCompletion completion);
    static void showInputAlertWithTitle(const QString& title, const QString& message, const QStringList& buttonTitles,
                                        const QStringList& placeholders, InputCompletion completion);
    static void showInputAlertWithTitle(const QString& title, const QString& message, const QStringList& buttonTitles,
                                        const QStringList& textfieldTexts, const QStringList& placeholders,
                                        InputCompletion completion);

    // The dialog shown last, while it is open (tests and the inspector).
    static RuzAlertDialog* currentDialog();
};
