#pragma once
// Shared libraries opened on first use rather than by the dynamic loader at
// start: a program that links many large libraries but needs few of them to
// answer its first command starts without mapping and relocating the rest.
// A library's stub file (e.g. net/curl_lazy.cpp) lists each function the
// program calls, by name and number of parameters:
//
//   extern "C" {
//   VELQUOR_LAZY_FORWARD(kCurl, curl_easy_init, 0)
//   }
//
// which defines it with the type of the library's own declaration and
// forwards it through a pointer from lazy_symbol. A variadic function is
// written out by hand, its name listed with VELQUOR_LAZY_LISTED.
//
// Every forwarded function is also listed when the program starts, so that a
// build can prove before it is installed that each library and function it
// would open later is there (lazy_function_fault).
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace velquor {

// The address of `symbol` in the library `soname` (dlopen'd once, shared by
// all callers). A library or symbol that cannot be found ends the process
// with a message, as the dynamic loader does for a library missing at start.
void* lazy_symbol(const char* soname, const char* symbol) noexcept;

// A function of a lazily opened library, resolved once:
//   static auto* const f = lazy_function<decltype(curl_easy_init)>("libcurl.so.4", "curl_easy_init");
template <class Function>
Function* lazy_function(const char* soname, const char* symbol) noexcept {
    return reinterpret_cast<Function*>(lazy_symbol(soname, symbol));
}

// A function of a library opened on first use.
struct LazyFunction {
    const char* soname;
    const char* symbol;
};

// Lists a function; the stubs call it as the program starts. Returns true.
bool list_lazy_function(const char* soname, const char* symbol) noexcept;

// Every function the program's stubs forward, in the order listed.
std::vector<LazyFunction> listed_lazy_functions();

// What keeps `function` from being opened as lazy_symbol opens it ("" when
// it opens): the loader's text. Unlike lazy_symbol, the process goes on.
std::string lazy_function_fault(const LazyFunction& function);

}  // namespace velquor

namespace velquor::lazy_detail {

// The parts of a declared function's type.
template <class Function>
struct Signature;
template <class R, class... A>
struct Signature<R(A...)> {
    using Result = R;
    static constexpr std::size_t arity = sizeof...(A);
    static constexpr bool is_noexcept = false;
    template <std::size_t I>
    using Arg = std::tuple_element_t<I, std::tuple<A...>>;
};
template <class R, class... A>
struct Signature<R(A...) noexcept> : Signature<R(A...)> {
    static constexpr bool is_noexcept = true;
};

}  // namespace velquor::lazy_detail

