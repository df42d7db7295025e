// The menu family on a real window: a menu built, shown as the window's menu bar, changed and read back, through the
// family's worker tasks.

#include "app/main_thread.h"
#include "families/image_family.h"
#include "families/menu_family.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

namespace Brevon {
namespace {

// Swallows the window's events. Answering false to `has_close_listener` tells the window that no
// page listens for its closing.
class NoEvents final : public WindowEventSink {
public:
    void emit_window_event(const std::string&, std::string_view, const Json&) override { }
    void emit_to_all(std::string_view, const Json&) override { }
    bool has_close_listener(const std::string&) override { return false; }
};

// A program with one window, "main", and no web view.
class OneWindowHost final : public FamilyHost {
public:
    // Keeps a reference and a bare pointer, so the config and the window must both outlive the
    // host. The fixture sees to that by the order of its members.
    OneWindowHost(const AppConfig& config, MainWindow* window)
        : m_config(config)
        , m_window(window)
    {
    }
    const AppConfig& config() const override { return m_config; }
    MainWindow* find_window(const std::string& label) override { return label == "main" ? m_window : nullptr; }
    WebView* find_web_view(const std::string& label) override { return label == "main" ? web_view : nullptr; }
    std::vector<std::string> window_labels() override { return { "main" }; }
    std::vector<std::string> webview_labels() override { return {}; }
    Result<void> create_window(const WindowSettings&) override { return make_error("not here"); }

