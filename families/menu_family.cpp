/*
 * Keeps a page's menus as trees of shared nodes in that web view's resource table and shows them
 * through GTK as window menu bars and pop-ups. A call arrives on a worker, is passed to the main
 * thread, and there decodes its arguments, changes the nodes, and brings the widgets that show
 * them up to date. Each node lists its widgets without owning them, and GTK's "destroy" signal
 * takes a widget off the list. In the other direction, signal handlers hold nodes and family
 * weakly, carry out a predefined action where there is one, and send the node's id to the page's
 * channel. Nodes made from a description are first collected in a list and get their resource ids
 * once the whole description has been accepted.
 */
#include "families/menu_family.h"

#include "app/ascii.h"
#include "app/main_thread.h"
#include "app/task_pool.h"
#include "bridge/command_args.h"
#include "bridge/reply_script.h"
#include "families/image_family.h"

#include <algorithm>
#include <array>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace Brevon {

namespace {

enum class MenuKind { Menu, Submenu, MenuItem, Check, Icon, Predefined };

// Read in both directions, by kind_name and decode_kind. The error text in decode_kind spells the
// names out a second time, so a new kind has to be added in both places.
constexpr std::array<std::pair<MenuKind, std::string_view>, 6> KIND_NAMES { {
    { MenuKind::Menu, "Menu" },
    { MenuKind::MenuItem, "MenuItem" },
    { MenuKind::Predefined, "Predefined" },
    { MenuKind::Submenu, "Submenu" },
    { MenuKind::Check, "Check" },
    { MenuKind::Icon, "Icon" },
} };

std::string kind_name(MenuKind kind)
{
    for (auto const& [value, name] : KIND_NAMES) {
        if (value == kind)
            return std::string(name);
    }
    // Not reached while each enumerator has a row in KIND_NAMES.
    return {};
}

// Matches the exact spelling, capitals included: "Submenu" is accepted, "submenu" is answered as
// an unknown variant.
Result<MenuKind> decode_kind(const Json& value)
{
    if (!value.is_string())
        return make_error(invalid_type_message(value, "a menu item kind"));
    for (auto const& [kind, name] : KIND_NAMES) {
        if (value.get<std::string>() == name)
            return kind;
    }
    return make_error("unknown variant " + to_json_text(value)
        + ", expected one of `Menu`, `MenuItem`, `Predefined`, `Submenu`, `Check`, `Icon`");
}

// The "menu error: " prefix is also a marker: the "new" command tests for it to decide whether a
// failure goes to the page unchanged or is wrapped as a bad `options` argument.
std::unexpected<Error> menu_error(std::string_view reason)
{
    return make_error("menu error: " + std::string(reason));
}

// The predefined items this platform can carry out, with their label and shortcut.
struct PredefinedItem {
    // The spelling pages send; find_predefined and run_predefined both compare against it.
    std::string_view name;
    std::string_view label;
    // Empty when the item has no shortcut. build() copies this text without parsing it first, so
    // an entry here must be one that parse_accelerator accepts.
    std::string_view accelerator;
};
// Every entry but Separator has its action in the name chain of run_predefined; a separator gets
// no signal handler, so it needs none. A new entry needs a branch there too.
constexpr std::array<PredefinedItem, 14> PREDEFINED_ITEMS { {
    { "Separator", "", "" },
    { "Copy", "Copy", "Ctrl+C" },
    { "Cut", "Cut", "Ctrl+X" },
    { "Paste", "Paste", "Ctrl+V" },
    { "SelectAll", "Select All", "Ctrl+A" },
    { "Undo", "Undo", "Ctrl+Z" },
    { "Redo", "Redo", "Ctrl+Shift+Z" },
    { "Minimize", "Minimize", "" },
    { "Maximize", "Maximize", "" },
    { "Fullscreen", "Toggle Full Screen", "F11" },
    { "Hide", "Hide", "" },
    { "CloseWindow", "Close Window", "Ctrl+W" },
    { "Quit", "Quit", "Ctrl+Q" },
    { "About", "About", "" },
} };

// The result points into the constant table, so nodes can keep it for as long as they like. Null
// for a name this platform does not carry out.
const PredefinedItem* find_predefined(std::string_view name)
{
    for (auto const& item : PREDEFINED_ITEMS) {
        if (item.name == name)
            return &item;
    }
    return nullptr;
}

// The parsed form that GTK takes. A key of 0 means no accelerator.
struct Accelerator {
    guint key { 0 };
    GdkModifierType modifiers { GdkModifierType(0) };
};

// "CmdOrCtrl+Shift+S", "Alt+F4", "F11": modifiers, then one key, joined by "+".
std::optional<Accelerator> parse_accelerator(std::string_view text)
{
    Accelerator accelerator;
    std::vector<std::string> tokens;
    size_t start = 0;
    // The bound includes text.size() so that text ending in "+" yields a last, empty token:
    // "Ctrl+" becomes "Ctrl" and "", and the empty key is refused below. Empty text gives one
    // empty token and is refused the same way.
    while (start <= text.size()) {
        auto end = text.find('+', start);
        if (end == std::string_view::npos)
            end = text.size();
        // "Ctrl++" names the plus key.
        if (end == start && end < text.size()) {
            // In "Ctrl++" the first token ends at index 4, so start is 5 and the next "+" is found
            // at 5 itself. That empty token stands for the plus key, and start moves by 2 to pass
            // both the key and a joiner that might follow it.
            tokens.emplace_back("+");
            start = end + 2;
            continue;
        }
        tokens.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (tokens.empty())
        return std::nullopt;
    // The last token is the key, so it is left out here. One unknown modifier refuses the whole
    // text, rather than binding a shortcut with fewer modifiers than the page asked for.
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        // Compared in lower case. Note the difference between "CmdOrCtrl", which is Control here,
        // and "Cmd" alone, which is Super.
        auto const modifier = ascii_lower(tokens[i]);
        if (modifier == "cmdorctrl" || modifier == "commandorcontrol" || modifier == "ctrl" || modifier == "control")
            accelerator.modifiers = GdkModifierType(accelerator.modifiers | GDK_CONTROL_MASK);
        else if (modifier == "shift")
            accelerator.modifiers = GdkModifierType(accelerator.modifiers | GDK_SHIFT_MASK);
        else if (modifier == "alt" || modifier == "option")
            accelerator.modifiers = GdkModifierType(accelerator.modifiers | GDK_MOD1_MASK);
        else if (modifier == "super" || modifier == "cmd" || modifier == "command" || modifier == "meta")
            accelerator.modifiers = GdkModifierType(accelerator.modifiers | GDK_SUPER_MASK);
        else
            return std::nullopt;
    }
    auto const& key = tokens.back();
    if (key.empty())
        return std::nullopt;
    // A one-byte key is lowered first, so "Ctrl+S" and "Ctrl+s" are the same shortcut; Shift
    // counts when it is named as a modifier. The cast through unsigned char keeps a byte above 127
    // from turning into a huge code point by sign extension.
    if (key.size() == 1) {
        accelerator.key = gdk_unicode_to_keyval(static_cast<guint32>(static_cast<unsigned char>(to_ascii_lower(key[0]))));
    } else {
        // Spellings common on pages, in lower case, with the GDK key names they stand for.
        static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> NAMES { {
            { "enter", "Return" },
            { "return", "Return" },
            { "space", "space" },
            { "tab", "Tab" },
            { "esc", "Escape" },
            { "escape", "Escape" },
            { "backspace", "BackSpace" },
            { "delete", "Delete" },
            { "pageup", "Page_Up" },
            { "pagedown", "Page_Down" },
            { "plus", "plus" },
            { "minus", "minus" },
        } };
        // Starts as the page's own spelling, so a name GDK already knows, such as "F5" or
        // "Page_Up", passes through without an alias.
        std::string name = key;
        auto const lowered = ascii_lower(key);
        for (auto const& [alias, keyval_name] : NAMES) {
            if (lowered == alias)
                name = keyval_name;
        }
        accelerator.key = gdk_keyval_from_name(name.c_str());
        // GDK key names are case sensitive, so a failed lookup is tried once more with one capital
        // in front: "f5" becomes "F5" and "HOME" becomes "Home". The name has at least two bytes
        // here, so its first character exists.
        if (accelerator.key == GDK_KEY_VoidSymbol || accelerator.key == 0) {
            // "up", "home", "f5" as well as "Up", "Home", "F5".
            std::string capitalised = ascii_lower(name);
            capitalised[0] = g_ascii_toupper(capitalised[0]);
            accelerator.key = gdk_keyval_from_name(capitalised.c_str());
        }
    }
    // GDK answers VoidSymbol for a name it does not know; both that and 0 are reported as no
    // accelerator.
    if (accelerator.key == GDK_KEY_VoidSymbol || accelerator.key == 0)
        return std::nullopt;
    return accelerator;
}

// Where a realisation of a menu lives: the window it acts on, and that window's shortcut group (menu bars only).
struct Context {
    // A label rather than a pointer: the window may be closed between showing the menu and
    // choosing an item, so it is looked up again at that moment.
    std::string window_label;
    // Not owned. set_as_window_menu leaves the reference with the GTK window; it is null for
    // pop-ups, whose items show shortcuts without binding them.
    GtkAccelGroup* accel_group { nullptr };
};

// One menu or item as the page knows it, apart from its widgets. The resource table and any
// containers holding it share ownership, so a node taken out of a menu can be put back later, and
// one node may be on screen in several windows at once.
class MenuNode : public Resource {
public:
    MenuKind kind { MenuKind::MenuItem };
    // 0 until store() or resolve_items() puts the node in the resource table.
    uint32_t rid { 0 };
    // What the page receives when the item is chosen. Nothing here checks that ids differ; "get"
    // answers the first match.
    std::string id;
    std::string text;
    bool enabled { true };
    // Has an effect for the Check kind alone. The GTK widgets follow this value, and a "toggled"
    // signal that agrees with it is ignored.
    bool checked { false };
    // Kept as text and parsed again each time it is applied. build() and "set_accelerator" refuse
    // text that does not parse before storing it.
    std::optional<std::string> accelerator;
    // Shown in the item but not bound as a window shortcut.
    bool accelerator_shown_only { false };
    // Shared with the resource table, so the pixels stay available to the menu whatever the page
    // does with the image's own id. Null shows an empty image.
    std::shared_ptr<Image> icon;
    // Points into PREDEFINED_ITEMS; null for the other kinds.
    const PredefinedItem* predefined { nullptr };
    // Must stay free of cycles: contains(), realise_item() and the search of "get" recurse through
    // it without a depth limit. check_child keeps this rule and has to run before each insertion.
    std::vector<std::shared_ptr<MenuNode>> children;
    // The page's channel for choices of this item. Items described inside the options of "new" get
    // the same handler as the menu around them; items described to "append", "prepend" or "insert"
    // get none.
    std::optional<Channel> handler;

