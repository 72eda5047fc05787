// Helpers for bound functions. The error reporters (PyError, SysError) set the
// Python error indicator and return normally; a bound function that then
// returns a value would make the interpreter raise SystemError. Every bound
// function that can report therefore ends through RaiseIfErrorPending, which
// turns the pending error into the RuntimeError the script sees.
#pragma once
#include <pybind11/pybind11.h>
#include <utility>

namespace tobrel {

//! throws the pending Python error (if any), so that pybind11 re-raises it unchanged
inline void RaiseIfErrorPending()
{
    if (PyErr_Occurred()) { throw pybind11::error_already_set(); }
}

namespace detail {
template <typename R, typename Call>
R CallAndRaise(Call&& call)
{
    if constexpr (std::is_void_v<R>) {
        call();
        RaiseIfErrorPending();
    } else {
        R result = call();
        RaiseIfErrorPending();
        return result;
    }
}
} // namespace detail

//! wraps a free function: Checked(&Function)
template <typename R, typename... A>
auto Checked(R (*f)(A...))
{
    return [f](A... a) -> R { return detail::CallAndRaise<R>([&]() -> R { return f(std::forward<A>(a)...); }); };
}

//! wraps a member function: Checked(&Class::Method)
template <typename R, typename C, typename... A>
auto Checked(R (C::*f)(A...))
{
    return [f](C& c, A... a) -> R { return detail::CallAndRaise<R>([&]() -> R { return (c.*f)(std::forward<A>(a)...); }); };
}

template <typename R, typename C, typename... A>
auto Checked(R (C::*f)(A...) const)
{
    return [f](const C& c, A... a) -> R { return detail::CallAndRaise<R>([&]() -> R { return (c.*f)(std::forward<A>(a)...); }); };
}

//! wraps a lambda or functor with an explicit signature: CheckedCall<R(Args...)>(lambda)
template <typename Sig> struct CheckedCallImpl;
template <typename R, typename... A> struct CheckedCallImpl<R(A...)> {
    template <typename F> static auto Make(F f)
    {
        return [f](A... a) -> R { return detail::CallAndRaise<R>([&]() -> R { return f(std::forward<A>(a)...); }); };
    }
};
template <typename Sig, typename F>
auto CheckedCall(F f) { return CheckedCallImpl<Sig>::Make(std::move(f)); }

} // namespace tobrel
