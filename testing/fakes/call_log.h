// What the recording fakes share: a thread-safe log of the calls they got,
// each with its arguments rendered as text, and results a test sets while the
// code under test may read them from another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zv_test {

struct RecordedCall {
    std::string op;
    std::vector<std::string> args;
};

// bool as "true"/"false", numbers in decimal, texts as they are, null texts as "(null)".
inline std::string ToArg(const std::string& s) { return s; }
inline std::string ToArg(std::string_view s) { return std::string(s); }
inline std::string ToArg(const char* s) { return s ? std::string(s) : std::string("(null)"); }
inline std::string ToArg(bool b) { return b ? "true" : "false"; }
template <class T>
    requires std::is_arithmetic_v<T> || std::is_enum_v<T>
std::string ToArg(T v)
{
    if constexpr (std::is_enum_v<T>)
        return std::to_string(static_cast<long long>(v));
    else if constexpr (sizeof(T) == 1)
        return std::to_string(static_cast<int>(v));  // uint8_t as a number, not a character
    else
        return std::to_string(v);
}

class CallLog {
public:
    template <class... A>
    void Add(const char* op, const A&... args)
    {
        RecordedCall c{op, {ToArg(args)...}};
        std::lock_guard<std::mutex> lock(m_);
        calls_.push_back(std::move(c));
    }
    std::vector<RecordedCall> All() const
    {
        std::lock_guard<std::mutex> lock(m_);
        return calls_;
    }
    // Operation names in call order.
    std::vector<std::string> Ops() const
    {
        std::lock_guard<std::mutex> lock(m_);
        std::vector<std::string> ops;
        for (const RecordedCall& c : calls_) ops.push_back(c.op);
        return ops;
    }
    size_t Count(std::string_view op) const
    {
        std::lock_guard<std::mutex> lock(m_);
        size_t n = 0;
        for (const RecordedCall& c : calls_) n += c.op == op;
        return n;
    }
    // Arguments of every call of `op`, in call order.
    std::vector<std::vector<std::string>> ArgsOf(std::string_view op) const
    {
        std::lock_guard<std::mutex> lock(m_);
        std::vector<std::vector<std::string>> out;
        for (const RecordedCall& c : calls_)
            if (c.op == op) out.push_back(c.args);
        return out;
    }
    // Arguments of the last call of `op`; empty when there was none.
    std::vector<std::string> LastArgs(std::string_view op) const
    {
        std::lock_guard<std::mutex> lock(m_);
        for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
            if (it->op == op) return it->args;
        return {};
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_);
        calls_.clear();
    }

private:
    mutable std::mutex m_;
    std::vector<RecordedCall> calls_;
};

// A result the test sets and the fake reads, from any threads.
template <class T>
class Settable {
public:
    Settable() = default;
    Settable(T v) : v_(std::move(v)) {}
    void set(T v)
    {
        std::lock_guard<std::mutex> lock(m_);
        v_ = std::move(v);
    }
    T get() const
    {
        std::lock_guard<std::mutex> lock(m_);
        return v_;
    }

private:
    mutable std::mutex m_;
    T v_{};
};

}  // namespace zv_test