    // The GTK widgets that show this node: as an item (GtkMenuItem), and as a container (the GtkMenuBar, pop-up
    // GtkMenu or submenu GtkMenu that holds the children). Each leaves its list when GTK destroys it.
    struct Shown {
        // Borrowed: forget_widget removes the entry on "destroy", before the pointer goes stale.
        GtkWidget* widget { nullptr };
        Context context;
    };
    // A submenu appears in both lists, as the item that opens it and as the GtkMenu that holds its
    // children. Both lists are empty while the node is not on screen, and refreshing it then does
    // nothing.
    std::vector<Shown> item_widgets;
    std::vector<Shown> shells;

    bool is_container() const { return kind == MenuKind::Menu || kind == MenuKind::Submenu; }
    // Separators have neither label nor signals, so the widget code asks this before looking at
    // the kind.
    bool is_separator() const { return predefined && predefined->name == "Separator"; }
};

// Whether `node` is `target` or holds it at any depth.
bool contains(const MenuNode& node, const MenuNode* target)
{
    // The node itself counts, which is how putting a submenu directly into itself is caught.
    if (&node == target)
        return true;
    return std::ranges::any_of(node.children, [&](auto const& child) { return contains(*child, target); });
}

// The shape pages get back for an item. resolve_item accepts the same object, so a page can return
// it unchanged to name the item.
Json item_json(const MenuNode& node)
{
    return Json { { "rid", node.rid }, { "kind", kind_name(node.kind) }, { "id", node.id } };
}

Result<double> decode_number(const Json& object, std::string_view key)
{
    // The object test comes first because a value that is not an object has no keys; it is
    // reported as a missing field too.
    if (!object.is_object() || !object.contains(key))
        return make_error("missing field `" + std::string(key) + "`");
    return decode_json_value<double>(object.at(std::string(key)));
}

// A point as { "Physical": { "x", "y" } } or { "Logical": { "x", "y" } }, in logical pixels.
Result<std::pair<double, double>> decode_position(const Json& value, int scale)
{
    // Exactly one member is required, so begin() below is sure to be the tag.
    if (!value.is_object() || value.size() != 1)
        return make_error(invalid_type_message(value, "a `Physical` or `Logical` position"));
    auto const member = value.begin();
    std::string const tag = member.key();
    Json const& point = member.value();
    if (tag != "Physical" && tag != "Logical")
        return make_error("unknown variant `" + tag + "`, expected `Physical` or `Logical`");
    auto x = TRY(decode_number(point, "x"));
    auto y = TRY(decode_number(point, "y"));
    // Physical pixels are divided by the scale, in floating point: x = 301 at scale 2 gives 150.5.
    // Logical values pass through unchanged.
    if (tag == "Physical")
        return std::pair(x / scale, y / scale);
    return std::pair(x, y);
}

// Must be owned by a shared_ptr, since weak_from_this() supplies the link stored in each widget's
// signal data. The methods work on the main thread, where run() enters.
class MenuFamily : public std::enable_shared_from_this<MenuFamily> {
public:
    MenuFamily(std::shared_ptr<ResourceTables> tables, std::shared_ptr<ChannelQueue> queue, FamilyHost& host)
        : m_tables(std::move(tables))
        , m_queue(std::move(queue))
        , m_host(host)
    {
    }

