#pragma once
// A request to one of the app's custom URI schemes and its answer. The door
// that owns the web view turns its own request objects into these.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "util/byte_buffer.hpp"

namespace velquor::ipc {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
    std::string method;
    std::string uri;  // the whole address, e.g. "mivolab://localhost/12/index.html?x=1"
    HeaderList headers;
    std::vector<std::uint8_t> body;
};

struct SchemeResponse {
    int status = 200;
    HeaderList headers;
    ByteBuffer body;  // filled in place by whoever reads it: never zeroed first
};

// Delivers the answer to the web view; called once, from any thread.
using SchemeResponder = std::function<void(SchemeResponse)>;

// The path part of a scheme address: no scheme, authority or query/fragment;
// "/" when the address has no path.
std::string scheme_request_path(const std::string& uri);

}  // namespace velquor::ipc
