// A stream layer for tests that writes "name:type:number" to a trace for
// every notification from below, then passes it up unchanged.
#pragma once

#include <string>
#include <vector>

#include "netlibs/kwstream/streamdecorator.h"

class TracingLayer : public CDecoratorBase {
public:
    TracingLayer(IBaseStream& inner, std::vector<std::string>* trace, std::string name, bool* destroyed = nullptr)
        : CDecoratorBase(inner), trace_(trace), name_(std::move(name)), destroyed_(destroyed)
    {
    }
    ~TracingLayer() override
    {
        if (destroyed_) *destroyed_ = true;
    }
    using CDecoratorBase::Handle;
    bool Handle(IBaseStream*, NotifyType type, IBuffer* buf, unsigned long n) override
    {
        trace_->push_back(name_ + ":" + std::to_string(type) + ":" + std::to_string(n));
        return NotifyUp(type, buf, n);
    }

private:
    std::vector<std::string>* trace_;
    std::string name_;
    bool* destroyed_;
};
