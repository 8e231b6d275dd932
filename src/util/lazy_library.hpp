#pragma once
// Shared libraries opened on first use rather than by the dynamic loader at
// start: a program that links many large libraries but needs few of them to
// answer its first command starts without mapping and relocating the rest.
// A library's stub file (e.g. net/curl_lazy.cpp) defines each function the
// program calls with the library's own declaration and forwards it through
// a pointer from lazy_symbol.
#include <string_view>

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

}  // namespace velquor

// In a stub: `real`, the library's own `name`, resolved on the first call.
#define VELQUOR_LAZY(soname, name) \
    static auto* const real = ::velquor::lazy_function<decltype(name)>(soname, #name)