    // Null until a test puts a web view here. The host doesn't own it, so it must be set back to
    // null before that web view is destroyed.
    WebView* web_view { nullptr };

private:
    const AppConfig& m_config;
    MainWindow* m_window;
};

// The defaults, `ok` false and a null value, are what `call` gives back when no answer came in
// time.
struct Reply {
    bool ok { false };
    Json value;
};

// GTK allocates the list but still owns the widgets in it, so only the list is freed. The pointers
// are borrowed and hold only until the container drops those children, which a rebuild of the menu
// bar does.
std::vector<GtkWidget*> children_of(GtkWidget* container)
{
    std::vector<GtkWidget*> children;
    GList* list = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* entry = list; entry; entry = entry->next)
        children.push_back(GTK_WIDGET(entry->data));
    g_list_free(list);
    return children;
}

// Reads the text when the item's child is a label, accelerator labels included, since they derive
// from GtkLabel. An item built another way, such as one whose child is a box with an icon, gives
// an empty string.
std::string label_of(GtkWidget* item)
{
    auto* child = gtk_bin_get_child(GTK_BIN(item));
    return child && GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : "";
}

// Each test gets its own application, window, resource tables and menu family. Commands go in
// through `call` or `ok`, and the results are read twice: from the JSON answers and from the GTK
// widgets themselves.
class MenuFamilyTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the application is registered, because GIO reads this variable when it
        // connects to the session bus. With a socket path that doesn't exist, the test can't reach
        // the bus of the desktop it runs on.
        g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brevon-test-bus", TRUE);
        auto config = build_app_config();
        ASSERT_TRUE(config);
        m_config = std::make_shared<const AppConfig>(std::move(*config));
        // No application id, so GIO doesn't look for another running instance. Registering runs
        // the application's startup, in which GTK is initialised, and that has to happen before
        // the window is made.
        m_application = GObjectPtr<GtkApplication>::adopt(gtk_application_new(nullptr, G_APPLICATION_DEFAULT_FLAGS));
        ASSERT_TRUE(g_application_register(G_APPLICATION(m_application.get()), nullptr, nullptr));
        m_settings = WindowSettings { .label = "main", .width = 640, .height = 480, .title = "menus" };
        auto window = MainWindow::create({ .application = m_application.get(),
            .settings = &m_settings,
            .icon = {},
            .events = &m_events,
            .on_destroyed = {} });
        ASSERT_TRUE(window) << window.error().message;
        m_window = std::move(*window);
        // The host takes the bare window pointer, so it can only be made once `m_window` has its
        // final value.
        m_host = std::make_unique<OneWindowHost>(*m_config, m_window.get());
        // The tables are shared with the family. This lets a test add an image or close an id
        // directly and then see how the commands react.
        m_family = make_menu_family(m_tables, std::make_shared<ChannelQueue>(), *m_host);
    }

    // The web view goes before the window that contains it. The loop is then drained without
    // blocking, so callbacks still queued run while the family, host and tables exist.
    void TearDown() override
    {
        m_web_view.reset();
        m_window.reset();
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
    }

    // Sends one command as if the page in "main" had asked, and blocks until it is answered. The
    // responder doesn't store the reply itself but posts it to the main loop, so `reply` is
    // written and read on the same thread whichever thread the family answers from.
    Reply call(std::string_view command, Json payload)
    {
        BridgeRequest request;
        request.webview_label = "main";
        request.window_label = "main";
        request.payload.json = std::move(payload);
        std::optional<BridgeReply> reply;
        m_family.handler(command, std::move(request), Responder([&](BridgeReply r) {
            post_to_main_loop([&reply, r = std::move(r)]() mutable { reply = std::move(r); });
        }));
        // EXPECT rather than ASSERT, because ASSERT can only return from a function without a
        // result. A missing answer is handled by the check that follows.
        EXPECT_TRUE(Brevon::Test::wait_until([&] { return reply.has_value(); })) << command;
        if (!reply)
            return {};
        // Failures carry JSON too, usually a plain string, so the error text can be compared
        // through `value`. A body that can't be parsed fails the test and leaves the value null.
        auto value = parse_json(reply->body);
        EXPECT_TRUE(value) << reply->body;
        return { reply->outcome == BridgeReply::Outcome::Ok, value ? *value : Json() };
    }

    // For commands that must succeed. The payload is copied into `call` so that it can still be
    // printed when the expectation fails. Commands with nothing to return give null, which is why
    // many callers compare with `nullptr`.
    Json ok(std::string_view command, Json payload)
    {
        auto reply = call(command, payload);
        EXPECT_TRUE(reply.ok) << command << " " << payload << ": " << reply.value;
        return reply.value;
    }

    // Looks the bar up afresh on each call, among the direct children of the container, and gives
    // null when there is none. Callers use it again after a change because the old widget may have
    // been replaced.
    GtkWidget* menu_bar()
    {
        for (auto* child : children_of(GTK_WIDGET(m_window->container()))) {
            if (GTK_IS_MENU_BAR(child))
                return child;
        }
        return nullptr;
    }

    // One entry per bar item, in display order. Separators have no text, so they are written as
    // "---" to keep their position visible. No bar at all gives an empty list.
    std::vector<std::string> bar_labels()
    {
        std::vector<std::string> labels;
        if (auto* bar = menu_bar()) {
            for (auto* item : children_of(bar))
                labels.push_back(GTK_IS_SEPARATOR_MENU_ITEM(item) ? "---" : label_of(item));
        }
        return labels;
    }

    // How many shortcuts of the window's groups answer that key.
    guint bound_shortcuts(guint key, GdkModifierType modifiers)
    {
        guint count = 0;
        // This list belongs to GTK and is not freed. Adding up all groups matters: a group left
        // attached by a replaced bar would still be counted here.
        for (GSList* group = gtk_accel_groups_from_object(G_OBJECT(m_window->gtk_window())); group;
             group = group->next) {
            guint found = 0;
            gtk_accel_group_query(GTK_ACCEL_GROUP(group->data), key, modifiers, &found);
            count += found;
        }
        return count;
    }

    // The order of these members is the order of their needs. They are destroyed from the bottom
    // up, so the family goes before the host it refers to, and the host before the window and
    // config it points at.
    std::shared_ptr<const AppConfig> m_config;
    GObjectPtr<GtkApplication> m_application;
    WindowSettings m_settings;
    NoEvents m_events;
    std::unique_ptr<MainWindow> m_window;
    // Stays empty except in the channel test, the only one that needs a page.
    std::unique_ptr<WebView> m_web_view;
    std::unique_ptr<OneWindowHost> m_host;
    std::shared_ptr<ResourceTables> m_tables = std::make_shared<ResourceTables>();
    CommandFamily m_family;
};

