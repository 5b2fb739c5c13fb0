#include "app/uikit/pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include <utility>

namespace {
std::mutex g_mu;
std::shared_ptr<Pasteboard>& Slot()
{
    static std::shared_ptr<Pasteboard> s;
    return s;
}
}  // namespace

std::shared_ptr<Pasteboard> Pasteboard::generalPasteboard()
{
    std::lock_guard g(g_mu);
    if (!Slot()) Slot() = std::make_shared<QtPasteboard>();
    return Slot();
}

std::shared_ptr<Pasteboard> Pasteboard::Install(std::shared_ptr<Pasteboard> pasteboard)
{
    std::lock_guard g(g_mu);
    return std::exchange(Slot(), std::move(pasteboard));
}

void QtPasteboard::setString(const std::string& text)
{
    if (auto* c = QGuiApplication::clipboard()) c->setText(QString::fromStdString(text));
}

std::string QtPasteboard::string()
{
    auto* c = QGuiApplication::clipboard();
    return c ? c->text().toStdString() : std::string();
}

void RecordingPasteboard::setString(const std::string& text)
{
    std::lock_guard g(mu_);
    written_.push_back(text);
}

std::string RecordingPasteboard::string()
{
    std::lock_guard g(mu_);
    return written_.empty() ? std::string() : written_.back();
}

std::vector<std::string> RecordingPasteboard::written()
{
    std::lock_guard g(mu_);
    return written_;
}
