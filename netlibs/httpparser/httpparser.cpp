/*
 * Turns HTTP bytes that arrive in pieces into handler calls. The base class cuts lines, ParserLine
 * takes the start line and headers, and HeadersComplete chooses how the body is measured: by
 * chunks, by a count or until the connection closes. Body then passes on the raw bytes and returns
 * the position where reading stopped. Both layers share stop_, which leaves the line loop where
 * raw bytes begin. A failure stays in error_ and blocks further input until Reset. The handler
 * classes store what they receive and split the start line into fields.
 */
#include "netlibs/httpparser/httpparser.h"

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// Reads a non-negative decimal length; false for anything that is not one or
// that the 32-bit length fields cannot hold.
bool ReadLength(const char* text, unsigned long len, int32_t& out)
{
    std::string s(text, len);
    size_t i = s.find_first_not_of(" \t");
    if (i == std::string::npos || s[i] < '0' || s[i] > '9') return false;
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // Checked after each digit, so the 64-bit value cannot overflow. The highest accepted
        // length is 2147483646, which keeps a real length distinct from kNoLength.
        if (v > 2147483646) return false;
    }
    out = static_cast<int32_t>(v);
    return true;
}

int ReadStatus(const char* text)
{
    // Conversion ends at the first non-digit, so "204 No Content" gives 204; a number outside 0 to
    // 999 becomes 0.
    long v = std::strtol(text, nullptr, 10);
    if (v < 0 || v > 999) return 0;
    return static_cast<int>(v);
}

bool BodilessStatus(int status)
{
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

}  // namespace

CHttpParser::CHttpParser(IHttpHandler* handler) : handler_(handler)
{
    // The base class does the line check and reads 0 as no limit, so its copy must follow limits_
    // here and in SetLimits.
    max_line_ = limits_.max_line;
}

const CHttpParser::MessageRow* CHttpParser::GetParserMessageMap(size_t& stride) const
{
    // DispatchLine walks these rows until fields is 0, so the last row must stay. The casts hold
    // because the functions are called on a CHttpParser object.
    static const MessageRow rows[] = {
        {"Content-Length", "Content-Length", 1, static_cast<LineFn>(&CHttpParser::OnContentLength)},
        {"Transfer-Encoding", "Transfer-Encoding", 1, static_cast<LineFn>(&CHttpParser::OnChunk)},
        {nullptr, nullptr, 0, nullptr},
    };
    stride = sizeof(MessageRow);
    return rows;
}

// Swaps the pointer without taking ownership or resetting the parse, and returns the previous
// handler so the caller can restore it.
IHttpHandler* CHttpParser::Handler(IHttpHandler* handler)
{
    IHttpHandler* old = handler_;
    handler_ = handler;
    return old;
}

void CHttpParser::SetLimits(const HttpParserLimits& limits)
{
    limits_ = limits;
    max_line_ = limits_.max_line;
}

// Clears the framing of one message so the next can start on the same parser. The line buffer,
// error_, head_request_ and the limits stay, and callers set state_ themselves.
void CHttpParser::ResetParseFields()
{
    stop_ = false;
    chunked_ = false;
    start_seen_ = false;
    headers_done_ = false;
    content_length_ = kNoLength;
    // -1 means the next chunk-size line is still to be read; 0 is a real size and marks the last
    // chunk.
    chunk_size_ = -1;
    received_ = 0;
    last_chunk_ = false;
    is_response_ = false;
    status_ = 0;
    seen_length_ = false;
    seen_chunked_ = false;
    seen_te_ = false;
    until_close_ = false;
    header_bytes_ = 0;
    body_bytes_ = 0;
}

// Also drops a buffered partial line and the error. head_request_ survives even this, so it has to
// be set again when the next reply answers a different method.
void CHttpParser::Reset()
{
    ResetParseFields();
    state_ = kIdle;
    line_.clear();
    line_too_long_ = false;
    error_.clear();
}

bool CHttpParser::Fail(const char* why)
{
    // The first reason is kept. Returning false lets callers pass the result straight on.
    if (error_.empty()) error_ = why;
    stop_ = true;
    return false;
}

bool CHttpParser::OnContentLength(const char* text, unsigned long len)
{
    if (headers_done_) return true;
    int32_t v = 0;
    if (!ReadLength(text, len, v)) return Fail("malformed Content-Length");
    // Repeating the same length is accepted, but 5 followed by 6 fails because the end of the body
    // would be ambiguous.
    if (seen_length_ && v != content_length_) return Fail("conflicting Content-Length headers");
    seen_length_ = true;
    received_ = 0;
    content_length_ = v;
    return true;
}