// Takes one menu through its whole life on the window, with each step building on the state left
// by the one before. Moving a step changes the positions and labels expected further down.
TEST_F(MenuFamilyTest, BuildsAMenuBarAndKeepsItInStepWithChanges)
{
    // Most items here leave out `kind`, so it has to follow from the other keys: plain text makes
    // a MenuItem, `item` a Predefined and `items` a Submenu. The extra braces around "notes.txt"
    // make a JSON array holding one object.
    auto menu = ok("new",
        { { "kind", "Menu" },
            { "options",
                { { "items",
                    {
                        { { "text", "Open" }, { "id", "open" }, { "accelerator", "CmdOrCtrl+O" } },
                        { { "kind", "Check" }, { "text", "Wrap lines" }, { "checked", true } },
                        { { "item", "Separator" } },
                        { { "text", "Recent" }, { "items", { { { "text", "notes.txt" }, { "id", "recent-1" } } } } },
                    } } } } });
    ASSERT_TRUE(menu.contains("rid"));
    auto const rid = menu["rid"];

    auto items = ok("items", { { "rid", rid }, { "kind", "Menu" } });
    ASSERT_EQ(items.size(), 4u);
    std::vector<std::string> kinds;
    for (auto const& item : items)
        kinds.push_back(item["kind"]);
    EXPECT_EQ(kinds, (std::vector<std::string> { "MenuItem", "Check", "Predefined", "Submenu" }));
    EXPECT_EQ(items[0]["id"], "open");
    // These descriptions hold the id and kind of each item and are passed back whole later on, as
    // arguments to `append` and `remove`.
    auto const open = items[0];
    auto const wrap = items[1];
    auto const recent = items[3];

    EXPECT_EQ(ok("set_as_window_menu", { { "rid", rid } }), nullptr);
    ASSERT_TRUE(menu_bar());
    // The bar sits above the content.
    EXPECT_EQ(children_of(GTK_WIDGET(m_window->container())).front(), menu_bar());
    EXPECT_EQ(bar_labels(), (std::vector<std::string> { "Open", "Wrap lines", "---", "Recent" }));
    // Borrowed widgets in item order: 0 is Open, 1 Wrap lines, 2 the separator and 3 Recent.
    auto bar_items = children_of(menu_bar());
    guint key = 0;
    GdkModifierType modifiers {};
    // This is the key drawn beside the text: "CmdOrCtrl+O" comes out as Control and a lower-case
    // o.
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(bar_items[0]))), &key, &modifiers);
    EXPECT_EQ(key, GDK_KEY_o);
    EXPECT_EQ(modifiers, GDK_CONTROL_MASK);
    // The label above only displays the shortcut. This checks that the key is really bound in one
    // of the window's accelerator groups, and bound once.
    EXPECT_EQ(bound_shortcuts(GDK_KEY_o, GDK_CONTROL_MASK), 1u);
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(bar_items[1])));
    auto* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(bar_items[3]));
    ASSERT_TRUE(submenu);
    ASSERT_EQ(children_of(submenu).size(), 1u);
    EXPECT_EQ(label_of(children_of(submenu)[0]), "notes.txt");

    // Item changes reach the bar.
    EXPECT_EQ(ok("set_text", { { "rid", open["rid"] }, { "kind", "MenuItem" }, { "text", "Open…" } }), nullptr);
    // Reads the new text from the family's side; the widget's side is checked after the children
    // are fetched again.
    EXPECT_EQ(ok("text", { { "rid", open["rid"] }, { "kind", "MenuItem" } }), "Open…");
    EXPECT_EQ(ok("set_enabled", { { "rid", open["rid"] }, { "kind", "MenuItem" }, { "enabled", false } }), nullptr);
    EXPECT_EQ(ok("is_enabled", { { "rid", open["rid"] }, { "kind", "MenuItem" } }), false);
    bar_items = children_of(menu_bar());
    EXPECT_EQ(label_of(bar_items[0]), "Open…");
    EXPECT_FALSE(gtk_widget_get_sensitive(bar_items[0]));
    EXPECT_EQ(ok("set_checked", { { "rid", wrap["rid"] }, { "kind", "Check" }, { "checked", false } }), nullptr);
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(bar_items[1])));
    // The user's toggle reaches the page's reading.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(bar_items[1]), TRUE);
    EXPECT_EQ(ok("is_checked", { { "rid", wrap["rid"] }, { "kind", "Check" } }), true);

    // Structure changes rebuild the bar and its submenus.
    auto quit = ok("new", { { "kind", "Predefined" }, { "options", { { "item", "Quit" } } } });
    // Appends an item that already exists, named by its id and kind. The `insert` below passes a
    // description instead, and the item is created on the way.
    EXPECT_EQ(ok("append",
                  { { "rid", rid }, { "kind", "Menu" },
                      { "items", { { { "rid", quit["rid"] }, { "kind", "Predefined" } } } } }),
        nullptr);
    EXPECT_EQ(ok("insert",
                  { { "rid", recent["rid"] }, { "kind", "Submenu" }, { "position", 0 },
                      { "items", { { { "text", "todo.md" }, { "id", "recent-0" } } } } }),
        nullptr);
    EXPECT_EQ(bar_labels(), (std::vector<std::string> { "Open…", "Wrap lines", "---", "Recent", "Quit" }));
    // Recent is still at index 3, since Quit was added behind it, but the submenu widget has to be
    // fetched again after the rebuild.
    submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(children_of(menu_bar())[3]));
    ASSERT_EQ(children_of(submenu).size(), 2u);
    EXPECT_EQ(label_of(children_of(submenu)[0]), "todo.md");
    // "recent-1" sits inside the Recent submenu, yet the lookup starts at the menu, so the search
    // by id goes down into submenus.
    EXPECT_EQ(ok("get", { { "rid", rid }, { "kind", "Menu" }, { "id", "recent-1" } })["kind"], "MenuItem");

    auto removed = ok("remove_at", { { "rid", rid }, { "kind", "Menu" }, { "position", 0 } });
    // `open` was taken before the text and enabled state changed. It still matches, so a
    // description doesn't carry those two values.
    EXPECT_EQ(removed, open);
    // The menu has four items left, so position 9 is past the end. That is answered with null and
    // not with an error.
    EXPECT_EQ(ok("remove_at", { { "rid", rid }, { "kind", "Menu" }, { "position", 9 } }), nullptr);
    EXPECT_EQ(bar_labels(), (std::vector<std::string> { "Wrap lines", "---", "Recent", "Quit" }));
    EXPECT_EQ(ok("get", { { "rid", rid }, { "kind", "Menu" }, { "id", "open" } }), nullptr);

    // Removing what is not a child, and building cycles, fail.
    auto not_a_child = call("remove", { { "rid", rid }, { "kind", "Menu" }, { "item", open } });
    EXPECT_FALSE(not_a_child.ok);
    EXPECT_EQ(not_a_child.value, "menu error: This menu item is not a child of this `Menu` or `Submenu`");
    auto into_itself = call("append", { { "rid", recent["rid"] }, { "kind", "Submenu" }, { "items", { recent } } });
    EXPECT_FALSE(into_itself.ok);
    EXPECT_EQ(into_itself.value, "menu error: a submenu cannot be an item of itself or of its own items");
    auto a_menu = call("append", { { "rid", recent["rid"] }, { "kind", "Submenu" }, { "items", { menu } } });
    EXPECT_FALSE(a_menu.ok);
    EXPECT_EQ(ok("remove", { { "rid", rid }, { "kind", "Menu" }, { "item", quit } }), nullptr);
    EXPECT_EQ(bar_labels(), (std::vector<std::string> { "Wrap lines", "---", "Recent" }));

    // Wrong kinds and closed ids.
    auto wrong_kind = call("text", { { "rid", wrap["rid"] }, { "kind", "MenuItem" } });
    EXPECT_EQ(wrong_kind.value, "The resource id " + to_json_text(wrap["rid"]) + " is invalid.");
    // Here the kind is right but the question doesn't fit it, so the error differs from the one
    // for a wrong kind.
    auto no_check = call("is_checked", { { "rid", recent["rid"] }, { "kind", "Submenu" } });
    EXPECT_EQ(no_check.value, "menu error: a `Submenu` has no checked state");
    auto bad_accelerator = call("set_accelerator", { { "rid", wrap["rid"] }, { "accelerator", "Ctrl+Nope+" } });
    EXPECT_FALSE(bad_accelerator.ok);
    // Closing the id directly in the table, behind the family's back, is enough to make later
    // commands refuse it.
    ASSERT_TRUE(m_tables->close("main", wrap["rid"].get<uint32_t>()));
    auto closed = call("is_checked", { { "rid", wrap["rid"] }, { "kind", "Check" } });
    EXPECT_EQ(closed.value, "The resource id " + to_json_text(wrap["rid"]) + " is invalid.");
    EXPECT_EQ(call("nope", Json::object()).value, "Command nope not found");
    // The host knows only "main", so any other label finds no window. Without a `window` key the
    // earlier call landed on "main".
    EXPECT_EQ(call("set_as_window_menu", { { "rid", rid }, { "window", "elsewhere" } }).value, "window not found");

    // A new window menu replaces the old bar.
    auto standard = ok("create_default", Json::object());
    EXPECT_EQ(ok("set_as_window_menu", { { "rid", standard["rid"] } }), nullptr);
    EXPECT_EQ(bar_labels(), (std::vector<std::string> { "File", "Edit", "View", "Window", "Help" }));
    // Counted by hand because `menu_bar` stops at the first match and would not show an old bar
    // left beside the new one.
    size_t bars = 0;
    for (auto* child : children_of(GTK_WIDGET(m_window->container())))
        bars += GTK_IS_MENU_BAR(child);
    EXPECT_EQ(bars, 1u);
    // The old bar's shortcuts went with it; the editing keys stay with the web view.
    EXPECT_EQ(bound_shortcuts(GDK_KEY_o, GDK_CONTROL_MASK), 0u);
    EXPECT_EQ(bound_shortcuts(GDK_KEY_q, GDK_CONTROL_MASK), 1u);
    // A GTK window tries its accelerators before the focused widget, so a bound Ctrl+C would keep
    // the key from reaching the page.
    EXPECT_EQ(bound_shortcuts(GDK_KEY_c, GDK_CONTROL_MASK), 0u);
}

