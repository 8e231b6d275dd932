#pragma once
// Further windows a command may open besides "main" (a hidden page that
// renders a document). A door that can show windows registers one as a
// managed state; a run without windows has none. Helper windows get no
// command channel.
#include <functional>
#include <string>

namespace velquor::shell {

// What a test may watch of the helper windows: each page once it has
// loaded, with a picture of it as PNG bytes (empty when the view gives
// none), each title a page takes, and each window once it is gone. The
// title comes on its own: the view may learn it after the load has
// finished. Nothing by default; a picture is only taken when someone
// watches.
struct HelperWindowWatch {
    std::function<void(const std::string& label, std::string png)> loaded;
    std::function<void(const std::string& label, const std::string& title)> titled;
    std::function<void(const std::string& label)> gone;
};

class HelperWindows {
public:
    virtual ~HelperWindows() = default;
    // Throws velquor::Error with the door's text (a label in use, no display).
    virtual void open(const std::string& label, const std::string& url, bool visible) = 0;
    // The ordinary close request; does not wait for the window to go.
    virtual void close(const std::string& label) = 0;
};

}  // namespace velquor::shell