// In a stub: `real`, the library's own `name`, resolved on the first call.
#define VELQUOR_LAZY(soname, name) \
    static auto* const real = ::velquor::lazy_function<decltype(name)>(soname, #name)

// Lists a hand-written stub's function, at namespace scope beside it.
#define VELQUOR_LAZY_LISTED(soname, name)                 \
    [[maybe_unused]] static const bool velquor_lazy_listed_##name = \
        ::velquor::list_lazy_function(soname, VELQUOR_LAZY_TEXT(name));

// A forwarder of `name`, a function of `count` parameters declared by the
// library's header (a renaming macro such as ICU's is followed: the symbol
// looked up is the name it stands for).
#define VELQUOR_LAZY_FORWARD(soname, name, count)                                                              \
    ::velquor::lazy_detail::Signature<decltype(name)>::Result(name)(VELQUOR_LAZY_PARAMS_##count(name)) noexcept( \
        ::velquor::lazy_detail::Signature<decltype(name)>::is_noexcept) {                                      \
        static_assert(::velquor::lazy_detail::Signature<decltype(name)>::arity == count,                       \
                      "the library declares another number of parameters");                                    \
        static auto* const real = ::velquor::lazy_function<decltype(name)>(soname, VELQUOR_LAZY_TEXT(name));   \
        return real(VELQUOR_LAZY_ARGS_##count);                                                                 \
    }                                                                                                          \
    VELQUOR_LAZY_LISTED(soname, name)

// The pieces of VELQUOR_LAZY_FORWARD.
#define VELQUOR_LAZY_TEXT(name) VELQUOR_LAZY_TEXT_OF(name)
#define VELQUOR_LAZY_TEXT_OF(name) #name
#define VELQUOR_LAZY_ARG(name, i) typename ::velquor::lazy_detail::Signature<decltype(name)>::template Arg<i>
#define VELQUOR_LAZY_PARAMS_0(name)
#define VELQUOR_LAZY_PARAMS_1(name) VELQUOR_LAZY_ARG(name, 0) a0
#define VELQUOR_LAZY_PARAMS_2(name) VELQUOR_LAZY_PARAMS_1(name), VELQUOR_LAZY_ARG(name, 1) a1
#define VELQUOR_LAZY_PARAMS_3(name) VELQUOR_LAZY_PARAMS_2(name), VELQUOR_LAZY_ARG(name, 2) a2
#define VELQUOR_LAZY_PARAMS_4(name) VELQUOR_LAZY_PARAMS_3(name), VELQUOR_LAZY_ARG(name, 3) a3
#define VELQUOR_LAZY_PARAMS_5(name) VELQUOR_LAZY_PARAMS_4(name), VELQUOR_LAZY_ARG(name, 4) a4
#define VELQUOR_LAZY_PARAMS_6(name) VELQUOR_LAZY_PARAMS_5(name), VELQUOR_LAZY_ARG(name, 5) a5
#define VELQUOR_LAZY_PARAMS_7(name) VELQUOR_LAZY_PARAMS_6(name), VELQUOR_LAZY_ARG(name, 6) a6
#define VELQUOR_LAZY_PARAMS_8(name) VELQUOR_LAZY_PARAMS_7(name), VELQUOR_LAZY_ARG(name, 7) a7
#define VELQUOR_LAZY_PARAMS_9(name) VELQUOR_LAZY_PARAMS_8(name), VELQUOR_LAZY_ARG(name, 8) a8
#define VELQUOR_LAZY_PARAMS_10(name) VELQUOR_LAZY_PARAMS_9(name), VELQUOR_LAZY_ARG(name, 9) a9
#define VELQUOR_LAZY_PARAMS_11(name) VELQUOR_LAZY_PARAMS_10(name), VELQUOR_LAZY_ARG(name, 10) a10
#define VELQUOR_LAZY_PARAMS_12(name) VELQUOR_LAZY_PARAMS_11(name), VELQUOR_LAZY_ARG(name, 11) a11
#define VELQUOR_LAZY_ARGS_0
#define VELQUOR_LAZY_ARGS_1 a0
#define VELQUOR_LAZY_ARGS_2 VELQUOR_LAZY_ARGS_1, a1
#define VELQUOR_LAZY_ARGS_3 VELQUOR_LAZY_ARGS_2, a2
#define VELQUOR_LAZY_ARGS_4 VELQUOR_LAZY_ARGS_3, a3
#define VELQUOR_LAZY_ARGS_5 VELQUOR_LAZY_ARGS_4, a4
#define VELQUOR_LAZY_ARGS_6 VELQUOR_LAZY_ARGS_5, a5
#define VELQUOR_LAZY_ARGS_7 VELQUOR_LAZY_ARGS_6, a6
#define VELQUOR_LAZY_ARGS_8 VELQUOR_LAZY_ARGS_7, a7
#define VELQUOR_LAZY_ARGS_9 VELQUOR_LAZY_ARGS_8, a8
#define VELQUOR_LAZY_ARGS_10 VELQUOR_LAZY_ARGS_9, a9
#define VELQUOR_LAZY_ARGS_11 VELQUOR_LAZY_ARGS_10, a10
#define VELQUOR_LAZY_ARGS_12 VELQUOR_LAZY_ARGS_11, a11
