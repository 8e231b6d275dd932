#pragma once
// The background copy of the fetched tests' images into
// <data>/27012022/<userId>/<ot_id>/<safe stem>.<extension>, one image at a
// time, each file written whole under its final name only once complete.
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "types/online_tests/test_data.hpp"

namespace velquor::online_tests {

// <data>/27012022
std::filesystem::path image_cache_root(const std::filesystem::path& data_dir);

// The URLs of one image list: a JSON array of strings, else none.
std::vector<std::string> image_list_urls(std::string_view blob);

// What the background copy needs of one test with details: its id and the
// image lists of its questions, each question's own followed by its options'.
struct TestImages {
    std::string ot_id;
    std::vector<std::string> blobs;
};
// Adds the test's entry to out when it has details.
void add_test_images(const types::online_tests::TestData& test, std::vector<TestImages>& out);

// Caches every image of the tests; logs its start and outcome. Throws
// velquor::Error when nothing can be cached at all.
runtime::Task<void> cache_test_images(shell::AppHandle app, std::vector<TestImages> tests, std::string user_id);

// The cached file's path, from the folder or freshly downloaded. Throws
// velquor::Error with the failure's text.
runtime::Task<std::string> cache_test_image(shell::AppHandle app, std::string url, std::filesystem::path test_dir);

}  // namespace velquor::online_tests
