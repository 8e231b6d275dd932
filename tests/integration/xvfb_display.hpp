#pragma once
// A virtual X display of its own for one test (Xvfb on a free display
// number, 1920 x 1080), and the few X queries the window tests make.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace velquor::testing {

class XvfbDisplay {
public:
    XvfbDisplay();  // throws std::runtime_error when the server does not come up
    ~XvfbDisplay();

    const std::string& name() const { return name_; }  // ":N"
    // Ends the server now, as a log-out does: its clients lose the display.
    void stop();

private:
    platform::Child server_;
    bool stopped_ = false;
    std::string name_;
};

struct XWindowBox {
    unsigned long id = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
};

// The top-level window titled `title`, waiting up to `limit` for it.
std::optional<XWindowBox> find_window(const std::string& display, const std::string& title,
                                      std::chrono::milliseconds limit);
// The smallest size the window asks to be kept at (its size hints).
std::optional<std::pair<int, int>> min_size(const std::string& display, unsigned long window);
// Takes the keyboard focus away from every window.
void drop_focus(const std::string& display);
// True when the focus is on `window` or inside it.
bool has_focus(const std::string& display, unsigned long window);
// A shown pop-up (a menu: a top-level window the window manager does not
// handle), waiting up to `limit` for one.
std::optional<XWindowBox> find_popup(const std::string& display, std::chrono::milliseconds limit);
// The top-level windows shown on the display (pop-ups left out).
std::vector<XWindowBox> shown_windows(const std::string& display);

// What a shown window holds on screen now, 8-bit RGB row by row.
struct WindowPicture {
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    // How many pixels are within `tolerance` of the colour 0xRRGGBB on every channel.
    std::size_t count(std::uint32_t colour, int tolerance = 0) const;
};
WindowPicture grab_window(const std::string& display, unsigned long window);

// Presses and lets go of a key ("Down", "Return"), as the keyboard would.
void press_key(const std::string& display, const std::string& key);
// Asks the window to close, as a window manager's close button does.
void request_close(const std::string& display, unsigned long window);

}  // namespace velquor::testing
