/*
 * Checks the text of an autostart desktop entry and the quoting of its Exec line.
 * QuoteExecArgument and SplitExecValue are held to be inverses: each argument is quoted, compared
 * with the expected text, then split back out of a longer command.
 */
#include "app/foundation/launch/desktop_entry.h"

#include <gtest/gtest.h>

namespace {

TEST(DesktopEntry, AutostartEntryGolden)
{
    EXPECT_EQ(RenderAutostartEntry("Razeduzo", "/opt/Razeduzo/bin/Razeduzo_download", {"-runMode", "autoLaunched"}),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Razeduzo\n"
              "Exec=/opt/Razeduzo/bin/Razeduzo_download -runMode autoLaunched\n"
              "X-GNOME-Autostart-enabled=true\n");
}

TEST(DesktopEntry, ArgumentsAreQuotedSoNoPathChangesTheCommand)
{
    // Two escapings stack up: quoting puts one backslash before a dollar sign, and the entry's
    // string value doubles it, so $HOME gets two and a lone backslash becomes four.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/app", "/usr/bin/app"},
        {"/opt/My Apps/app", "\"/opt/My Apps/app\""},
        {"/opt/100%/app", "/opt/100%%/app"},
        {"/opt/a b%/app", "\"/opt/a b%%/app\""},
        {"/opt/$HOME/app", "\"/opt/\\\\$HOME/app\""},
        {"/opt/q\"uote/app", "\"/opt/q\\\\\"uote/app\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
        {"/opt/`id`", "\"/opt/\\\\`id\\\\`\""},
        {"/opt/x;rm -rf ~", "\"/opt/x;rm -rf ~\""},
        {"/opt/line\nbreak", "\"/opt/line\\nbreak\""},
        {"/opt/#hash", "\"/opt/#hash\""},
        {"", "\"\""},
    };
    for (const auto& [argument, quoted] : cases) {
        EXPECT_EQ(QuoteExecArgument(argument), quoted) << argument;
        std::vector<std::string> back;
        ASSERT_TRUE(SplitExecValue(QuoteExecArgument(argument) + " -runMode autoLaunched", &back)) << argument;
        EXPECT_EQ(back, (std::vector<std::string>{argument, "-runMode", "autoLaunched"}));
    }
}

TEST(DesktopEntry, SplittingRefusesFieldCodesAndBrokenQuotes)
{
    std::vector<std::string> out;
    // In order: a field code, an unclosed quote, a quote inside a bare word, text after a closing
    // quote, a bare backslash and an unknown escape.
    for (const char* bad : {"/bin/app %u", "\"/bin/app", "/bin/a\"b", "\"a\"b", "\\q", "\"a\\xb\""})
        EXPECT_FALSE(SplitExecValue(bad, &out)) << bad;
}

}  // namespace
