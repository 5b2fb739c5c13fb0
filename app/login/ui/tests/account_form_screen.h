// The account form in the screen suites: its delegate (the logon types the
// form reports, and the agreement gate, accepted unless a test says
// otherwise; a refused one keeps the form's retry for the test to run as
// "AGREE"), the form at its place on the suite's window, and what a user
// does on it.
#pragma once

#include <QApplication>
#include <QObject>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/login/ui/ruz_logon_account_view_controller.h"
#include "app/widgets/async_load_button.h"
#include "app/widgets/dl_link_label.h"
#include "app/widgets/ruz_input_view.h"

class GateDelegate : public QObject, public RuzLogonAccountViewControllerdelegate {
public:
    void changeLogonType(uint64_t type) override { types.push_back(type); }
    bool loginAgreePrivicy(std::function<void()> retry) override
    {
        ++asked;
        if (!agreed) held = std::move(retry);
        return agreed;
    }
    std::vector<uint64_t> types;
    int asked = 0;
    bool agreed = true;
    std::function<void()> held;
};

// `Base` is a login screen suite (LoginScreenBase or one derived from it).
template <typename Base>
class AccountFormScreenBase : public Base {
protected:
    RuzLogonAccountViewController* form()
    {
        if (!form_) {
            form_ = new RuzLogonAccountViewController(this->root());
            form_->setChoosedelegate(&gate, &gate);
            this->place(form_, RuzLogonAccountViewController::kWidth, RuzLogonAccountViewController::kHeight);
        }
        return form_;
    }
    QString error() { return form()->errorLabel()->text(); }
    void type(RuzInputView* field, const QString& text)
    {
        field->setText(text);
        QApplication::processEvents();
    }
    void signIn() { this->click(form()->logonActionView()); }

    GateDelegate gate;
    RuzLogonAccountViewController* form_ = nullptr;
};
