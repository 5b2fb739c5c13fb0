// Small helpers shared by the network-base tests.
#pragma once

#include <atomic>

#include "netbase/messagequeue.h"

namespace netbase_test {

// Message data that counts its own deletion, to prove nothing leaks or is lost.
class CountedData : public talk_base::MessageData {
public:
    CountedData(std::atomic<int>* deleted, int value = 0) : deleted_(deleted), value_(value) {}
    ~CountedData() override { ++*deleted_; }
    int value() const { return value_; }

private:
    std::atomic<int>* deleted_;
    int value_;
};

}  // namespace netbase_test
