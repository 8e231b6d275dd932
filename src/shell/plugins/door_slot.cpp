/*
 * Forwards to the door given by set(). Before that, has_window() answers false and the other calls
 * throw. The slot does not own the door, which must stay alive while it is set.
 */
#include "shell/plugins/door_slot.hpp"

#include "util/error.hpp"

namespace velquor::shell::plugins {

DoorControl& DoorSlot::door() const {
    if (!door_) throw Error("the window is not open");
    return *door_;
}

bool DoorSlot::has_window(std::string_view label) const { return door_ && door_->has_window(label); }
void DoorSlot::unminimize(std::string_view label) { door().unminimize(label); }
void DoorSlot::set_focus(std::string_view label) { door().set_focus(label); }
void DoorSlot::request_exit(int code) { door().request_exit(code); }
void DoorSlot::request_restart() { door().request_restart(); }

}  // namespace velquor::shell::plugins
