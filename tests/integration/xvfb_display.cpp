/*
 * Starts a private Xvfb server and answers window questions about it through Xlib. The constructor
 * learns the display number from the server's own output; `name()` then goes to the free
 * functions, each of which opens its own connection and closes it on return, so no X state is
 * carried between calls. The searches poll the root window's children, while the functions that
 * take a window id act on it once. Those that send input, focus or close requests sync before they
 * disconnect. A failed request shows up as a zero or null result, which becomes an empty answer.
 */
#include "xvfb_display.hpp"

#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

namespace velquor::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A window that goes away between the look at the tree and the look at it
// (a web view's short-lived windows, an app that ends meanwhile) fails that
// one request; Xlib's own handler would end the test's process.
int pass_over_error(::Display*, XErrorEvent*) { return 0; }

// Owns one connection for the length of a scope. Inside this namespace the name hides Xlib's own
// type, hence `::Display` elsewhere.
struct Display {
    ::Display* d;
    explicit Display(const std::string& name) : d(XOpenDisplay(name.c_str())) {
        if (!d) throw std::runtime_error("cannot open X display " + name);
        // The handler is process-wide, not per connection, and stays installed after this object
        // is gone.
        XSetErrorHandler(pass_over_error);
    }
    ~Display() { XCloseDisplay(d); }
};

std::string title_of(::Display* d, Window w) {
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length is in 32-bit units, so up to 4096 bytes of title are read. A window without the
    // property still gives Success but leaves `data` null, and the older WM_NAME is tried below.
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

}  // namespace

// -noreset: the server otherwise resets when its last client leaves, and a
// client connecting meanwhile (an app that restarts in its own process) may
// be turned away.
XvfbDisplay::XvfbDisplay()
    : server_(platform::spawn({.program = "Xvfb",
                               .args = {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                                        "-noreset"},
                               .stdout_mode = platform::Stdio::piped,
                               .kill_on_drop = true,
                               .die_with_app = true})) {
    auto out = server_.take_stdout();
    std::string number;
    char buf[64];
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // The server picks a free number and writes it with a newline to descriptor 1. Reading in
    // slices of 500 ms lets the deadline be checked even while nothing arrives; a read of 0 bytes
    // means the output ended, so waiting longer is pointless.
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
        auto n = out->read_for(buf, std::chrono::milliseconds(500));
        if (n && *n == 0) break;
        if (n) number.append(buf, *n);
    }
    // A throw here skips the destructor of this class, but the already built `server_` member is
    // still destroyed, and it was spawned with `kill_on_drop`.
    if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
    // Output "99\n" gives the name ":99".
    name_ = ":" + number.substr(0, number.find('\n'));
}

XvfbDisplay::~XvfbDisplay() { stop(); }

void XvfbDisplay::stop() {
    // A test may call this before the destructor does; the second call must not kill and wait
    // again.
    if (std::exchange(stopped_, true)) return;
    server_.kill();
    server_.wait_blocking();
}

namespace {

// The first shown top-level window that `match` takes, looking until `limit`.
template <class Match>
std::optional<XWindowBox> find_top_window(const std::string& display, std::chrono::milliseconds limit, Match match) {
    Display d(display);
    const auto deadline = Clock::now() + limit;
    // The body runs before the deadline is tested, so a limit of zero still gets one look. A
    // failed search can overrun the limit by about one 200 ms pause.
    do {
        Window root = DefaultRootWindow(d.d), parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d.d, root, &root, &parent, &children, &count)) {
            // Frees the child list on every way out, including the return from inside the loop. A
            // null list, as for a root without children, is never passed to XFree.
            std::unique_ptr<Window, int (*)(void*)> held(children, XFree);
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes a{};
                // The attributes call gives 0 for a window destroyed since the tree was read.
                // `match` therefore sees only windows that were viewable a moment ago.
                if (!XGetWindowAttributes(d.d, children[i], &a) || a.map_state != IsViewable) continue;
                if (!match(d.d, children[i], a)) continue;
                return XWindowBox{children[i], a.x, a.y, static_cast<unsigned>(a.width),
                                  static_cast<unsigned>(a.height)};
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (Clock::now() < deadline);
    return std::nullopt;
}

}  // namespace

std::optional<XWindowBox> find_window(const std::string& display, const std::string& title,
                                      std::chrono::milliseconds limit) {
    return find_top_window(display, limit,
                           [&](::Display* d, Window w, const XWindowAttributes&) { return title_of(d, w) == title; });
}

std::optional<XWindowBox> find_popup(const std::string& display, std::chrono::milliseconds limit) {
    return find_top_window(display, limit, [](::Display*, Window, const XWindowAttributes& a) {
        // The size floor leaves out tiny override-redirect windows that are not menus.
        return a.override_redirect && a.width >= 20 && a.height >= 20;
    });
}