    Result<Json> run(std::string_view command, const BridgeRequest& request);

private:
    using Fresh = std::vector<std::shared_ptr<MenuNode>>;

    // `Fresh` gathers the nodes made during one call. They are added to the resource table once
    // the whole request has been decoded, so a description refused halfway leaves no entries
    // behind.
    Result<std::shared_ptr<MenuNode>> build(MenuKind, const Json& options, const std::optional<Channel>&, Fresh&);
    Result<std::shared_ptr<MenuNode>> resolve_item(
        const Json& reference, const std::string& webview, const std::optional<Channel>&, Fresh&);
    Result<std::vector<std::shared_ptr<MenuNode>>> resolve_items(const BridgeRequest&, std::string_view command);
    Result<void> check_child(const MenuNode& container, const MenuNode& child) const;
    Result<std::shared_ptr<MenuNode>> lookup(const BridgeRequest&, std::string_view command) const;
    Result<std::shared_ptr<MenuNode>> lookup_container(const BridgeRequest&, std::string_view command) const;
    Result<Json> store(const std::string& webview, std::shared_ptr<MenuNode> top, Fresh&);
    std::shared_ptr<MenuNode> default_menu(Fresh&);

    // Showing menus in GTK.
    GtkWidget* realise_item(const std::shared_ptr<MenuNode>&, const Context&);
    void register_shell(const std::shared_ptr<MenuNode>&, GtkWidget* shell, const Context&);
    void fill_shell(const std::shared_ptr<MenuNode>&, GtkWidget* shell, const Context&);
    void refresh_container(const std::shared_ptr<MenuNode>&);
    void refresh_item(MenuNode&);
    void apply_properties(MenuNode&, const MenuNode::Shown&);
    Result<void> set_as_window_menu(const std::shared_ptr<MenuNode>&, const std::string& window_label);
    Result<void> popup(const std::shared_ptr<MenuNode>&, const std::string& window_label, std::optional<Json> at);
    void activate(MenuNode&, const Context&);
    void run_predefined(const PredefinedItem&, const Context&);
    Channel page_channel(const std::string& webview, uint32_t id) const;

