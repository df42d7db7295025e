/*
 * Turns a back or forward button event into a page script that replays it, and records which of
 * the two buttons is held. The script builder gathers the mapped button number, the held mask,
 * position and modifiers into one JSON object and puts it in the template's placeholder. The held
 * record is separate: callers copy it into the event themselves.
 */
#include "window/mouse_navigation.h"

#include "app/json.h"
#include "app/page_script_text.h"

namespace Brevon {

std::optional<int> dom_navigation_button(unsigned gdk_button)
{
    if (gdk_button == GDK_BACK_BUTTON)
        return 3;
    if (gdk_button == GDK_FORWARD_BUTTON)
        return 4;
    return std::nullopt;
}

int dom_buttons_mask(const NavigationButtonEvent& event)
{
    // Each button has its own bit, so adding equals OR: left and back give 1 + 8 = 9.
    return (event.is_left_held ? 1 : 0) + (event.is_right_held ? 2 : 0) + (event.is_middle_held ? 4 : 0)
        + (event.is_back_held ? 8 : 0) + (event.is_forward_held ? 16 : 0);
}

std::string mouse_navigation_script(const NavigationButtonEvent& event)
{
    Json input {
        { "type", event.is_press ? "mousedown" : "mouseup" },
        { "button", dom_navigation_button(event.gdk_button).value_or(0) },
        { "buttons", dom_buttons_mask(event) },
        { "x", event.x },
        { "y", event.y },
        { "detail", event.click_count },
        { "ctrlKey", event.ctrl_key },
        { "shiftKey", event.shift_key },
        { "altKey", event.alt_key },
        { "metaKey", event.meta_key },
    };
    return fill_template(page_script_text("mouse_navigation.js"), { { "__TEMPLATE_EVENT__", to_json_text(input) } });
}

bool NavigationButtons::update(unsigned gdk_button, bool is_press)
{
    if (gdk_button == GDK_BACK_BUTTON)
        m_is_back_held = is_press;
    else if (gdk_button == GDK_FORWARD_BUTTON)
        m_is_forward_held = is_press;
    else
        return false;
    return true;
}

} // namespace Brevon