bool CHttpParser::OnChunk(const char* text, unsigned long len)
{
    if (headers_done_) return true;
    std::string v = trim_string_t(std::string(text, len));
    for (auto& c : v) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
    // Set even for identity, since HeadersComplete refuses a request that has a length beside any
    // Transfer-Encoding.
    seen_te_ = true;
    if (v != "identity") seen_chunked_ = true;
    return true;
}

void CHttpParser::HeadersComplete()
{
    state_ = kHeaders;
    headers_done_ = true;
    if (!is_response_ && seen_length_ && seen_te_) {
        Fail("request carries both Content-Length and Transfer-Encoding");
        return;
    }
    // A transfer coding decides the framing whatever order the headers came in.
    chunked_ = seen_chunked_;
    // A reply with both headers gets here too: its length is dropped and the chunks decide where
    // the body ends.
    if (chunked_) {
        content_length_ = kNoLength;
    } else if (!seen_length_) {
        // Without a length or chunks, a reply runs until the connection closes, while a request
        // has no body.
        if (is_response_)
            until_close_ = true;
        else
            content_length_ = 0;
    }
    // Comes after the choices above because it overrides them: a 304 with Content-Length 500 ends
    // up with length 0 and completes without reading a body.
    if (is_response_ && (head_request_ || BodilessStatus(status_))) {
        chunked_ = false;
        until_close_ = false;
        content_length_ = 0;
    }
    // Refuses a declared length before any body byte is delivered. Chunked and until-close bodies
    // have no total yet, so Deliver checks them as they grow.
    if (!chunked_ && !until_close_ && static_cast<size_t>(content_length_) > limits_.max_body) {
        Fail("body longer than the limit");
        return;
    }
    handler_->OnReceiveHeaderComplete();
}

bool CHttpParser::ParserLine(const std::string& line)
{
    if (!start_seen_) {
        state_ = kStartLine;
        start_seen_ = true;
        // The extra 1 counts the line feed that the splitter removed.
        header_bytes_ += line.size() + 1;
        std::string t = trim_string_t(line);
        is_response_ = t.compare(0, 5, "HTTP/") == 0;
        // IHttpHandler offers no status code, so the parser reads its own copy to recognise
        // replies without a body.
        if (is_response_) {
            size_t sp = t.find(' ');
            status_ = sp == std::string::npos ? 0 : ReadStatus(t.c_str() + sp + 1);
        }
        const char* out = nullptr;
        bool ok = handler_->OnReceiveProtocol(t.c_str(), t.size(), &out);
        if (!ok) {
            stop_ = true;
            if (error_.empty()) error_ = "malformed start line";
        }
        state_ = kHeaders;
        return ok;
    }
    if (!headers_done_) {
        header_bytes_ += line.size() + 1;
        if (header_bytes_ > limits_.max_header_block) return Fail("header block longer than the limit");
        // Lines are cut at the line feed alone, so a CR LF ending leaves "\r" on an otherwise
        // empty line.
        if (line.empty() || line[0] == '\r') {
            HeadersComplete();
            // Stops the splitter just after the empty line; otherwise it would cut the body into
            // lines.
            stop_ = true;
            return DispatchLine(line);
        }
        std::string t = trim_string_t(line);
        // A line without a colon is reported with its whole text as both name and value.
        std::string name = t, value = t;
        size_t colon = t.find(':');
        if (colon != std::string::npos) {
            name = trim_string_t(t.substr(0, colon));
            value = trim_string_t(t.substr(colon + 1));
        }
        if (!name.empty() && handler_) handler_->OnReceiveHeader(name.c_str(), value.c_str());
        // The handler already has the header; this picks out the two that affect framing.
        return DispatchLine(line);
    }
    // After the headers only chunk-size lines, chunk ends and trailers arrive.
    if (last_chunk_) {
        // Trailers add to the same counter as the headers, so both together must fit in
        // max_header_block.
        header_bytes_ += line.size() + 1;
        if (header_bytes_ > limits_.max_header_block) return Fail("trailer block longer than the limit");
        // Trailer fields are skipped; the empty line ends the message.
        if (line.empty() || line[0] == '\r') {
            // Must come before stop_ is set, because it clears that flag and the splitter would
            // run on into the next message.
            ResetParseFields();
            state_ = kComplete;
            stop_ = true;
        }
        return false;
    }
    // The line break after chunk data (CR LF, or a bare LF) is skipped.
    if (chunked_ && !line.empty() && line[0] != '\r') {
        // strtoull sets errno only on failure, so an old ERANGE would reject a good size.
        errno = 0;
        char* endp = nullptr;
        unsigned long long v = std::strtoull(line.c_str(), &endp, 16);
        std::string t = trim_string_t(line);
        // strtoull accepts a minus sign and wraps the value, hence the test on the text. The upper
        // bound keeps the size within int32_t. "1a;x=y" gives 26, as conversion ends at the
        // semicolon.
        if (errno == ERANGE || v >= 2147483648ull || (!t.empty() && t[0] == '-'))
            return Fail("malformed chunk size");
        chunk_size_ = static_cast<int32_t>(v);
        received_ = 0;
        stop_ = true;
    }
    return false;
}

