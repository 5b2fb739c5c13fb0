// What the widget suites share: the request layer's test environment (manual
// runtime with the test thread as the main queue, fake paths, the shipped
// string tables, a recording logger and system log) and a dark window of the
// screens' look to put widgets in.
#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <memory>

#include "app/api/tests/api_test_env.h"
#include "app/testkit/screen.h"

class WidgetFixture : public ::testing::Test {
protected:
    WidgetFixture()
    {
        window = std::make_unique<QWidget>();
        window->setObjectName("WidgetTestWindow");
        window->setStyleSheet("QWidget#WidgetTestWindow { background: rgb(18, 18, 18); }");
        window->setAttribute(Qt::WA_StyledBackground);
        window->resize(480, 320);
    }
    ~WidgetFixture() override { window.reset(); }

    void showWindow()
    {
        window->show();
        QApplication::processEvents();
    }
    // Lets the main queue and Qt's own events run, `ms` of virtual time on.
    void run(int64_t ms = 0)
    {
        QApplication::processEvents();
        env.rt().RunUntilIdle();
        if (ms > 0)
            env.rt().Advance(ms);
        QApplication::processEvents();
    }
    // The colour a label's own painting takes its text in.
    static void setTextColor(QWidget* w, const QColor& color)
    {
        QPalette p = w->palette();
        p.setColor(QPalette::WindowText, color);
        w->setPalette(p);
    }
    void save(const std::string& name) { EXPECT_FALSE(SaveScreen(window.get(), name).empty()) << name; }

    apitest::Env env;
    std::unique_ptr<QWidget> window;
};
