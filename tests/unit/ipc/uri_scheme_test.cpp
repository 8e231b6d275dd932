/*
 * Runs a table of request URIs through scheme_request_path and checks that scheme, host, query and
 * fragment are dropped, while a missing path becomes "/".
 */
#include "ipc/uri_scheme.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SchemeRequestPath, KeepsOnlyThePath) {
    const std::pair<const char*, const char*> cases[] = {
        {"mivolab://localhost/12/index.html", "/12/index.html"},
        {"mivolab://localhost/12/index.html?a=1&b=2", "/12/index.html"},
        {"mivolab://localhost/12/page#frag", "/12/page"},
        {"http://mivolab.localhost/3/css/site.css", "/3/css/site.css"},
        {"mivolab://localhost", "/"},
        {"mivolab://localhost/", "/"},
        {"mivolab://localhost?x=/y", "/"},
        {"mivolab:/12/x", "/12/x"},
        {"/12/x?y", "/12/x"},
    };
    for (auto [uri, path] : cases) EXPECT_EQ(velquor::ipc::scheme_request_path(uri), path) << uri;
}

}  // namespace
