// The account form's delegate in the screen suites: the logon types the form
// reports, and the agreement gate (accepted unless a test says otherwise; a
// refused one keeps the form's retry for the test to run as "AGREE").
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/login/ui/ruz_logon_account_view_controller.h"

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
