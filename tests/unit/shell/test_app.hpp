#pragma once
// An application handle for shell tests: its own runtime, a temp data folder
// and an event sink that records what was sent.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/app_folders.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_sink.hpp"
#include "fixtures/temp_dir.hpp"

namespace velquor::testing {

class RecordingSink : public shell::EventSink {
public:
    void emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), std::string(payload));
    }
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

struct TestApp {
    TempDir dir;
    runtime::Runtime runtime;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    shell::AppHandle app{shell::AppHandle::Parts{
        &runtime, sink, std::make_shared<platform::AppFolders>(platform::AppFolders::rooted_at(dir.path())), {}}};

    ~TestApp() { runtime.shutdown(); }
};

}  // namespace velquor::testing