std::vector<XWindowBox> shown_windows(const std::string& display) {
    Display d(display);
    std::vector<XWindowBox> shown;
    Window root = DefaultRootWindow(d.d), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d.d, root, &root, &parent, &children, &count)) return shown;
    std::unique_ptr<Window, int (*)(void*)> held(children, XFree);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d.d, children[i], &a) || a.map_state != IsViewable || a.override_redirect) continue;
        shown.push_back(
            XWindowBox{children[i], a.x, a.y, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height)});
    }
    return shown;
}

std::size_t WindowPicture::count(std::uint32_t colour, int tolerance) const {
    // 0x336699 splits into 51, 102 and 153; with a tolerance of 2, red matches from 49 to 53.
    const int want[3] = {int(colour >> 16 & 0xff), int(colour >> 8 & 0xff), int(colour & 0xff)};
    std::size_t n = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        bool near = true;
        for (int c = 0; c < 3 && near; ++c) near = std::abs(int(rgb[i + c]) - want[c]) <= tolerance;
        n += near;
    }
    return n;
}

WindowPicture grab_window(const std::string& display, unsigned long window) {
    Display d(display);
    XWindowAttributes a{};
    // XGetImage fails on a window that is not viewable. Callers can tell a failed grab by its zero
    // width and empty `rgb`.
    if (!XGetWindowAttributes(d.d, window, &a) || a.map_state != IsViewable) return {};
    XImage* image = XGetImage(d.d, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!image) return {};
    auto destroy = [](XImage* i) { XDestroyImage(i); };  // a macro: no address to take
    std::unique_ptr<XImage, decltype(destroy)> held(image, destroy);
    // The shift that brings a channel's mask down to its lowest bit.
    auto shift_of = [](unsigned long mask) {
        // The test for a zero mask keeps the loop from running forever. A mask of 0xff0000 gives
        // 16.
        int s = 0;
        while (mask && !(mask & 1)) mask >>= 1, ++s;
        return s;
    };
    const int shifts[3] = {shift_of(image->red_mask), shift_of(image->green_mask), shift_of(image->blue_mask)};
    const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
    WindowPicture picture;
    picture.width = static_cast<unsigned>(a.width);
    picture.height = static_cast<unsigned>(a.height);
    picture.rgb.reserve(std::size_t(picture.width) * picture.height * 3);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // With that red mask, pixel 0x336699 is masked to 0x330000 and shifted to 0x33. Red,
            // green, blue is the order `count` expects.
            for (int c = 0; c < 3; ++c) picture.rgb.push_back(static_cast<std::uint8_t>((pixel & masks[c]) >> shifts[c]));
        }
    return picture;
}

void press_key(const std::string& display, const std::string& key) {
    Display d(display);
    const KeyCode code = XKeysymToKeycode(d.d, XStringToKeysym(key.c_str()));
    // An unknown key name and a key missing from the keyboard map both end up as code 0.
    if (!code) throw std::runtime_error("no key " + key);
    XTestFakeKeyEvent(d.d, code, True, CurrentTime);
    XTestFakeKeyEvent(d.d, code, False, CurrentTime);
    // Waits until the server has handled both events, before the connection closes.
    XSync(d.d, False);
}

std::optional<std::pair<int, int>> min_size(const std::string& display, unsigned long window) {
    Display d(display);
    XSizeHints hints{};
    long supplied = 0;
    // Hints can exist without a minimum size, so the flag is tested before the fields are used.
    if (!XGetWMNormalHints(d.d, window, &hints, &supplied) || !(hints.flags & PMinSize)) return std::nullopt;
    return std::make_pair(hints.min_width, hints.min_height);
}

void drop_focus(const std::string& display) {
    Display d(display);
    XSetInputFocus(d.d, None, RevertToNone, CurrentTime);
    XSync(d.d, False);
}

bool has_focus(const std::string& display, unsigned long window) {
    Display d(display);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d.d, &focus, &revert);
    // Focus may sit on a child of the window asked about, so the walk climbs from it towards the
    // root. None and PointerRoot are special values, not windows to climb from.
    while (focus != None && focus != PointerRoot) {
        if (focus == window) return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d.d, focus, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        // The top-level window was already compared, so reaching the root means no match.
        if (parent == root || parent == 0) return false;
        focus = parent;
    }
    return false;
}

void request_close(const std::string& display, unsigned long window) {
    Display d(display);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d.d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d.d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the message goes to the client that created the window. That client
    // decides what to do, so the window may still be open when this returns.
    XSendEvent(d.d, window, False, NoEventMask, &e);
    XSync(d.d, False);
}

}  // namespace velquor::testing
