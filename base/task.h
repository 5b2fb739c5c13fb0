// Tasks: the unit of work handed to a reactor, and the binders that turn a
// member function with copied arguments into one.
#pragma once

#include <tuple>
#include <utility>

#include "base/reference.h"
#include "base/task_blocks.h"
#include "base/thread_safety.h"

class ITask : public virtual IReference {
public:
    virtual void MarkedForDeletion() = 0;
    virtual void Done() = 0;
    virtual IThreadSafty* ThreadSaftyImpl() = 0;
};

// The default task: counted, with its own ownership marker, doing nothing.
// Tasks made with new take their memory from the task blocks (task_blocks.h).
class CUnknownTask2 : public ITask, public CReference, public zv_detail::PooledTask {
public:
    ZV_IMPLEMENT_REFERENCE
    void MarkedForDeletion() override {}
    void Done() override {}
    IThreadSafty* ThreadSaftyImpl() override { return &safety_; }

private:
    IThreadSaftyImpl safety_;
};

// Calls a member function without arguments on a raw object pointer. The poster
// keeps the object alive until the task has run or been cancelled.
template <class ObjPtr, class Fn>
class ITaskImplEx : public ITask, public CReference, public zv_detail::PooledTask {
public:
    ITaskImplEx(ObjPtr obj, Fn fn) : obj_(obj), fn_(fn) {}
    ZV_IMPLEMENT_REFERENCE
    void MarkedForDeletion() override {}
    void Done() override { (void)((*obj_).*fn_)(); }
    IThreadSafty* ThreadSaftyImpl() override { return &safety_; }

private:
    ObjPtr obj_;
    Fn fn_;
    IThreadSaftyImpl safety_;
};

// Runs a copy of a callable object.
template <class F>
class Arg0TaskImpl : public CUnknownTask2 {
public:
    explicit Arg0TaskImpl(F f) : f_(std::move(f)) {}
    void Done() override { (void)f_(); }

private:
    F f_;
};

namespace zv_detail {
// Member function, object pointer and copies of N arguments.
template <class Fn, class ObjPtr, class... Args>
class ArgNTaskImpl : public CUnknownTask2 {
public:
    template <class... A>
    ArgNTaskImpl(Fn fn, ObjPtr obj, A&&... a) : fn_(fn), obj_(obj), args_(std::forward<A>(a)...) {}
    void Done() override
    {
        std::apply([this](auto&... a) { (void)((*obj_).*fn_)(a...); }, args_);
    }

private:
    Fn fn_;
    ObjPtr obj_;
    std::tuple<Args...> args_;
};
}  // namespace zv_detail

template <class Fn, class ObjPtr, class A1>
using Arg1TaskImpl = zv_detail::ArgNTaskImpl<Fn, ObjPtr, A1>;
template <class Fn, class ObjPtr, class A1, class A2>
using Arg2TaskImpl = zv_detail::ArgNTaskImpl<Fn, ObjPtr, A1, A2>;
template <class Fn, class ObjPtr, class A1, class A2, class A3>
using Arg3TaskImpl = zv_detail::ArgNTaskImpl<Fn, ObjPtr, A1, A2, A3>;
template <class Fn, class ObjPtr, class A1, class A2, class A3, class A4>
using Arg4TaskImpl = zv_detail::ArgNTaskImpl<Fn, ObjPtr, A1, A2, A3, A4>;
template <class Fn, class ObjPtr, class A1, class A2, class A3, class A4, class A5>
using Arg5TaskImpl = zv_detail::ArgNTaskImpl<Fn, ObjPtr, A1, A2, A3, A4, A5>;

// Builds a task (count 0) that calls fn on obj with copies of the arguments.
template <class Fn, class ObjPtr, class... Args>
ITask* ITaskBind(Fn fn, ObjPtr obj, Args&&... args)
{
    static_assert(sizeof...(Args) <= 5, "tasks carry at most five arguments");
    if constexpr (sizeof...(Args) == 0)
        return new ITaskImplEx<ObjPtr, Fn>(obj, fn);
    else
        return new zv_detail::ArgNTaskImpl<Fn, ObjPtr, std::decay_t<Args>...>(fn, obj, std::forward<Args>(args)...);
}

// Builds a task (count 0) that runs a copy of a callable.
template <class F>
ITask* MakeTask(F&& f)
{
    return new Arg0TaskImpl<std::decay_t<F>>(std::forward<F>(f));
}
