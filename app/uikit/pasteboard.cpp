/*
 * Holds one process-wide pasteboard, made on first use unless another was installed, and its two
 * implementations. A secret goes through writeSecret, and a delayed job on the main queue later
 * calls clearOwn if the text is still there. The desktop one works on Qt's clipboard, while the
 * recording one keeps its texts in memory under its own lock.
 */
#include "app/uikit/pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <utility>

#include "app/foundation/runtime/dispatch.h"

namespace {
// Guards the slot only; calls on the pasteboard it returns run outside this lock.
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
    // The previous pasteboard goes back to the caller, who can reinstall it. Installing null makes
    // the next generalPasteboard() create a desktop one.
    return std::exchange(Slot(), std::move(pasteboard));
}

void Pasteboard::setSecretString(const std::string& text, int64_t lifetimeMs)
{
    writeSecret(text);
    // The job must not keep a replaced pasteboard alive. The object has to be owned by a
    // shared_ptr, or this pointer is empty and the secret is never cleared.
    std::weak_ptr<Pasteboard> weak = weak_from_this();
    MainQueue::After(lifetimeMs, [weak, text] {
        auto self = weak.lock();
        // Text copied since then differs from the secret and is left alone.
        if (self && self->string() == text)
            self->clearOwn();
    });
}

void QtPasteboard::writeSecret(const std::string& text)
{
    auto* c = QGuiApplication::clipboard();
    if (!c)
        return;
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    // The clipboard takes ownership of `data`, so it must not be deleted here.
    c->setMimeData(data);
}

void QtPasteboard::clearOwn()
{
    auto* c = QGuiApplication::clipboard();
    if (!c)
        return;
    // Ours: the platform says so, or (where it cannot tell) the text still
    // carries the secret mark this program put on it.
    const QMimeData* data = c->mimeData();
    if (c->ownsClipboard() || (data && data->hasFormat(QStringLiteral("x-kde-passwordManagerHint"))))
        c->clear();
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
    cleared_ = false;
}

void RecordingPasteboard::writeSecret(const std::string& text)
{
    std::lock_guard g(mu_);
    written_.push_back(text);
    secrets_.push_back(text);
    cleared_ = false;
}

void RecordingPasteboard::clearOwn()
{
    std::lock_guard g(mu_);
    // Only the flag changes: string() turns empty, while written() and secrets() still report what
    // was set before.
    cleared_ = true;
}

std::string RecordingPasteboard::string()
{
    std::lock_guard g(mu_);
    return written_.empty() || cleared_ ? std::string() : written_.back();
}

std::vector<std::string> RecordingPasteboard::secrets()
{
    std::lock_guard g(mu_);
    return secrets_;
}

std::vector<std::string> RecordingPasteboard::written()
{
    std::lock_guard g(mu_);
    return written_;
}
