#pragma once
// Stands in for the door while it is not built yet: plug-ins registered
// before the window exists hold this, and it forwards once the door is set.
#include "shell/plugins/door_control.hpp"

namespace velquor::shell::plugins {

class DoorSlot : public DoorControl {
public:
    void set(DoorControl* door) noexcept { door_ = door; }

    bool has_window(std::string_view label) const override;
    void unminimize(std::string_view label) override;
    void set_focus(std::string_view label) override;
    void request_exit(int code) override;
    void request_restart() override;

private:
    DoorControl& door() const;
    DoorControl* door_ = nullptr;
};

}  // namespace velquor::shell::plugins