// Opens a menu as a popup and inspects it while it is up, including changes to an icon already on
// screen. It closes the menu at the end, so none is left attached to the window.
TEST_F(MenuFamilyTest, PopsUpAMenuOnTheWindowAndShowsIcons)
{
    // Sixteen pixels of four bytes each, 64 in all. Setting the first and fourth byte of every
    // pixel gives opaque red.
    std::vector<uint8_t> red(4 * 4 * 4);
    for (size_t i = 0; i < red.size(); i += 4)
        red[i] = red[i + 3] = 255;
    auto image = image_from_rgba(red, 4, 4);
    ASSERT_TRUE(image);
    // Puts the image straight into the table of "main", since the menu item refers to its icon by
    // id within that table.
    auto icon_rid = m_tables->add("main", *image);
    ASSERT_TRUE(icon_rid);
    auto menu = ok("new",
        { { "kind", "Menu" },
            { "options",
                { { "items",
                    {
                        { { "kind", "Icon" }, { "text", "Red" }, { "icon", *icon_rid } },
                        { { "text", "Plain" } },
                    } } } } });
    // Runs what creating the window has queued before the popup is asked for. Passing FALSE keeps
    // an iteration from waiting for new events.
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
    // The answer arrives while the menu is still open, as the lines below rely on: `popup` doesn't
    // wait for a choice.
    EXPECT_EQ(
        ok("popup",
            { { "rid", menu["rid"] }, { "kind", "Menu" }, { "at", { { "Logical", { { "x", 10 }, { "y", 20 } } } } } }),
        nullptr);
    // GTK owns this list of menus attached to the window, so it is not freed.
    GList* menus = gtk_menu_get_for_attach_widget(GTK_WIDGET(m_window->gtk_window()));
    ASSERT_EQ(g_list_length(menus), 1u);
    auto* popup = GTK_WIDGET(menus->data);
    auto items = children_of(popup);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(label_of(items[1]), "Plain");
    // The icon item holds an image of the icon, scaled to menu size.
    auto parts = children_of(gtk_bin_get_child(GTK_BIN(items[0])));
    ASSERT_EQ(parts.size(), 2u);
    ASSERT_TRUE(GTK_IS_IMAGE(parts[0]));
    auto* pixbuf = gtk_image_get_pixbuf(GTK_IMAGE(parts[0]));
    ASSERT_TRUE(pixbuf);
    // The source is 4 pixels wide, so small icons are scaled up as well.
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 16);
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(parts[1])), std::string("Red"));

    // The icon can be dropped and given again; an id that is not an image is refused.
    auto const icon_item = ok("items", { { "rid", menu["rid"] }, { "kind", "Menu" } })[0];
    EXPECT_EQ(ok("set_icon", { { "rid", icon_item["rid"] }, { "kind", "Icon" }, { "icon", nullptr } }), nullptr);
    // `parts` was fetched before the change, so this also shows that the existing image widget is
    // updated in place, not replaced.
    EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(parts[0])), GTK_IMAGE_EMPTY);
    // The menu's id is valid in the same table but names no image, and it is refused with the same
    // words as an unknown id.
    auto not_an_image = call("set_icon", { { "rid", icon_item["rid"] }, { "kind", "Icon" }, { "icon", menu["rid"] } });
    EXPECT_EQ(not_an_image.value, "The resource id " + to_json_text(menu["rid"]) + " is invalid.");
    EXPECT_EQ(ok("set_icon", { { "rid", icon_item["rid"] }, { "kind", "Icon" }, { "icon", *icon_rid } }), nullptr);
    EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(parts[0])), GTK_IMAGE_PIXBUF);

    auto bad_at = call("popup", { { "rid", menu["rid"] }, { "at", { { "Screen", { { "x", 1 }, { "y", 2 } } } } } });
    EXPECT_FALSE(bad_at.ok);
    EXPECT_EQ(bad_at.value,
        "invalid args `at` for command `popup`: unknown variant `Screen`, expected `Physical` or `Logical`");
    // Closes the popup the way dismissing it would. The menu may be detached only later from the
    // main loop, hence the wait.
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(popup));
    EXPECT_TRUE(Brevon::Test::wait_until([&] {
        GList* left = gtk_menu_get_for_attach_widget(GTK_WIDGET(m_window->gtk_window()));
        return g_list_length(left) == 0;
    }));
}

