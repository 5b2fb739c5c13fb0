// A parser handler that records every callback, so that two feedings of one
// message can be compared; shared by the parser tests and the parser fuzzer.
#pragma once

#include <string>
#include <vector>

#include "netlibs/httpparser/httpparser.h"

namespace zvtest {

// Records every callback so two feedings can be compared.
template <class Base>
struct HttpRecorder : Base {
    std::vector<std::string> calls;
    std::string body;
    bool OnReceiveProtocol(const char* line, unsigned long len, const char** out) override
    {
        calls.push_back("P:" + std::string(line, len));
        return Base::OnReceiveProtocol(line, len, out);
    }
    bool OnReceiveHeader(const char* name, const char* value) override
    {
        calls.push_back(std::string("H:") + name + "=" + value);
        return Base::OnReceiveHeader(name, value);
    }
    void OnReceiveHeaderComplete() override { calls.push_back("C"); }
    bool OnReceiveContent(const char* data, unsigned long len, const char** out) override
    {
        body.append(data, len);
        return Base::OnReceiveContent(data, len, out);
    }
};

}  // namespace zvtest