    std::shared_ptr<ResourceTables> m_tables;
    std::shared_ptr<ChannelQueue> m_queue;
    // A plain reference, also captured as a pointer by the page channels, so the host has to
    // outlive the family and its queued scripts.
    FamilyHost& m_host;
    // Counts up for the whole family, not per web view, so two generated ids are never alike.
    uint64_t m_last_generated_id { 0 };
    // The web view of the call being run; set by run(), main thread only.
    std::string m_current_webview;
};

// Builds the channel on which a page hears its menu choices. The script is posted to the main loop
// and the web view is looked up by label when it runs; if the view has gone by then, the script is
// dropped.
Channel MenuFamily::page_channel(const std::string& webview, uint32_t id) const
{
    FamilyHost* host = &m_host;
    return Channel(id, Channel::Kind::PageCreated, m_queue, [host, webview](std::string script) {
        post_to_main_loop([host, webview, script = std::move(script)]() mutable {
            if (auto* view = host->find_web_view(webview))
                view->evaluate_script(std::move(script));
        });
    });
}

// Makes a node from a page's description, along with any described items below it. Predefined
// defaults are filled in first, and the option fields after them may replace the text and the
// accelerator. The new node is appended to `fresh` without an id; the caller assigns one through
// the resource table.
Result<std::shared_ptr<MenuNode>> MenuFamily::build(
    MenuKind kind, const Json& options, const std::optional<Channel>& handler, Fresh& fresh)
{
    // Null stands for no options at all, so "new" may leave them out and get the defaults.
    if (!options.is_null() && !options.is_object())
        return make_error(invalid_type_message(options, "menu item options"));
    auto node = std::make_shared<MenuNode>();
    node->kind = kind;
    node->handler = handler;
    // A field set to null counts as absent, so { "text": null } keeps the default text rather than
    // failing to decode.
    auto field = [&](std::string_view key) -> const Json* {
        if (!options.is_object())
            return nullptr;
        auto found = options.find(std::string(key));
        return found == options.end() || found->is_null() ? nullptr : &*found;
    };
    // Puts the field's name in front of the decoder's message, so the page can tell which option
    // was wrong.
    auto named = [&](std::string_view key, auto decoded) -> Result<void> {
        if (!decoded)
            return make_error("field `" + std::string(key) + "`: " + decoded.error().message);
        return {};
    };
    if (kind == MenuKind::Predefined) {
        auto const* item = field("item");
        if (!item)
            return make_error("missing field `item`");
        // "Copy", or { "About": { ... } } with the item's own settings, which this platform does not use.
        std::string name;
        if (item->is_string())
            name = item->get<std::string>();
        else if (item->is_object() && item->size() == 1)
            name = item->begin().key();
        else
            return make_error("field `item`: " + invalid_type_message(*item, "a predefined menu item"));
        node->predefined = find_predefined(name);
        if (!node->predefined)
            return make_error("field `item`: unknown predefined menu item `" + name + "`");
        // With the product name "Notes", the About item reads "About Notes". A `text` option
        // further down replaces this label.
        node->text = node->predefined->name == "About" ? "About " + m_host.config().identity.product_name.value_or("")
                                                       : std::string(node->predefined->label);
        if (!node->predefined->accelerator.empty())
            node->accelerator = std::string(node->predefined->accelerator);
        // The web view answers the editing keys itself, and a page may answer them its own way; a menu bar that took
        // them first would get in its way. Those shortcuts are shown only.
        static constexpr std::array<std::string_view, 6> EDITING { "Copy", "Cut", "Paste", "SelectAll", "Undo",
            "Redo" };
        node->accelerator_shown_only = std::ranges::find(EDITING, name) != EDITING.end();
    }
    if (auto const* id = field("id")) {
        auto decoded = decode_json_value<std::string>(*id);
        TRY(named("id", decoded));
        node->id = *decoded;
    } else {
        // Incremented before use, so the first generated id is "brevon-menu-1". The page learns it
        // from the reply.
        node->id = "brevon-menu-" + std::to_string(++m_last_generated_id);
    }
    if (auto const* text = field("text")) {
        auto decoded = decode_json_value<std::string>(*text);
        TRY(named("text", decoded));
        node->text = *decoded;
    }
    if (auto const* enabled = field("enabled")) {
        auto decoded = decode_json_value<bool>(*enabled);
        TRY(named("enabled", decoded));
        node->enabled = *decoded;
    }
    if (auto const* checked = field("checked")) {
        auto decoded = decode_json_value<bool>(*checked);
        TRY(named("checked", decoded));
        node->checked = *decoded;
    }
    if (auto const* accelerator = field("accelerator")) {
        auto decoded = decode_json_value<std::string>(*accelerator);
        TRY(named("accelerator", decoded));
        // Refused here so that apply_properties can parse the stored text again without having an
        // error to report.
        if (!parse_accelerator(*decoded))
            return menu_error("invalid accelerator `" + *decoded + "`");
        node->accelerator = *decoded;
    }
    if (auto const* icon = field("icon")) {
        // The icon is given as the resource id of an image in the calling web view's table; an id
        // that names something else there fails the call.
        auto rid = decode_json_value<uint32_t>(*icon);
        TRY(named("icon", rid));
        node->icon = TRY(m_tables->get_as<Image>(m_current_webview, *rid));
    }
    if (auto const* items = field("items")) {
        if (!node->is_container())
            return menu_error("a `" + kind_name(kind) + "` has no items");
        if (!items->is_array())
            return make_error("field `items`: " + invalid_type_message(*items, "a sequence"));
        for (auto const& reference : *items) {
            // The handler is passed down, so described items report to the same channel. A
            // reference by id gives back an existing node, which keeps the handler it already has.
            auto child = TRY(resolve_item(reference, m_current_webview, handler, fresh));
            // The container is new and nothing holds it yet, so no cycle can arise here; the check
            // matters for refusing a `Menu` as an item.
            TRY(check_child(*node, *child));
            node->children.push_back(std::move(child));
        }
    }
    // Pushed after its children, so described items come before their container and receive their
    // resource ids first.
    fresh.push_back(node);
    return node;
}

// An item as commands name it: { "rid", "kind" }, [rid, kind], or a description of a new item ({ "kind", ...options },
// the kind inferred when absent).
Result<std::shared_ptr<MenuNode>> MenuFamily::resolve_item(
    const Json& reference, const std::string& webview, const std::optional<Channel>& handler, Fresh& fresh)
{
    // Both forms that name an existing node are brought to these two values and looked up together
    // at the end; a description leaves by build() instead.
    std::optional<Json> rid_value;
    std::optional<Json> kind_value;
    // An array must have exactly two elements, as in [5, "Check"]; another length falls through to
    // the error.
    if (reference.is_array() && reference.size() == 2) {
        rid_value = reference[0];
        kind_value = reference[1];
    } else if (reference.is_object() && reference.contains("rid")) {
        // An object with a `rid` names an existing node, and its other fields, apart from `kind`,
        // are ignored.
        rid_value = reference["rid"];
        if (reference.contains("kind"))
            kind_value = reference["kind"];
    } else if (reference.is_object()) {
        // Without a `kind` the first telling field decides, in the order below: { "text": "Wrap",
        // "checked": true } is a Check, while an object with both `items` and `icon` is a Submenu.
        // One with none of these fields is a plain MenuItem.
        MenuKind kind = MenuKind::MenuItem;
        if (reference.contains("kind"))
            kind = TRY(decode_kind(reference["kind"]));
        else if (reference.contains("items"))
            kind = MenuKind::Submenu;
        else if (reference.contains("item"))
            kind = MenuKind::Predefined;
        else if (reference.contains("checked"))
            kind = MenuKind::Check;
        else if (reference.contains("icon"))
            kind = MenuKind::Icon;
        return build(kind, reference, handler, fresh);
    } else {
        return make_error(invalid_type_message(reference, "a menu item ({ rid, kind } or an item description)"));
    }
    auto rid = TRY(decode_json_value<uint32_t>(*rid_value));
    auto node = TRY(m_tables->get_as<MenuNode>(webview, rid));
    // A kind that disagrees with the node gets the same answer as an unusable id.
    if (kind_value && TRY(decode_kind(*kind_value)) != node->kind)
        return make_error(invalid_resource_message(rid));
    return node;
}

Result<void> MenuFamily::check_child(const MenuNode& container, const MenuNode& child) const
{
    if (child.kind == MenuKind::Menu)
        return menu_error("a `Menu` cannot be an item of another menu");
    // If File holds Recent, putting File into Recent is refused, since contains(File, Recent) is
    // true. Otherwise realising the menu would recurse without end.
    if (contains(child, &container))
        return menu_error("a submenu cannot be an item of itself or of its own items");
    return {};
}

Result<std::vector<std::shared_ptr<MenuNode>>> MenuFamily::resolve_items(
    const BridgeRequest& request, std::string_view command)
{
    // [5, "MenuItem"] is one item, told by the number in first place, and gets wrapped into a
    // list; [[5, "MenuItem"], [6, "Check"]] is already a list of two.
    auto items = TRY(required_arg<Json>(request, command, "items"));
    // One item may be given alone.
    if (!items.is_array() || (items.size() == 2 && items[0].is_number()))
        items = Json::array({ items });
    Fresh fresh;
    std::vector<std::shared_ptr<MenuNode>> nodes;
    for (auto const& reference : items) {
        auto node = resolve_item(reference, request.webview_label, std::nullopt, fresh);
        if (!node)
            return make_error(invalid_args_message(command, "items", node.error().message));
        nodes.push_back(std::move(*node));
    }
    // Reached once all items have been decoded, so a bad third item does not leave the first two
    // in the table.
    for (auto const& node : fresh)
        node->rid = TRY(m_tables->add(request.webview_label, node));
    return nodes;
}

Result<std::shared_ptr<MenuNode>> MenuFamily::lookup(const BridgeRequest& request, std::string_view command) const
{
    auto rid = TRY(required_arg<uint32_t>(request, command, "rid"));
    auto node = TRY(m_tables->get_as<MenuNode>(request.webview_label, rid));
    // `kind` may be left out; when given, it must match the stored node, so an id used for the
    // wrong sort of object is noticed.
    auto kind = TRY(optional_arg<MenuKind>(request, command, "kind", decode_kind));
    if (kind && *kind != node->kind)
        return make_error(invalid_resource_message(rid));
    return node;
}

Result<std::shared_ptr<MenuNode>> MenuFamily::lookup_container(
    const BridgeRequest& request, std::string_view command) const
{
    auto node = TRY(lookup(request, command));
    if (!node->is_container())
        return menu_error("a `" + kind_name(node->kind) + "` has no items");
    return node;
}

Result<Json> MenuFamily::store(const std::string& webview, std::shared_ptr<MenuNode> top, Fresh& fresh)
{
    // `fresh` holds the described items as well as the top node, so each can be named by id later.
    // The reply has to be made after this loop, because top->rid is 0 until then.
    for (auto const& node : fresh)
        node->rid = TRY(m_tables->add(webview, node));
    return Json { { "rid", top->rid }, { "id", top->id } };
}

// Writes the menu as the JSON a page could have sent and gives it to build(), so the kinds are
// inferred there: an object with `items` becomes a Submenu, one with `item` a Predefined.
std::shared_ptr<MenuNode> MenuFamily::default_menu(Fresh& fresh)
{
    auto submenu = [&](std::string text, std::initializer_list<std::string_view> items) {
        Json list = Json::array();
        for (auto name : items)
            list.push_back(Json { { "item", name } });
        return Json { { "text", std::move(text) }, { "items", std::move(list) } };
    };
    Json const options = { { "items",
        {
            submenu("File", { "CloseWindow", "Quit" }),
            submenu("Edit", { "Undo", "Redo", "Separator", "Cut", "Copy", "Paste", "Separator", "SelectAll" }),
            submenu("View", { "Fullscreen" }),
            submenu("Window", { "Minimize", "Maximize", "Separator", "CloseWindow" }),
            submenu("Help", { "About" }),
        } } };
    auto menu = build(MenuKind::Menu, options, std::nullopt, fresh);
    // Holds as long as each name in the lists above is found in PREDEFINED_ITEMS; a misspelt one
    // would stop the program here.
    g_assert(menu);
    return *menu;
}

// Carries out one command and returns the reply's value. Commands on containers come first, then
// those on single items; an argument error returns through TRY, which is why the branches decode
// their values before changing a node.
Result<Json> MenuFamily::run(std::string_view command, const BridgeRequest& request)
{
    BREVON_ASSERT_MAIN_THREAD();
    // Set before anything is built: build() reads it to find icons and items given by resource id.
    m_current_webview = request.webview_label;
    auto const& webview = request.webview_label;

    if (command == "new") {
        auto kind = TRY(required_arg<MenuKind>(request, command, "kind", decode_kind));
        auto options = TRY(optional_arg<Json>(request, command, "options")).value_or(Json());
        // The handler arrives as a channel string, from which the channel's id is parsed. Without
        // one, choosing the item sends nothing to the page.
        auto handler_id
            = TRY(optional_arg<uint32_t>(request, command, "handler", [](const Json& value) -> Result<uint32_t> {
                  if (!value.is_string())
                      return make_error(invalid_type_message(value, "a channel"));
                  return parse_channel_string(value.get<std::string>());
              }));
        std::optional<Channel> handler;
        if (handler_id)
            handler = page_channel(webview, *handler_id);
        Fresh fresh;
        auto node = build(kind, options, handler, fresh);
        if (!node) {
            // These two beginnings mark messages that already make sense on their own; other
            // failures are wrapped to name the `options` argument. The test is on the text, so a
            // change to either wording also changes what the page sees.
            if (node.error().message.starts_with("menu error: ") || node.error().message.starts_with("The resource id"))
                return std::unexpected(node.error());
            return make_error(invalid_args_message(command, "options", node.error().message));
        }
        return store(webview, *node, fresh);
    }
    if (command == "create_default") {
        Fresh fresh;
        auto menu = default_menu(fresh);
        return store(webview, menu, fresh);
    }
    if (command == "append" || command == "prepend" || command == "insert") {
        auto container = TRY(lookup_container(request, command));
        std::optional<size_t> position;
        if (command == "insert") {
            position = TRY(required_arg<size_t>(request, command, "position"));
            // A position equal to the number of items is allowed and means the end. The check
            // comes before the items are resolved, so a bad position creates no nodes.
            if (*position > container->children.size())
                return menu_error("position " + std::to_string(*position) + " is out of range (the menu has "
                    + std::to_string(container->children.size()) + " items)");
        }
        auto items = TRY(resolve_items(request, command));
        // All items are checked before the first is inserted, so the container takes either the
        // whole list or nothing.
        for (auto const& item : items)
            TRY(check_child(*container, *item));
        // With three items present, "append" gives 3, "prepend" 0, and "insert" the position
        // checked above.
        auto at = command == "append" ? container->children.size() : command == "prepend" ? 0 : *position;
        container->children.insert(
            container->children.begin() + static_cast<ptrdiff_t>(at), items.begin(), items.end());
        refresh_container(container);
        return Json(nullptr);
    }
    if (command == "remove") {
        auto container = TRY(lookup_container(request, command));
        auto reference = TRY(required_arg<Json>(request, command, "item"));
        // A description would build a new node, which cannot be a child of anything yet. Such a
        // node shows up in `none` and gets the same answer as an item that is not in the
        // container.
        Fresh none;
        auto item = resolve_item(reference, webview, std::nullopt, none);
        if (!item || !none.empty())
            return make_error(std::string(NOT_A_CHILD_MESSAGE));
        // Compares the nodes themselves, not their ids, among the direct children. If the same
        // node is there twice, the first showing goes and the other stays.
        auto found = std::ranges::find(container->children, *item);
        if (found == container->children.end())
            return make_error(std::string(NOT_A_CHILD_MESSAGE));
        // The node keeps its entry in the resource table, so the page can insert it again.
        container->children.erase(found);
        refresh_container(container);
        return Json(nullptr);
    }
    if (command == "remove_at") {
        auto container = TRY(lookup_container(request, command));
        auto position = TRY(required_arg<size_t>(request, command, "position"));
        // A position past the end is answered with null, not with an error as in "insert".
        if (position >= container->children.size())
            return Json(nullptr);
        // Keeps a reference over the erase, since the reply is made from the node afterwards.
        auto removed = container->children[position];
        container->children.erase(container->children.begin() + static_cast<ptrdiff_t>(position));
        refresh_container(container);
        return item_json(*removed);
    }
    if (command == "items") {
        auto container = TRY(lookup_container(request, command));
        Json items = Json::array();
        for (auto const& child : container->children)
            items.push_back(item_json(*child));
        return items;
    }
    if (command == "get") {
        auto container = TRY(lookup_container(request, command));
        auto id = TRY(required_arg<std::string>(request, command, "id"));
        // Searches depth first in display order: a submenu's own items are looked through before
        // the next item beside it. The id of the container itself is not compared.
        std::function<const MenuNode*(const MenuNode&)> find = [&](const MenuNode& node) -> const MenuNode* {
            for (auto const& child : node.children) {
                if (child->id == id)
                    return child.get();
                if (auto const* deeper = find(*child))
                    return deeper;
            }
            return nullptr;
        };
        auto const* found = find(*container);
        return found ? item_json(*found) : Json(nullptr);
    }
    if (command == "popup") {
        auto container = TRY(lookup_container(request, command));
        auto window = TRY(optional_arg<std::string>(request, command, "window")).value_or(request.window_label);
        auto at = TRY(optional_arg<Json>(request, command, "at"));
        TRY(popup(container, window, std::move(at)));
        return Json(nullptr);
    }
    if (command == "set_as_window_menu" || command == "set_as_app_menu") {
        // Uses lookup() rather than lookup_container(), because a Submenu is also a container but
        // may not serve as a menu bar.
        auto menu = TRY(lookup(request, command));
        if (menu->kind != MenuKind::Menu)
            return menu_error("only a `Menu` can be a window's menu bar");
        if (command == "set_as_app_menu") {
            // There is no application-wide menu bar here: every open window shows the menu.
            for (auto const& label : m_host.window_labels())
                TRY(set_as_window_menu(menu, label));
            return Json(nullptr);
        }
        auto window = TRY(optional_arg<std::string>(request, command, "window")).value_or(request.window_label);
        TRY(set_as_window_menu(menu, window));
        return Json(nullptr);
    }
    // Checks that the id names a submenu and changes nothing else, so pages can make the call on
    // this platform too.
    if (command == "set_as_windows_menu_for_nsapp" || command == "set_as_help_menu_for_nsapp") {
        // Roles of the macOS application menu; a submenu here has no such role.
        auto node = TRY(lookup(request, command));
        if (node->kind != MenuKind::Submenu)
            return make_error(invalid_resource_message(node->rid));
        return Json(nullptr);
    }

    // Commands on one item.
    static constexpr std::array<std::string_view, 8> ITEM_COMMANDS { "text", "set_text", "is_enabled", "set_enabled",
        "set_accelerator", "is_checked", "set_checked", "set_icon" };
    // Unknown names are turned away before the arguments are read, so the page hears of the
    // command rather than of a missing `rid`.
    if (std::ranges::find(ITEM_COMMANDS, command) == ITEM_COMMANDS.end())
        return make_error("Command " + std::string(command) + " not found");
    auto node = TRY(lookup(request, command));
    auto not_for = [&](std::string_view what) {
        return menu_error("a `" + kind_name(node->kind) + "` has no " + std::string(what));
    };
    if (command == "text" || command == "set_text" || command == "is_enabled" || command == "set_enabled"
        || command == "set_accelerator") {
        // A `Menu` is the bar or pop-up itself and has no item to carry these properties. The
        // name's ending picks the word, so "text" and "set_text" share one message.
        if (node->kind == MenuKind::Menu)
            return not_for(command.ends_with("text") ? "text"
                    : command.ends_with("enabled")   ? "enabled state"
                                                     : "accelerator");
        if (command == "text")
            return Json(node->text);
        if (command == "is_enabled")
            return Json(node->enabled);
        if (command == "set_text")
            node->text = TRY(required_arg<std::string>(request, command, "text"));
        else if (command == "set_enabled")
            node->enabled = TRY(required_arg<bool>(request, command, "enabled"));
        else {
            // Leaving the argument out removes the shortcut; text that does not parse leaves the
            // old one in place.
            auto accelerator = TRY(optional_arg<std::string>(request, command, "accelerator"));
            if (accelerator && !parse_accelerator(*accelerator))
                return menu_error("invalid accelerator `" + *accelerator + "`");
            node->accelerator = accelerator;
            // Lifts the shown-only mark of the predefined editing items: from here on the new
            // shortcut is bound in menu bars.
            node->accelerator_shown_only = false;
        }
        refresh_item(*node);
        return Json(nullptr);
    }
    if (command == "is_checked" || command == "set_checked") {
        if (node->kind != MenuKind::Check)
            return not_for("checked state");
        if (command == "is_checked")
            return Json(node->checked);
        // Stored before the widgets are refreshed. GTK then emits "toggled" for each widget that
        // changes, and the handler ignores it because node and widget already agree, so the page
        // gets no message about its own change.
        node->checked = TRY(required_arg<bool>(request, command, "checked"));
        refresh_item(*node);
        return Json(nullptr);
    }
    if (command == "set_icon") {
        if (node->kind != MenuKind::Icon)
            return not_for("icon");
        auto icon = TRY(optional_arg<uint32_t>(request, command, "icon"));
        // Without an `icon` argument the image is cleared.
        node->icon = icon ? TRY(m_tables->get_as<Image>(webview, *icon)) : nullptr;
        refresh_item(*node);
        return Json(nullptr);
    }
    // Reached if a name is added to ITEM_COMMANDS without a branch for it above.
    return make_error("Command " + std::string(command) + " not found");
}

// Signal data that outlives neither the family nor the node: both are held weakly.
struct WidgetLink {
    std::weak_ptr<MenuFamily> family;
    std::weak_ptr<MenuNode> node;
    // A copy for each connection, so a handler knows which window the item was chosen in even when
    // the node is shown in several.
    Context context;
};

// GLib calls this when the signal connection goes away, which ends the link that connect_link
// allocated.
void free_link(gpointer data, GClosure*)
{
    delete static_cast<WidgetLink*>(data);
}

// Hands a heap copy of the link to the connection, so each connected signal has its own.
void connect_link(GtkWidget* widget, const char* signal, GCallback callback, WidgetLink link)
{
    g_signal_connect_data(widget, signal, callback, new WidgetLink(std::move(link)), free_link, GConnectFlags(0));
}

// Runs on the "destroy" of items and shells alike, so it clears the widget from both lists.
// Without it, a later refresh would write to a widget that no longer exists.
void forget_widget(GtkWidget* widget, gpointer data)
{
    auto const* link = static_cast<WidgetLink*>(data);
    if (auto node = link->node.lock()) {
        std::erase_if(node->item_widgets, [&](auto const& shown) { return shown.widget == widget; });
        std::erase_if(node->shells, [&](auto const& shown) { return shown.widget == widget; });
    }
}

// Stored on the item widget and pointing at its own label or image child, so apply_properties can
// find them whatever the item's layout. Neither pointer is owned.
constexpr char const* LABEL_KEY = "brevon-menu-label";
constexpr char const* IMAGE_KEY = "brevon-menu-image";
// The shortcut now bound for this widget, kept so that the next change can unbind it. The key is 0
// when nothing is bound.
constexpr char const* ACCEL_KEY_KEY = "brevon-menu-accel-key";
constexpr char const* ACCEL_MODS_KEY = "brevon-menu-accel-mods";
// Stored on the window's container box: the menu bar shown there now, not owned.
constexpr char const* MENU_BAR_KEY = "brevon-menu-bar";
// Stored on the GTK window, which holds a reference to the group through this slot.
constexpr char const* ACCEL_GROUP_KEY = "brevon-menu-accel-group";

// Brings one widget into line with its node. It serves both a new widget and later changes, so
// running it twice must leave the same result.
void MenuFamily::apply_properties(MenuNode& node, const MenuNode::Shown& shown)
{
    auto* widget = shown.widget;
    gtk_widget_set_sensitive(widget, node.enabled);
    auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(widget), LABEL_KEY));
    if (label)
        gtk_label_set_text(GTK_LABEL(label), node.text.c_str());
    // Set only on a difference, because the call makes GTK emit "toggled".
    if (node.kind == MenuKind::Check
        && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)) != static_cast<gboolean>(node.checked))
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), node.checked);
    if (auto* image = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(widget), IMAGE_KEY))) {
        GObjectPtr<GdkPixbuf> pixbuf = node.icon ? image_pixbuf(*node.icon) : nullptr;
        if (pixbuf) {
            // Menu icons are drawn at 16 by 16 whatever the image's size or proportions. The
            // scaled pixbuf is a new reference, hence adopt().
            GObjectPtr<GdkPixbuf> scaled
                = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(pixbuf.get(), 16, 16, GDK_INTERP_BILINEAR));
            gtk_image_set_from_pixbuf(GTK_IMAGE(image), scaled.get());
        } else {
            gtk_image_clear(GTK_IMAGE(image));
        }
    }
    auto const parsed = node.accelerator ? parse_accelerator(*node.accelerator) : std::nullopt;
    // A key of 0 stands for no accelerator.
    Accelerator accelerator = parsed.value_or(Accelerator {});
    // Pop-ups get this too, so they show the shortcut although nothing is bound for them. A key of
    // 0 takes the shown text away.
    if (label && GTK_IS_ACCEL_LABEL(label))
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accelerator.key, accelerator.modifiers);
    if (shown.context.accel_group) {
        auto old_key = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(widget), ACCEL_KEY_KEY));
        auto old_modifiers = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(widget), ACCEL_MODS_KEY));
        // The old shortcut has to go before the new one is added. When "Ctrl+S" is changed to
        // "Ctrl+D", both would otherwise trigger the item.
        if (old_key)
            gtk_widget_remove_accelerator(widget, shown.context.accel_group, old_key, GdkModifierType(old_modifiers));
        if (accelerator.key && !node.accelerator_shown_only) {
            gtk_widget_add_accelerator(widget, "activate", shown.context.accel_group, accelerator.key,
                accelerator.modifiers, GTK_ACCEL_VISIBLE);
        }
        // Nothing was bound, so record nothing; the next call would otherwise try to remove a
        // shortcut that this widget does not have.
        if (node.accelerator_shown_only)
            accelerator = {};
        g_object_set_data(G_OBJECT(widget), ACCEL_KEY_KEY, GUINT_TO_POINTER(accelerator.key));
        g_object_set_data(G_OBJECT(widget), ACCEL_MODS_KEY, GUINT_TO_POINTER(accelerator.modifiers));
    }
}

