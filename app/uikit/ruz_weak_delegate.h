// A weak delegate: a view holds its delegate without owning it, and a
// delegate that is destroyed is no longer called. A delegate class derives
// from RuzWeakDelegate; the view keeps a RuzWeakDelegateRef to it. Main
// thread only.
#pragma once

#include <memory>

class RuzWeakDelegate {
public:
    RuzWeakDelegate() : anchor_(std::make_shared<RuzWeakDelegate*>(this)) {}
    virtual ~RuzWeakDelegate() = default;
    RuzWeakDelegate(const RuzWeakDelegate&) = delete;
    RuzWeakDelegate& operator=(const RuzWeakDelegate&) = delete;

private:
    template <class D>
    friend class RuzWeakDelegateRef;
    std::shared_ptr<RuzWeakDelegate*> anchor_;
};

template <class D>
class RuzWeakDelegateRef {
public:
    void set(D* delegate)
    {
        delegate_ = delegate;
        anchor_.reset();
        if (delegate) anchor_ = static_cast<RuzWeakDelegate*>(delegate)->anchor_;
    }
    // The delegate while it lives, else null.
    D* get() const { return anchor_.expired() ? nullptr : delegate_; }

private:
    D* delegate_ = nullptr;
    std::weak_ptr<RuzWeakDelegate*> anchor_;
};
