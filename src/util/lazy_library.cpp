#include "util/lazy_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace velquor {
namespace {

struct OpenLibraries {
    std::mutex mutex;
    std::unordered_map<std::string, void*> handles;
};

OpenLibraries& open_libraries() {
    static OpenLibraries* libraries = new OpenLibraries;  // never destroyed: stubs may run during exit
    return *libraries;
}

struct ListedFunctions {
    std::mutex mutex;
    std::vector<LazyFunction> functions;
};

ListedFunctions& listed_functions() {
    static ListedFunctions* listed = new ListedFunctions;  // filled by static initialisers of any order
    return *listed;
}

// The library's handle, opened once; null with the loader's text in dlerror.
void* open_library(const char* soname) {
    OpenLibraries& libraries = open_libraries();
    std::lock_guard lock(libraries.mutex);
    void*& slot = libraries.handles[soname];
    // Global, as if linked: libraries opened later (and the window
    // module's) find the same copy.
    if (!slot) slot = dlopen(soname, RTLD_NOW | RTLD_GLOBAL);
    return slot;
}

std::string loader_text() {
    const char* reason = dlerror();
    return reason ? reason : "not found";
}

[[noreturn]] void cannot_load(const char* what) {
    const char* reason = dlerror();
    std::fprintf(stderr, "velquor: cannot load %s: %s\n", what, reason ? reason : "not found");
    std::abort();
}

}  // namespace

void* lazy_symbol(const char* soname, const char* symbol) noexcept {
    void* handle = open_library(soname);
    if (!handle) cannot_load(soname);
    dlerror();
    void* address = dlsym(handle, symbol);
    if (!address) cannot_load(symbol);
    return address;
}

bool list_lazy_function(const char* soname, const char* symbol) noexcept {
    ListedFunctions& listed = listed_functions();
    std::lock_guard lock(listed.mutex);
    listed.functions.push_back({soname, symbol});
    return true;
}

std::vector<LazyFunction> listed_lazy_functions() {
    ListedFunctions& listed = listed_functions();
    std::lock_guard lock(listed.mutex);
    return listed.functions;
}

std::string lazy_function_fault(const LazyFunction& function) {
    void* handle = open_library(function.soname);
    if (!handle) return loader_text();
    dlerror();
    if (!dlsym(handle, function.symbol)) return loader_text();
    return {};
}

}  // namespace velquor