// Creates one widget showing the node in the given context, records it in the node and connects
// its signals. A submenu also gets its GtkMenu, filled through fill_shell, which calls back here
// for each child.
GtkWidget* MenuFamily::realise_item(const std::shared_ptr<MenuNode>& node, const Context& context)
{
    GtkWidget* item = nullptr;
    GtkWidget* label = nullptr;
    if (node->is_separator()) {
        item = gtk_separator_menu_item_new();
    } else if (node->kind == MenuKind::Icon) {
        // An icon item is laid out by hand, with an image beside the label. The label has to be
        // told which item it belongs to, which GTK does itself for items made with a label.
        item = gtk_menu_item_new();
        auto* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        auto* image = gtk_image_new();
        label = gtk_accel_label_new("");
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
        gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(item), box);
        g_object_set_data(G_OBJECT(item), IMAGE_KEY, image);
    } else {
        // Made with empty text; apply_properties puts in the node's text further down.
        item
            = node->kind == MenuKind::Check ? gtk_check_menu_item_new_with_label("") : gtk_menu_item_new_with_label("");
        label = gtk_bin_get_child(GTK_BIN(item));
    }
    if (label)
        g_object_set_data(G_OBJECT(item), LABEL_KEY, label);

    WidgetLink const link { weak_from_this(), node, context };
    node->item_widgets.push_back({ item, context });
    connect_link(item, "destroy", G_CALLBACK(forget_widget), link);
    if (node->kind == MenuKind::Submenu) {
        auto* submenu = gtk_menu_new();
        // The submenu's own GtkMenu is recorded as well, so a later "append" to the submenu
        // reaches the open window without rebuilding the whole bar.
        register_shell(node, submenu, context);
        fill_shell(node, submenu, context);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    } else if (node->kind == MenuKind::Check) {
        connect_link(item, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* check, gpointer data) {
            auto const* toggled = static_cast<WidgetLink*>(data);
            auto family = toggled->family.lock();
            auto target = toggled->node.lock();
            bool const active = gtk_check_menu_item_get_active(check);
            // Changes made by the program update the node first, so node and widget agree here and
            // the signal stops. When the user clicks, the widget has changed and the node has not,
            // and the handler goes on.
            if (!family || !target || target->checked == active)
                return;
            // The user toggled it: every other showing of the item follows, then the page hears of it.
            target->checked = active;
            // The node was updated just above, so the "toggled" signals this raises on the item's
            // other widgets return at the comparison instead of starting another round.
            family->refresh_item(*target);
            family->activate(*target, toggled->context);
        }),
            link);
    } else if (!node->is_separator()) {
        connect_link(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto const* activated = static_cast<WidgetLink*>(data);
            auto family = activated->family.lock();
            auto target = activated->node.lock();
            if (family && target)
                family->activate(*target, activated->context);
        }),
            link);
    }
    // back() is still the entry pushed above: filling a submenu adds entries to its descendants'
    // lists, and a node is never its own descendant.
    apply_properties(*node, node->item_widgets.back());
    gtk_widget_show_all(item);
    return item;
}

