#pragma once
// The online tests list: from the school's server when the machine is
// online (then cached and its images copied in the background), else from
// the learner's cache file.
#include <string>

#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "types/online_tests/fetch_tests_response.hpp"

namespace velquor::online_tests {

// Throws velquor::Error with the text the command answers.
runtime::Task<types::online_tests::FetchTestsResponse> fetch_tests(shell::AppHandle app, std::string token,
                                                            std::string user_id, std::string server_url,
                                                            std::string domain_flag);

}  // namespace velquor::online_tests