// Hands on the bytes of [p, p + rest) that belong to the current run of `size`
// bytes (one chunk, or a counted body) and counts them in; `take` is how many.
bool CHttpParser::DeliverRun(const char* p, int64_t rest, int32_t size, size_t& take, const char** stopped)
{
    // With a run of 10, 4 already received and 20 bytes at hand, take is 6 and the other 14 are
    // left for whatever follows.
    take = static_cast<size_t>(std::min<int64_t>(rest, int64_t{size} - received_));
    if (!Deliver(p, take, stopped)) return false;
    received_ += static_cast<int32_t>(take);
    return true;
}

bool CHttpParser::Deliver(const char* p, size_t n, const char** stopped)
{
    if (n == 0) return true;
    // body_bytes_ adds up over all chunks, so many small ones cannot pass the limit together.
    if (body_bytes_ + n > limits_.max_body) return Fail("body longer than the limit");
    const char* out = p;
    // A handler that stops sets no error. Body uses that difference to return the handler's
    // position here, but the start of the input after a failure.
    if (!handler_->OnReceiveContent(p, static_cast<unsigned long>(n), &out)) {
        *stopped = out;
        return false;
    }
    body_bytes_ += n;
    return true;
}

// Handles at most one message per call and returns the first byte not taken, so a caller with
// several messages in its buffer calls again from there. Without a handler, or after a failure, it
// returns data unchanged.
const char* CHttpParser::ParserMessage(const char* data, unsigned long len)
{
    if (!handler_ || Failed()) return data;
    // From here on, kComplete can only mean that this call finished a message.
    if (state_ == kComplete) state_ = kIdle;
    const char* end = data + len;
    const char* p = data;
    if (!headers_done_) {
        p = CCOPParser_T<1ul>::ParserMessage(data, len);
        if (line_too_long_) Fail("header line longer than the limit");
        if (Failed()) return data;
        if (!headers_done_) return p;
    } else if (chunked_ && last_chunk_) {
        stop_ = false;
        const char* at = CCOPParser_T<1ul>::ParserMessage(data, len);
        if (line_too_long_) Fail("trailer line longer than the limit");
        // The empty line ends the message; what follows belongs to the next one.
        return Failed() ? data : (state_ == kComplete ? at : end);
    }
    // Reached even when no bytes follow the headers, so a message with length 0 completes in the
    // same call.
    return Body(data, p, end);
}

const char* CHttpParser::Body(const char* data, const char* p, const char* end)
{
    for (;;) {
        state_ = kBody;
        int64_t rest = end - p;
        const char* stopped = nullptr;
        if (until_close_) {
            if (!Deliver(p, static_cast<size_t>(rest), &stopped)) return Failed() ? data : stopped;
            return end;
        }
        if (chunked_) {
            // Reading the previous size line left stop_ set, and the splitter would return at
            // once.
            stop_ = false;
            if (chunk_size_ == -1) {
                p = CCOPParser_T<1ul>::ParserMessage(p, static_cast<unsigned long>(rest));
                if (line_too_long_) Fail("chunk-size line longer than the limit");
                if (Failed()) return data;
                // A partial chunk-size line is kept in the line buffer, so its
                // bytes are taken; handing them back would have them fed twice.
                if (chunk_size_ == -1) return p;
                rest = end - p;
            }
            if (chunk_size_ == 0) {
                state_ = kLastChunk;
                // Switches ParserLine from sizes to trailers. For "0\r\n\r\n" the first line gives
                // size 0 and the second completes the message. If the trailers are cut short, the
                // next ParserMessage call resumes them directly.
                last_chunk_ = true;
                stop_ = false;
                const char* at = CCOPParser_T<1ul>::ParserMessage(p, static_cast<unsigned long>(rest));
                if (line_too_long_) Fail("trailer line longer than the limit");
                return Failed() ? data : (state_ == kComplete ? at : end);
            }
            size_t take = 0;
            if (!DeliverRun(p, rest, chunk_size_, take, &stopped)) return Failed() ? data : stopped;
            // The chunk goes on in the next call; chunk_size_ and received_ carry the position
            // over.
            if (received_ < chunk_size_) return end;
            chunk_size_ = -1;
            received_ = 0;
            p += take;
            if (p == end) return end;
            continue;
        }
        // Completes without calling OnReceiveContent.
        if (content_length_ == 0) {
            ResetParseFields();
            state_ = kComplete;
            return p;
        }
        size_t take = 0;
        if (!DeliverRun(p, rest, content_length_, take, &stopped)) return Failed() ? data : stopped;
        if (received_ < content_length_) return end;
        ResetParseFields();
        state_ = kComplete;
        // With length 5 and 8 bytes at hand, the last 3 stay with the caller as the start of the
        // next message.
        return p + take;
    }
}

