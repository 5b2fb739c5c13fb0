// links: app_messaging
// Pushes as the message centre files them and pop-up requests as the dialog
// queue takes them. The first byte picks the path; the rest is JSON text.
// 0: the push's dictionary becomes a record and a row of a scratch table;
//    read back, every field but msgid is the record's own, msgid a number.
// 1: the request's sizes read strictly (finite, positive, or the default)
//    and the request through the queue over an offscreen host view: no
//    panel ever leaves the host view, and the queue never shows two.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "app/foundation/runtime/runtime.h"
#include "app/foundation/utils/sqlite_manager.h"
#include "app/messaging/dialog/custom_dialog.h"
#include "app/messaging/messages/ruz_message_db.h"
#include "app/uikit/ui_view.h"
#include "fuzz/scratch.h"

namespace {

struct MessageWorld {
    std::string root;
    std::shared_ptr<ManualRuntime> runtime = std::make_shared<ManualRuntime>();
    std::unique_ptr<QApplication> app;
    QWidget* host = nullptr;
    MessageWorld()
    {
        std::string tmpl = FuzzScratch("zv_fuzz_messages.XXXXXX");
        const char* d = ::mkdtemp(tmpl.data());
        root = d ? std::string(d) : FuzzScratch("zv_fuzz_messages");
        Runtime::Install(runtime);
        SQLiteManager::setDataBasePathForTesting(root + "/messages.sqlite");
        RuzSQLiteMessageDB().createMessageTable();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "fuzz_app_messages";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        host = new QWidget;
        host->resize(800, 548);
    }
    ~MessageWorld()
    {
        delete host;
        app.reset();
        SQLiteManager::setDataBasePathForTesting("");
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    static MessageWorld& world()
    {
        static MessageWorld w;
        return w;
    }
};

Json::Value ParseJson(const std::string& text)
{
    Json::CharReaderBuilder b;
    b["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    Json::Value v;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors)) return Json::Value();
    return v;
}

void FilePush(const Json::Value& push)
{
    RuzSQLiteMessageDB db;
    const RuzMessageModel record = RuzMessageModel::initWithDictionary(push);
    const std::string member = record.member.value_or("");
    db.deleteMessageWithVpnId(member);
    db.insertMessageModel(record);
    auto rows = db.queryMessageWithVpnId(member);
    if (member.empty()) {
        if (rows) abort();  // an empty id is never queried
        SQLiteManager::execSql(std::string("DELETE FROM ") + RuzSQLiteMessageDB::kTableName);
        return;
    }
    if (!rows || rows->size() != 1) abort();
    const RuzMessageModel& back = rows->front();
    if (!back.msgid || back.msgid->empty() || back.msgid->find_first_not_of("0123456789") != std::string::npos)
        abort();
    for (size_t i = 1; i < RuzMessageModel::kFieldCount; ++i)
        if (back.field(i).value_or("") != record.field(i).value_or("")) abort();
    if (back.isRead() != record.isRead()) abort();
    back.read();
    if (!db.queryMessageWithVpnId(member)->front().isRead()) abort();
    db.deleteMessageWithVpnId(member);
    if (db.queryMessageWithVpnId(member)) abort();
}

void Request(const Json::Value& request)
{
    MessageWorld& w = MessageWorld::world();
    for (const char* key : {"width", "height"}) {
        const Json::Value& v = request.isObject() ? request[key] : Json::Value::nullSingleton();
        for (bool textToo : {false, true}) {
            const double d = CustomDialog::readSize(v, 7, textToo);
            if (!std::isfinite(d) || d <= 0) abort();
        }
    }
    CustomDialog dialog;
    dialog.configureWithSuperView(w.host, nullptr, nullptr);
    const int64_t type = request.isObject() && request["type"].isIntegral() ? request["type"].asInt64() % 6 : 3;
    Json::Value args = request.isObject() ? request["args"] : Json::Value();
    // Images load from a closed loopback port only, whatever the input names.
    if (args.isObject() && args["url"].isString() && !args["url"].asString().empty())
        args["url"] = "http://127.0.0.1:9/fuzz.png";
    // Only types 1 and 2 make a page engine: they are left to the screen suites.
    if (type == insetHtml5 || type == alertWeb) return;
    dialog.enqueueWithType(type, args);
    dialog.enqueueWithType(webImage, args);
    for (int round = 0; round < 3; ++round) {
        int overlays = 0;
        for (QWidget* c : w.host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (c->property("tag").toInt() == CustomDialog::kOverlayTag && c->parentWidget() == w.host) {
                ++overlays;
                for (QWidget* p : c->findChildren<QWidget*>("customDialogPanel"))
                    if (!w.host->rect().contains(p->geometry())) abort();
            }
        if (overlays > 1) abort();
        dialog.webImageCloseTapped();
        w.runtime->RunUntilIdle();
    }
    dialog.clearQueue();
    w.runtime->RunUntilIdle();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MessageWorld::world();
    if (size < 1) return 0;
    const Json::Value v = ParseJson(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (data[0] % 2 == 0) {
        if (v.isObject()) FilePush(v);
    } else {
        Request(v);
    }
    return 0;
}