void MenuFamily::register_shell(const std::shared_ptr<MenuNode>& node, GtkWidget* shell, const Context& context)
{
    node->shells.push_back({ shell, context });
    connect_link(shell, "destroy", G_CALLBACK(forget_widget), WidgetLink { weak_from_this(), node, context });
}

// Rebuilds the whole content of a bar or menu from the node's children, so a change of order or
// number needs no comparison with what was shown before.
void MenuFamily::fill_shell(const std::shared_ptr<MenuNode>& node, GtkWidget* shell, const Context& context)
{
    // GTK returns a separate list, so destroying the children while walking it does not disturb
    // the loop. Each destroyed item drops out of its node's list through forget_widget.
    GList* old = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* entry = old; entry; entry = entry->next)
        gtk_widget_destroy(GTK_WIDGET(entry->data));
    g_list_free(old);
    for (auto const& child : node->children)
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), realise_item(child, context));
}

void MenuFamily::refresh_container(const std::shared_ptr<MenuNode>& node)
{
    // Walks a copy, so that a widget list changed by signals during the rebuild cannot upset the
    // loop.
    auto const shells = node->shells;
    for (auto const& shown : shells)
        fill_shell(node, shown.widget, shown.context);
}

void MenuFamily::refresh_item(MenuNode& node)
{
    // A copy again, since applying properties can raise GTK signals.
    auto const widgets = node.item_widgets;
    for (auto const& shown : widgets)
        apply_properties(node, shown);
}

