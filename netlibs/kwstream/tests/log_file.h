// Points the process logger at a scratch file for one scope, so a test can
// look for the lines a stream wrote.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/logger/flogger.h"

namespace zvtest {

class ScopedLogFile {
public:
    ScopedLogFile()
    {
        // mkdtemp writes the name it picked over the X's, so this must be a writable array.
        char tmpl[] = "/tmp/zvlog.XXXXXX";
        if (::mkdtemp(tmpl)) dir_ = tmpl;
        filelog* log = flogger::GetInitance();
        log->set_folder(dir_);
        log->Flag(0xFFFFFFFF);
        ok_ = log->open("kwstream", filelog::logstyle_fixedsize, false);
    }
    ~ScopedLogFile()
    {
        // The logger is process-wide, so it is closed before its folder goes. The error_code form
        // of remove_all keeps a failed delete from throwing out of a destructor.
        flogger::GetInitance()->close();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    ScopedLogFile(const ScopedLogFile&) = delete;
    ScopedLogFile& operator=(const ScopedLogFile&) = delete;

    bool ok() const { return ok_; }
    // Reads the file afresh on each call; a file that cannot be opened gives an empty string.
    std::string Text() const
    {
        std::ifstream f(dir_ + "/kwstream.log", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    bool Has(const std::string& s) const { return Text().find(s) != std::string::npos; }
    size_t Count(const std::string& s) const
    {
        std::string t = Text();
        size_t n = 0;
        // Stepping one character past each match counts overlapping ones too: "aa" is found twice
        // in "aaa".
        for (size_t p = t.find(s); p != std::string::npos; p = t.find(s, p + 1)) ++n;
        return n;
    }

private:
    std::string dir_;
    bool ok_ = false;
};

}  // namespace zvtest
