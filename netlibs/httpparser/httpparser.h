// Incremental HTTP/1.x message parser shared by the HTTP engine (replies), the
// local RPC server (requests) and the RPC client. Bytes arrive in pieces of any
// size; the parser cuts them into lines, hands the start line, the headers and
// the body pieces to a handler, and keeps no message data of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <string.h>
#include <strings.h>

// Blanks trimmed wherever the parser says "trimmed": spaces, tabs, CR and LF.
template <class S = std::string>
S trim_string_t(const S& s, const typename S::value_type* chars = " \t\r\n")
{
    auto b = s.find_first_not_of(chars);
    if (b == S::npos) return S();
    auto e = s.find_last_not_of(chars);
    return s.substr(b, e - b + 1);
}

// Cuts a byte stream into lines at a delimiter and dispatches lines whose first
// field matches a keyword of the derived class's static message map.
template <unsigned long N>
class CCOPParser_T {
public:
    using LineFn = bool (CCOPParser_T::*)(const char* text, unsigned long len);
    struct MessageRow {
        const char* keyword;
        const char* keyword2;  // the same text; kept so rows stay uniform
        int fields;             // 0 ends the map
        LineFn fn;
    };

    CCOPParser_T() = default;
    virtual ~CCOPParser_T() = default;

    virtual const MessageRow* GetParserMessageMap(size_t& stride) const
    {
        stride = 0;
        return nullptr;
    }
    virtual bool OnParserMessage(int row, const char* text, unsigned long len)
    {
        size_t stride = 0;
        const MessageRow* rows = GetParserMessageMap(stride);
        if (!rows || !rows[row].fn) return false;
        return (this->*rows[row].fn)(text, len);
    }
    // Splits lines until the stop flag is set; a partial line stays buffered.
    virtual const char* ParserMessage(const char* data, unsigned long len)
    {
        const char* p = data;
        const char* end = data + len;
        while (!stop_) {
            const void* hit = p < end ? ::memchr(p, delim_, static_cast<size_t>(end - p)) : nullptr;
            const char* nl = static_cast<const char*>(hit);
            line_.append(p, nl ? static_cast<size_t>(nl - p) : static_cast<size_t>(end - p));
            if (max_line_ && line_.size() > max_line_) {
                line_too_long_ = true;
                stop_ = true;
                return nl ? nl + 1 : end;
            }
            if (!nl) return end;
            p = nl + 1;
            std::string line;
            line.swap(line_);
            ParserLine(line);
        }
        return p;
    }
    virtual bool ParserLine(const std::string& line) { return DispatchLine(line); }

protected:
    bool DispatchLine(const std::string& line)
    {
        size_t stride = 0;
        const MessageRow* rows = GetParserMessageMap(stride);
        if (!rows || rows[0].fields == 0) return false;
        size_t sep = line.find(sep_);
        std::string first = trim_string_t(sep == std::string::npos ? line : line.substr(0, sep));
        for (int i = 0; rows[i].fields != 0; ++i) {
            if (::strcasecmp(first.c_str(), rows[i].keyword) == 0) {
                if (sep == std::string::npos) return OnParserMessage(i, line.c_str(), line.size());
                return OnParserMessage(i, line.c_str() + sep + 1, line.size() - sep - 1);
            }
        }
        return false;
    }

    bool stop_ = false;
    char delim_ = '\n';
    char sep_ = ':';
    std::string line_;
    size_t max_line_ = 0;  // 0: no limit
    bool line_too_long_ = false;
};

class IHttpHandler {
public:
    virtual ~IHttpHandler() = default;
    // The start line, trimmed; false rejects the message.
    virtual bool OnReceiveProtocol(const char* line, unsigned long len, const char** out) = 0;
    virtual bool OnReceiveHeader(const char* name, const char* value) = 0;
    virtual void OnReceiveHeaderComplete() = 0;
    // One piece of the body; on false *out says where the handler stopped.
    virtual bool OnReceiveContent(const char* data, unsigned long len, const char** out) = 0;
    virtual const char* Header(const char* name, int index) const = 0;
    virtual const char* Content() const = 0;
    virtual const char* Version() const = 0;
    virtual size_t ContentLength() const = 0;
};

class IHttpParser {
public:
    virtual ~IHttpParser() = default;
    virtual const char* Render(const char* data, unsigned long len) = 0;
    virtual IHttpHandler* Handler(IHttpHandler* handler) = 0;
    virtual int State() const = 0;
};

// Limits of one message. A message that goes past one fails (Error() says why)
// instead of growing without bound on a hostile or broken peer.
struct HttpParserLimits {
    size_t max_line = 8 * 1024;
    size_t max_header_block = 64 * 1024;
    size_t max_body = 8 * 1024 * 1024;
};

class CHttpParser : public CCOPParser_T<1ul>, public IHttpParser {
public:
    enum : int {
        kIdle = 0,
        kStartLine = 1,
        kHeaders = 2,
        kBody = 3,
        kLastChunk = 4,
        kComplete = 5,
    };
    static constexpr int32_t kNoLength = 2147483647;

    explicit CHttpParser(IHttpHandler* handler = nullptr);
    ~CHttpParser() override = default;

    const MessageRow* GetParserMessageMap(size_t& stride) const override;
    const char* ParserMessage(const char* data, unsigned long len) override;
    bool ParserLine(const std::string& line) override;
    IHttpHandler* Handler(IHttpHandler* handler) override;
    int State() const override { return state_; }
    const char* Render(const char* data, unsigned long len) override { return ParserMessage(data, len); }
    virtual void Reset();

