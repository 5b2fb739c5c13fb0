// The file probes, the signature's address and the file digest.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/shell/upgrade/file_digest.h"
#include "app/shell/upgrade/package_probes.h"
#include "app/shell/upgrade/ruz_upgrade_manager.h"

namespace {

// Runs both byte probes over each row, so a row also shows that the other probe does not claim the
// same bytes.
TEST(UpgradeProbes, HtmlAndPackageBytes)
{
    struct Row {
        std::string bytes;
        bool html;
        bool pkg;
    };
    // After the 8-byte magic the name field is "debian-binary" and three spaces, 16 bytes in all.
    const std::string deb = std::string("!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n");
    // The short rows matter: "!<arch>\ndebian" has 14 bytes, under the 24 needed, and must be
    // refused without reading past its end. In the slash row the field is "debian-binary/" and two
    // spaces, and "rest" lies outside it.
    const Row rows[] = {
        {"", true, false},
        {"<!DOCTYPE html><html>", true, false},
        {"<HEAD><title>x</title>", true, false},
        {"plain text with 404 inside", true, false},
        {std::string(1100, 'a') + "404", false, false},  // beyond the first 1024 bytes
        {"\xff\xfe binary 404", false, false},           // not UTF-8
        {deb, false, true},
        {"!<arch>\ndebian-binary/  rest", false, true},
        {"!<arch>\ncontrol.tar.gz  rest", false, false},
        {"xar!", false, false},
        {"!<arch>\ndebian", false, false},
    };
    for (const Row& r : rows) {
        // Names the failing row by its first 30 bytes.
        SCOPED_TRACE(r.bytes.substr(0, 30));
        EXPECT_EQ(RuzPackageProbes::bytesLookLikeHTML(r.bytes), r.html);
        EXPECT_EQ(RuzPackageProbes::bytesLookLikePkg(r.bytes), r.pkg);
    }
}

TEST(UpgradeProbes, FilesAreReadWithoutFollowingLinks)
{
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/zv_probes.XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string file = dir + "/p.deb";
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the probes open it.
    std::ofstream(file, std::ios::binary) << "!<arch>\ndebian-binary   1700000000";
    EXPECT_TRUE(RuzUpgradeManager::_fileLooksLikePkg(file));
    EXPECT_FALSE(RuzUpgradeManager::_fileLooksLikeHTML(file));
    // The link points to a file that passes, so the NO below comes from refusing the link and not
    // from the content.
    std::filesystem::create_symlink(file, dir + "/link");
    EXPECT_FALSE(RuzUpgradeManager::_fileLooksLikePkg(dir + "/link"));
    EXPECT_TRUE(RuzUpgradeManager::_fileLooksLikeHTML(dir + "/missing"));
    EXPECT_FALSE(RuzDigestFile(dir + "/link", "md5").has_value());
    std::filesystem::remove_all(dir);
}

TEST(UpgradeProbes, DigestsMatchTheKnownValues)
{
    char tmpl[] = "/tmp/zv_digest.XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string file = dir + "/f";
    {
        // The inner block closes the stream, which flushes it before the digest reads the file.
        std::ofstream out(file, std::ios::binary);
        out << "abc";
    }
    auto md5 = RuzDigestFile(file, "md5");
    ASSERT_TRUE(md5);
    // The published test value for "abc"; it also fixes the digit order and the lowercase form.
    EXPECT_EQ(md5->hex, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5->bytes, 3u);
    auto sha = RuzDigestFile(file, "sha256");
    ASSERT_TRUE(sha);
    EXPECT_EQ(sha->hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Across several 1 MiB blocks.
    {
        // Opening again truncates the file, so the earlier three bytes do not count.
        std::ofstream out(file, std::ios::binary);
        // 3 * 1048576 + 17 = 3145745 bytes: more than three full blocks, so the count must add up
        // over several reads and a short last one.
        out << std::string((3 << 20) + 17, 'x');
    }
    EXPECT_EQ(RuzDigestFile(file, "md5")->bytes, (3u << 20) + 17);
    std::filesystem::remove_all(dir);
}

TEST(UpgradeProbes, TheSignatureAddressAddsToThePath)
{
    EXPECT_EQ(RuzUpgradeManager::signatureUrl("https://h/d/p.deb"), "https://h/d/p.deb.sig");
    // The query must stay behind the suffix, not in front of it.
    EXPECT_EQ(RuzUpgradeManager::signatureUrl("https://h/d/p.deb?t=1"), "https://h/d/p.deb.sig?t=1");
}

}  // namespace

namespace {

TEST(UpgradeTexts, TheOfferAndTheWindowsFailureText)
{
    Json::Value info(Json::objectValue);
    info["versionno"] = "4.0.6";
    // The flag is given as text on purpose, to cover the string form.
    info["isforce"] = "1";
    info["version"]["downloadurl"] = "https://h/p.deb";
    info["version"]["md5"] = "ABC";
    info["version"]["logs"][0]["lang"] = "zh";
    info["version"]["logs"][0]["logs"] = "中文";
    info["version"]["logs"][1]["lang"] = "en";
    info["version"]["logs"][1]["logs"] = "english";
    // "en-US" is cut to "en" and picks the second entry, which shows that the first is only a
    // fallback.
    RuzUpgradeOffer o = RuzUpgradeOfferFromInfo(info, "en-US");
    EXPECT_EQ(o.versionno, "4.0.6");
    EXPECT_TRUE(o.isforce);
    EXPECT_EQ(o.md5, "abc");
    EXPECT_EQ(o.notes, "english");
    EXPECT_EQ(RuzUpgradeOfferFromInfo(info, "fr").notes, "中文");  // the first entry's
    // A JSON value that is no object gives an offer with its defaults.
    EXPECT_EQ(RuzUpgradeOfferFromInfo(Json::Value("x"), "en").versionno, "");
    EXPECT_STREQ(RuzUpgradeFailureTextKey(RuzUpgradeError{kRuzUpgradeErrorDomain, 400, "下载地址为空"}),
                 "UPGRADE_DOWNLOAD_URL_INVALID");
    for (int64_t code : {404, 502, 412, -1})
        EXPECT_STREQ(RuzUpgradeFailureTextKey(RuzUpgradeError{kRuzUpgradeErrorDomain, code, ""}), "UPGRADE_ERROR");
    // The same code 400 under another domain gets the general text, so the domain check is covered
    // too.
    EXPECT_STREQ(RuzUpgradeFailureTextKey(RuzUpgradeError{"HttpError", 400, ""}), "UPGRADE_ERROR");
    EXPECT_STREQ(RuzUpgradeFailureTextKey(std::nullopt), "UPGRADE_ERROR");
}

}  // namespace
