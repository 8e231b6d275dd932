#pragma once
// Answers the lab frames' requests of the `mivolab` scheme from the sealed
// lab files: "/<lab id>/<path within the lab>", "/<lab id>" for the lab's
// entry file, a path ending in "/" for its "index.html".
#include <optional>
#include <string_view>

#include "modules/offline_labs/offline_labs.hpp"
#include "ipc/uri_scheme.hpp"

namespace velquor::offline_labs {

// Every outcome is an answer: 405 for methods other than GET and HEAD, 400
// for a path that does not decode to UTF-8, 404 for a lab or file that is not
// there, 500 for a file that does not open (logged). Safe from many threads.
ipc::SchemeResponse serve_lab_file(OfflineLabs& labs, std::string_view method, std::string_view path);

// The status with "Cache-Control: no-store" and an empty body.
ipc::SchemeResponse status_response(int status);

// The media type of the path's extension (ASCII case ignored), if known.
std::optional<std::string_view> lab_mime_type(std::string_view path);

}  // namespace velquor::offline_labs
