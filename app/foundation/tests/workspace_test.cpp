// The desktop's answer whether it can open an address: GIO's default handler
// for the address's scheme, from a desktop entry in the test's own data
// folder (the process's first look at the desktop's applications).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/foundation/platform/workspace.h"

namespace {

TEST(XdgWorkspaceCanOpen, ASchemeWithAHandlerEntryOnly)
{
    char pattern[] = "/tmp/zv-workspace-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root(pattern);
    // "data" takes the desktop entry and "config" the default for its scheme. The "none" folder
    // named below is never made, which keeps the machine's own applications out.
    std::filesystem::create_directories(root / "data/applications");
    std::filesystem::create_directories(root / "config");
    // The stream is a temporary, closed at the end of the statement, so the entry is complete
    // before it is looked up.
    std::ofstream(root / "data/applications/zv-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=true %u\n"
           "MimeType=x-scheme-handler/zvtestopen;\n";
    std::ofstream(root / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/zvtestopen=zv-test-opener.desktop\n";
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "none").c_str(), 1);

    // Made only after the variables are set, because GLib reads the XDG folders once and keeps
    // them.
    XdgWorkspace ws;
    EXPECT_TRUE(ws.CanOpen("zvtestopen://10.26.0.3:8080/x"));
    // Schemes are matched without regard to case.
    EXPECT_TRUE(ws.CanOpen("ZvTestOpen://h"));
    EXPECT_FALSE(ws.CanOpen("zvnohandler://h"));
    EXPECT_FALSE(ws.CanOpen("no scheme at all"));
    EXPECT_FALSE(ws.CanOpen(""));
    std::filesystem::remove_all(root);
}

TEST(WorkspaceScheme, OfAddresses)
{
    EXPECT_EQ(Workspace::SchemeOf("HTTP://h"), "http");
    EXPECT_EQ(Workspace::SchemeOf("smb://h/share"), "smb");
    // A scheme must start with a letter, hold no blank and not be empty; otherwise the result is
    // an empty string.
    EXPECT_EQ(Workspace::SchemeOf("-x:y"), "");
    EXPECT_EQ(Workspace::SchemeOf("a b:c"), "");
    EXPECT_EQ(Workspace::SchemeOf(":x"), "");
    // This workspace answers from its canOpen flag, so the same address gets both answers.
    RecordingWorkspace rec;
    EXPECT_TRUE(rec.CanOpen("http://h"));
    rec.canOpen = false;
    EXPECT_FALSE(rec.CanOpen("http://h"));
}

}  // namespace
