/*
 * Trusted local callers pass outright; a web view must match the window and one listed origin
 * exactly.
 */
#include "ipc/access_policy.hpp"

#include <algorithm>

namespace velquor::ipc {

bool AccessPolicy::allows(const Caller& caller) const {
    if (caller.trusted_local) return true;
    if (caller.window != window) return false;
    return std::find(app_origins.begin(), app_origins.end(), caller.origin) != app_origins.end();
}

}  // namespace velquor::ipc
