/*
 * Turns the state of the shared registries into one JSON object and saves it to a file. Each list
 * is built by asking a registry about the names it is expected to cover, so gaps show up as rows
 * too. The writer builds the report afresh, so it tells what was registered by the time of the
 * call.
 */
#include "app/shell/mainwindow/main_screen_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <json/writer.h>

#include "app/shell/mainwindow/main_screen_names.h"
#include "app/shell/mainwindow/main_screen_registry.h"
#include "app/shell/neighbours/neighbour_installs.h"
#include "app/shell/root_controller_registry.h"

Json::Value MainScreenReport()
{
    Json::Value report(Json::objectValue);
    // Each list starts as an empty array, so its key is there even with no rows.
    Json::Value& screens = report["screens"] = Json::Value(Json::arrayValue);
    const MainScreenRegistry& registry = MainScreenRegistry::shared();
    for (const MainScreenRequest& r : MainScreenRequests()) {
        Json::Value row(Json::objectValue);
        row["class"] = r.className;
        row["kind"] = MainScreenRequestKindName(r.kind);
        if (r.call)
            row["call"] = r.call;
        row["provided"] = registry.provides(r);
        screens.append(row);
    }
    Json::Value& windows = report["windows"] = Json::Value(Json::arrayValue);
    const RootControllerRegistry& roots = RootControllerRegistry::shared();
    for (const std::string& id : RootControllerRegistry::secondaryIdentifiers()) {
        Json::Value row(Json::objectValue);
        row["identifier"] = id;
        row["registered"] = roots.contains(id);
        row["placeholder"] = roots.isPlaceholder(id);
        windows.append(row);
    }
    Json::Value& notInstalled = report["notInstalled"] = Json::Value(Json::arrayValue);
    for (const std::string& name : NeighboursNotInstalled())
        notInstalled.append(name);
    return report;
}

bool WriteMainScreenReport(const std::string& path, std::string* error)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    const std::string text = Json::writeString(b, MainScreenReport()) + "\n";
    // The mode counts only when the file is created. O_NOFOLLOW makes the open fail if the path
    // ends in a symbolic link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    // One write may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (error) *error = path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Some write errors surface only at close, so success waits for it.
    if (::close(fd) != 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