// Follows a pick from the menu bar to a script callback in a real page, then destroys the web view
// and checks that its resources go too.
TEST_F(MenuFamilyTest, SendsThePickedItemToTheHandlerChannelInThePage)
{
    WindowSettings settings {
        .label = "main", .url = { WebViewUrl::Kind::External, "about:blank" }, .incognito = true
    };
    bool loaded = false;
    auto made = WebView::create({ .settings = &settings,
        .container = m_window->container(),
        .label = "main",
        .data_directory = {},
        .contexts = make_web_contexts(),
        .scripts = {},
        .schemes = {},
        .on_ipc_message = {},
        .events = &m_events,
        .on_load_started = {},
        .on_load_finished = [&](std::string) { loaded = true; },
        .allow_navigation = {} });
    ASSERT_TRUE(made) << made.error().message;
    m_web_view = std::move(*made);
    // From here on the host finds a web view for "main", which the family needs to reach the page.
    m_host->web_view = m_web_view.get();
    ASSERT_TRUE(Brevon::Test::wait_until([&] { return loaded; }));
    // The page's side of a channel, reduced to what this test reads.
    m_web_view->evaluate_script("window.__NATIVE_INTERNALS__ = { runCallback: (id, value) => { document.title = "
                                "JSON.stringify([id, value]); } }");

    // The number after the colon is the callback id. It comes back as the first element of the
    // title, 42, followed by the message with the picked item's id, "go".
    auto menu = ok("new",
        { { "kind", "Menu" }, { "handler", "__CHANNEL__:42" },
            { "options", { { "items", { { { "text", "Go" }, { "id", "go" } }, { { "text", "Stay" } } } } } } });
    EXPECT_EQ(ok("set_as_window_menu", { { "rid", menu["rid"] } }), nullptr);
    ASSERT_TRUE(menu_bar());
    // Triggers the item as a click would, without needing a pointer or an open menu.
    gtk_menu_item_activate(GTK_MENU_ITEM(children_of(menu_bar())[0]));
    auto title = [&] {
        auto const* text = webkit_web_view_get_title(m_web_view->web_view());
        return std::string(text ? text : "");
    };
    // The script runs in WebKit's own process and the title comes back later. The blank page has
    // no title, so any text means the callback ran.
    EXPECT_TRUE(Brevon::Test::wait_until([&] { return !title().empty(); }));
    EXPECT_EQ(title(), R"([42,{"message":"go","index":0}])");

    // The web view's table goes with the web view: a later one of the same label starts empty.
    m_tables->watch_web_views([&](const std::string& label) -> GObject* {
        // Gives the tables the object whose lifetime they follow, or null once the host no longer
        // has a web view for the label.
        auto* view = m_host->find_web_view(label);
        return view && view->web_view() ? G_OBJECT(view->web_view()) : nullptr;
    });
    auto image = image_from_rgba({ 1, 2, 3, 4 }, 1, 1);
    ASSERT_TRUE(image);
    auto rid = m_tables->add("main", *image);
    ASSERT_TRUE(rid);
    // The menu was added before the watch began and the image after it. Both must be gone below.
    EXPECT_GT(m_tables->size("main"), 1u);
    // Cleared first, so that the host never hands out a pointer to a destroyed web view.
    m_host->web_view = nullptr;
    m_web_view.reset();
    // Nothing is closed by hand and no command runs in between: destroying the web view empties
    // the table.
    EXPECT_EQ(m_tables->size("main"), 0u);
    EXPECT_FALSE(m_tables->get("main", *rid));
    EXPECT_EQ(call("items", { { "rid", menu["rid"] }, { "kind", "Menu" } }).value,
        "The resource id " + to_json_text(menu["rid"]) + " is invalid.");
}

} // namespace
} // namespace Brevon
