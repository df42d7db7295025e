#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Brevon {

// The mouse's back and forward buttons as GDK numbers them.
constexpr unsigned GDK_BACK_BUTTON = 8;
constexpr unsigned GDK_FORWARD_BUTTON = 9;

// Where the replay script's errors point to.
constexpr std::string_view MOUSE_NAVIGATION_SCRIPT_URI = "resource:///ai/brevon/scripts/mouse_navigation.js";

// One press or release of the back or forward button over a web view, with what was held at that moment (the
// button itself included on a press, excluded on a release).
struct NavigationButtonEvent {
    bool is_press { true };
    unsigned gdk_button { GDK_BACK_BUTTON };
    long x { 0 };
    long y { 0 };
    int click_count { 1 };
    bool is_left_held { false };
    bool is_right_held { false };
    bool is_middle_held { false };
    bool is_back_held { false };
    bool is_forward_held { false };
    bool ctrl_key { false };
    bool shift_key { false };
    bool alt_key { false };
    bool meta_key { false };
};

// The DOM button number of the back (3) or forward (4) button; nothing for any other GDK button.
[[nodiscard]] std::optional<int> dom_navigation_button(unsigned gdk_button);

// The DOM "buttons" mask: left 1, right 2, middle 4, back 8, forward 16.
[[nodiscard]] int dom_buttons_mask(const NavigationButtonEvent&);

// The page script that replays the event as a "mousedown" or "mouseup" to the element under the pointer and, after
// an uncancelled "mouseup", goes back or forward in history. Every value enters the script as a JSON literal.
[[nodiscard]] std::string mouse_navigation_script(const NavigationButtonEvent&);

// Which of the two navigation buttons are held; the engine is never told about them, so the program keeps count.
class NavigationButtons {
public:
    // Records a press or release; false for buttons other than back and forward.
    bool update(unsigned gdk_button, bool is_press);
    bool is_back_held() const { return m_is_back_held; }
    bool is_forward_held() const { return m_is_forward_held; }

private:
    bool m_is_back_held { false };
    bool m_is_forward_held { false };
};

} // namespace Brevon