Result<void> MenuFamily::set_as_window_menu(const std::shared_ptr<MenuNode>& menu, const std::string& window_label)
{
    auto* window = m_host.find_window(window_label);
    if (!window || !window->gtk_window())
        return make_error("window not found");
    auto* gtk_window = window->gtk_window();
    auto* box = window->container();
    // A window shows one bar at a time. Destroying the old one also runs its "destroy" handler,
    // which empties the slot.
    if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), MENU_BAR_KEY)))
        gtk_widget_destroy(old);
    // The group is made once for each window and reused when the menu changes.
    auto* group = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(gtk_window), ACCEL_GROUP_KEY));
    if (!group) {
        group = gtk_accel_group_new();
        gtk_window_add_accel_group(gtk_window, group);
        // The slot takes over the reference from gtk_accel_group_new and releases it when the
        // window's data is cleared.
        g_object_set_data_full(G_OBJECT(gtk_window), ACCEL_GROUP_KEY, group, g_object_unref);
    }
    auto* bar = gtk_menu_bar_new();
    Context const context { window_label, group };
    register_shell(menu, bar, context);
    fill_shell(menu, bar, context);
    g_object_set_data(G_OBJECT(box), MENU_BAR_KEY, bar);
    // The comparison matters if another bar has taken the slot in the meantime: the end of an old
    // bar must not clear the entry of the current one.
    g_signal_connect(bar, "destroy", G_CALLBACK(+[](GtkWidget* destroyed, gpointer holder) {
        if (g_object_get_data(G_OBJECT(holder), MENU_BAR_KEY) == destroyed)
            g_object_set_data(G_OBJECT(holder), MENU_BAR_KEY, nullptr);
    }),
        box);
    gtk_box_pack_start(box, bar, FALSE, FALSE, 0);
    // Packing puts the bar behind what the box already holds, so it is moved to the first place,
    // above the web view.
    gtk_box_reorder_child(box, bar, 0);
    gtk_widget_show_all(bar);
    return {};
}

