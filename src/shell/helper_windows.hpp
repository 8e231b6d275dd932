#pragma once
// Further windows a command may open besides "main" (a hidden page that
// renders a document). A door that can show windows registers one as a
// managed state; a run without windows has none. Helper windows get no
// command channel.
#include <string>

namespace velquor::shell {

class HelperWindows {
public:
    virtual ~HelperWindows() = default;
    // Throws velquor::Error with the door's text (a label in use, no display).
    virtual void open(const std::string& label, const std::string& url, bool visible) = 0;
    // The ordinary close request; does not wait for the window to go.
    virtual void close(const std::string& label) = 0;
};

}  // namespace velquor::shell
