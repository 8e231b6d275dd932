#include "util/lazy_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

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

[[noreturn]] void cannot_load(const char* what) {
    const char* reason = dlerror();
    std::fprintf(stderr, "velquor: cannot load %s: %s\n", what, reason ? reason : "not found");
    std::abort();
}

}  // namespace

void* lazy_symbol(const char* soname, const char* symbol) noexcept {
    void* handle = nullptr;
    {
        OpenLibraries& libraries = open_libraries();
        std::lock_guard lock(libraries.mutex);
        void*& slot = libraries.handles[soname];
        // Global, as if linked: libraries opened later (and the window
        // module's) find the same copy.
        if (!slot) slot = dlopen(soname, RTLD_NOW | RTLD_GLOBAL);
        handle = slot;
    }
    if (!handle) cannot_load(soname);
    dlerror();
    void* address = dlsym(handle, symbol);
    if (!address) cannot_load(symbol);
    return address;
}

}  // namespace velquor