    // The message failed (a limit, a malformed length, a refused start line or
    // a request with both body lengths); it takes nothing more until Reset.
    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }

    void SetLimits(const HttpParserLimits& limits);
    const HttpParserLimits& Limits() const { return limits_; }

    // A reply to HEAD has no body whatever its headers say.
    void SetHeadRequest(bool head) { head_request_ = head; }
    // True while a reply body runs until the connection closes.
    bool ReadsUntilClose() const { return until_close_ && headers_done_ && state_ != kComplete; }
    // The connection closed: completes a body that runs until the close.
    // False when no such body was being read.
    bool Finish();

private:
    bool OnContentLength(const char* text, unsigned long len);
    bool OnChunk(const char* text, unsigned long len);
    const char* Body(const char* data, const char* p, const char* end);
    void ResetParseFields();
    void HeadersComplete();
    bool Fail(const char* why);
    bool Deliver(const char* p, size_t n, const char** stopped);
    bool DeliverRun(const char* p, int64_t rest, int32_t size, size_t& take, const char** stopped);

    int state_ = kIdle;
    IHttpHandler* handler_ = nullptr;
    bool chunked_ = false;
    bool start_seen_ = false;
    bool headers_done_ = false;
    int32_t content_length_ = kNoLength;
    int32_t chunk_size_ = -1;
    int32_t received_ = 0;
    bool last_chunk_ = false;

    // Beyond the basic fields: what the message is and what it has cost.
    bool is_response_ = false;
    int status_ = 0;
    bool seen_length_ = false;
    bool seen_chunked_ = false;  // a Transfer-Encoding other than identity
    bool seen_te_ = false;
    bool until_close_ = false;
    bool head_request_ = false;
    size_t header_bytes_ = 0;
    size_t body_bytes_ = 0;
    HttpParserLimits limits_;
    std::string error_;
};

// Headers and body shared by both sides.
class CHttpHandler : public IHttpHandler {
public:
    using HeaderMap = std::multimap<std::string, std::string>;

    bool OnReceiveHeader(const char* name, const char* value) override;
    void OnReceiveHeaderComplete() override {}
    bool OnReceiveContent(const char* data, unsigned long len, const char** out) override;
    const char* Header(const char* name, int index) const override;
    const char* Content() const override { return content_.c_str(); }
    size_t ContentLength() const override { return content_.size(); }

    const HeaderMap& Headers() const { return headers_; }
    const std::string& Body() const { return content_; }

protected:
    // The out-pointer of OnReceiveProtocol: the line's end when the head
    // parsed, its start otherwise.
    static bool ReportHead(const char* line, unsigned long len, const char** out, bool ok);

    HeaderMap headers_;
    std::string content_;
};

// Server side: method, target, path, query, version.
class CRequestHandler : public CHttpHandler {
public:
    CRequestHandler() = default;
    bool OnReceiveProtocol(const char* line, unsigned long len, const char** out) override;
    const char* Version() const override { return version_.c_str(); }
    void Clear();
    static int StringToMethod(const std::string& text);

    int Method() const { return method_; }
    const std::string& Target() const { return target_; }
    const std::string& Path() const { return path_; }
    const std::string& Query() const { return query_; }

private:
    bool ParserServerHead(const char* line, unsigned long len);

    std::string version_;
    std::string target_;
    std::string path_;
    std::string query_;
    int method_ = -1;
};

// Client side: version, status code and the first word of the reason.
class CRespondHandler : public CHttpHandler {
public:
    bool OnReceiveProtocol(const char* line, unsigned long len, const char** out) override;
    const char* Version() const override { return version_.c_str(); }
    // Forgets an interim (1xx) reply before the final one is parsed.
    void Clear();

    int StatusCode() const { return status_code_; }
    const std::string& Reason() const { return reason_; }

private:
    bool ParserClientHead(const char* line, unsigned long len);

    std::string version_;
    std::string reason_;
    int status_code_ = 0;
};

// Splits "k1=v1;k2=v2" style lists into an ordered multimap at once.
template <class CharT, class Traits = std::char_traits<CharT>, class Alloc = std::allocator<CharT>>
class CValueSeparater_T {
public:
    using String = std::basic_string<CharT, Traits, Alloc>;
    using Result = std::multimap<String, String>;

    CValueSeparater_T(const String& source, CharT item_sep, CharT kv_sep)
        : source_(source), item_sep_(item_sep), kv_sep_(kv_sep)
    {
        Separater();
    }
    const Result& result() const { return result_; }

private:
    void Separater()
    {
        static const CharT blanks[] = {CharT(' '), CharT('\t'), CharT('\r'), CharT('\n'), CharT(0)};
        size_t pos = 0;
        for (;;) {
            size_t sep = source_.find(item_sep_, pos);
            String item = source_.substr(pos, sep == String::npos ? String::npos : sep - pos);
            if (sep == String::npos && item.empty()) return;
            size_t kv = item.find(kv_sep_);
            if (kv == String::npos)
                result_.emplace(item, String());
            else
                result_.emplace(trim_string_t(item.substr(0, kv), blanks), item.substr(kv + 1));
            if (sep == String::npos) return;
            pos = sep + 1;
        }
    }

    String source_;
    CharT item_sep_;
    CharT kv_sep_;
    Result result_;
};