bool CHttpParser::Finish()
{
    // A counted or chunked body cut off by the close is incomplete, so it gives false and the
    // state is left alone.
    if (!ReadsUntilClose() || Failed()) return false;
    ResetParseFields();
    state_ = kComplete;
    return true;
}

// ---- handlers ----

bool CHttpHandler::OnReceiveHeader(const char* name, const char* value)
{
    // A multimap keeps repeated headers in arrival order, which the index in Header relies on.
    headers_.emplace(name ? name : "", value ? value : "");
    return true;
}

bool CHttpHandler::OnReceiveContent(const char* data, unsigned long len, const char** out)
{
    content_.append(data, len);
    if (out) *out = data + len;
    return true;
}

// The index counts repeats of one name from 0, so with two equal names 2 gives null. The pointer
// is valid only while the entry is stored; Clear in the derived classes ends it.
const char* CHttpHandler::Header(const char* name, int index) const
{
    if (!name || index < 0) return nullptr;
    auto range = headers_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it, --index)
        if (index == 0) return it->second.c_str();
    return nullptr;
}

int CRequestHandler::StringToMethod(const std::string& text)
{
    // The position in this table is the method number that Method() returns, so reordering changes
    // its meaning. Matching is case-sensitive.
    static const char* const names[] = {"GET", "PUT", "POST", "OPTIONS", "HEAD", "DELETE", "TRACE"};
    for (int i = 0; i < 7; ++i)
        if (text == names[i]) return i;
    return -1;
}

// The parser never clears its handler, so without this call headers and body would pile up across
// messages.
void CRequestHandler::Clear()
{
    headers_.clear();
    content_.clear();
    version_.clear();
    target_.clear();
    path_.clear();
    query_.clear();
    method_ = -1;
}

bool CRequestHandler::ParserServerHead(const char* line, unsigned long len)
{
    if (!line) return false;
    std::string s(line, len);
    size_t b1 = s.find(' ');
    if (b1 == std::string::npos) return false;
    // An unknown method is stored as -1 and does not reject the line; a missing second space does.
    method_ = StringToMethod(s.substr(0, b1));
    size_t b2 = s.find(' ', b1 + 1);
    if (b2 == std::string::npos) return false;
    version_ = trim_string_t(s.substr(b2 + 1));
    target_ = s.substr(b1 + 1, b2 - b1 - 1);
    // "/a?b=1" gives path "/a" and query "b=1", while target_ keeps the whole text.
    size_t q = target_.find('?');
    if (q != std::string::npos) {
        path_ = target_.substr(0, q);
        query_ = target_.substr(q + 1);
    } else {
        path_ = target_;
    }
    return true;
}

bool CHttpHandler::ReportHead(const char* line, unsigned long len, const char** out, bool ok)
{
    if (out) *out = ok ? line + len : line;
    return ok;
}

bool CRequestHandler::OnReceiveProtocol(const char* line, unsigned long len, const char** out)
{
    return ReportHead(line, len, out, ParserServerHead(line, len));
}

void CRespondHandler::Clear()
{
    headers_.clear();
    content_.clear();
    version_.clear();
    reason_.clear();
    status_code_ = 0;
}

bool CRespondHandler::ParserClientHead(const char* line, unsigned long len)
{
    if (!line) return false;
    std::string s(line, len);
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t sp = s.find(' ', pos);
        std::string w = s.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos);
        // Dropping empty words lets several spaces in a row count as one separator.
        if (!w.empty()) words.push_back(w);
        if (sp == std::string::npos) break;
        pos = sp + 1;
    }
    if (words.size() < 2) return false;
    version_ = words[0];
    errno = 0;
    long code = std::strtol(words[1].c_str(), nullptr, 10);
    // long may be wider than int, so the range is checked before the cast. A code out of range
    // becomes 0 and the line is still accepted.
    status_code_ = (errno == ERANGE || code > 2147483647L || code < -2147483647L) ? 0 : static_cast<int>(code);
    if (words.size() > 2) reason_ = words[2];
    return true;
}

bool CRespondHandler::OnReceiveProtocol(const char* line, unsigned long len, const char** out)
{
    return ReportHead(line, len, out, ParserClientHead(line, len));
}