// Opens the menu and returns without waiting for a choice; the choice arrives later through the
// item's handler. Each call makes its own GtkMenu, which goes away after closing while the node
// stays.
Result<void> MenuFamily::popup(
    const std::shared_ptr<MenuNode>& menu, const std::string& window_label, std::optional<Json> at)
{
    auto* window = m_host.find_window(window_label);
    if (!window || !window->gtk_window())
        return make_error("window not found");
    auto* widget = GTK_WIDGET(window->gtk_window());
    auto* gdk_window = gtk_widget_get_window(widget);
    // A window that has not been realised has no GDK window to place the menu in.
    if (!gdk_window)
        return menu_error("the window is not shown");
    // The window's top left corner, used when the page gives no position and there is no pointer
    // device.
    GdkRectangle rectangle { 0, 0, 1, 1 };
    auto* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
    if (at) {
        // Physical coordinates are divided by the window's scale, and fractions are cut off: x =
        // 301 at scale 2 becomes 150.
        auto point = decode_position(*at, std::max(1, gtk_widget_get_scale_factor(widget)));
        if (!point)
            return make_error(invalid_args_message("popup", "at", point.error().message));
        rectangle.x = static_cast<int>(point->first);
        rectangle.y = static_cast<int>(point->second);
    } else if (pointer) {
        // Coordinates relative to the window, as the rectangle below expects.
        gdk_window_get_device_position(gdk_window, pointer, &rectangle.x, &rectangle.y, nullptr);
    }
    auto* shell = gtk_menu_new();
    // Without a shortcut group, so a pop-up does not bind the shortcuts it shows.
    register_shell(menu, shell, Context { window_label, nullptr });
    fill_shell(menu, shell, Context { window_label, nullptr });
    gtk_menu_attach_to_widget(GTK_MENU(shell), widget, nullptr);
    // A pop-up lives until it closes; activation runs before the idle that destroys it.
    g_signal_connect(shell, "deactivate", G_CALLBACK(+[](GtkMenuShell* closed, gpointer) {
        // Destroying the menu inside "deactivate" would take the items away before the chosen one
        // gets its "activate". The idle holds its own reference, so the menu object is still there
        // when it runs, even if the window has gone.
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) {
                gtk_widget_destroy(GTK_WIDGET(data));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(closed), g_object_unref);
    }),
        nullptr);
    // GTK places a pop-up by the event that asked for it; a call from the page has none, so one is made here.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    // gdk_event_free releases the event's window, so the event needs a reference of its own.
    trigger->button.window = GDK_WINDOW(g_object_ref(gdk_window));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = 3;
    trigger->button.x = rectangle.x;
    trigger->button.y = rectangle.y;
    if (pointer)
        gdk_event_set_device(trigger, pointer);
    // Both anchors are north-west, so the menu's top left corner lies on the requested point.
    gtk_menu_popup_at_rect(
        GTK_MENU(shell), gdk_window, &rectangle, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
    return {};
}

// Acts on the window the item was shown in. The web view has the same label as its window, so one
// label finds both; either may be gone by now.
void MenuFamily::run_predefined(const PredefinedItem& item, const Context& context)
{
    auto* window = m_host.find_window(context.window_label);
    auto* view = m_host.find_web_view(context.window_label);
    auto edit = [&](const char* command) {
        // Does nothing when the web view no longer exists.
        if (view && view->web_view())
            webkit_web_view_execute_editing_command(view->web_view(), command);
    };
    auto const name = item.name;
    if (name == "Copy")
        edit(WEBKIT_EDITING_COMMAND_COPY);
    else if (name == "Cut")
        edit(WEBKIT_EDITING_COMMAND_CUT);
    else if (name == "Paste")
        edit(WEBKIT_EDITING_COMMAND_PASTE);
    else if (name == "SelectAll")
        edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    else if (name == "Undo")
        edit(WEBKIT_EDITING_COMMAND_UNDO);
    else if (name == "Redo")
        edit(WEBKIT_EDITING_COMMAND_REDO);
    else if (name == "Quit") {
        // Comes before the test for a missing window, since it concerns all of them. It walks a
        // list of labels and looks each window up anew, because closing one may change which are
        // still open.
        for (auto const& label : m_host.window_labels()) {
            if (auto* open = m_host.find_window(label))
                open->close();
        }
    } else if (!window) {
        return;
    } else if (name == "Minimize") {
        window->minimize();
    } else if (name == "Maximize") {
        // The item switches between the two states, as does Fullscreen below.
        window->is_maximized() ? window->unmaximize() : window->maximize();
    } else if (name == "Fullscreen") {
        // The present state is read from GDK; a window without a GDK window counts as not full
        // screen.
        auto* gdk_window = window->gtk_window() ? gtk_widget_get_window(GTK_WIDGET(window->gtk_window())) : nullptr;
        bool const fullscreen = gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN);
        window->set_fullscreen(!fullscreen);
    } else if (name == "Hide") {
        window->hide();
    } else if (name == "CloseWindow") {
        window->close();
    } else if (name == "About" && window->gtk_window()) {
        // Missing product details are shown as empty text. The dialog destroys itself on its first
        // response, so nothing here has to keep it.
        auto const& identity = m_host.config().identity;
        auto* dialog = gtk_about_dialog_new();
        gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), identity.product_name.value_or("").c_str());
        gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), identity.version.value_or("").c_str());
        gtk_window_set_transient_for(GTK_WINDOW(dialog), window->gtk_window());
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show_all(dialog);
    }
}

// A predefined item made with a handler does both: the action runs first, then the page is told.
void MenuFamily::activate(MenuNode& node, const Context& context)
{
    if (node.predefined)
        run_predefined(*node.predefined, context);
    // The message is the id as a JSON string, e.g. "brevon-menu-1" with its quotes.
    if (node.handler)
        node.handler->send_json(to_json_text(Json(node.id)));
}

} // namespace

CommandFamily make_menu_family(
    std::shared_ptr<ResourceTables> tables, std::shared_ptr<ChannelQueue> queue, FamilyHost& host)
{
    // The handler below keeps the family alive. Signal links hold it weakly, so once the handler
    // is gone, menus still on screen do nothing when clicked.
    auto family = std::make_shared<MenuFamily>(std::move(tables), std::move(queue), host);
    return CommandFamily {
        .name = "menu",
        .page_script = {},
        .handler =
            [family](std::string_view command, BridgeRequest request, Responder responder) {
                // A task on the worker pool; the menus themselves are touched on the main thread only.
                run_in_background([family, command = std::string(command), request = std::move(request),
                                      responder = std::move(responder)]() mutable {
                    // Capturing by reference is sound because the worker waits for the call. The
                    // result has two layers: the outer one is empty when the main loop ended
                    // first, the inner one carries the command's own failure.
                    auto result = call_on_main_thread<Result<Json>>([&]() { return family->run(command, request); });
                    if (!result)
                        return std::move(responder).error("menu error: the program is shutting down");
                    if (!*result)
                        return std::move(responder).error(result->error().message);
                    std::move(responder).ok(to_json_text(**result));
                });
            },
        .setup = {},
        .event_hook = {},
    };
}

} // namespace Brevon
