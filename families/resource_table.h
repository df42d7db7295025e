#pragma once

#include "app/result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <glib-object.h>

namespace Brevon {

// Anything a page holds by id: images, menus and menu items.
class Resource {
public:
    virtual ~Resource() = default;
};

// The text of a lookup with an id that is not in the table.
[[nodiscard]] std::string invalid_resource_message(uint32_t rid);

// The resources that pages created, one table per web view: an id reaches only the entries of the web view that
// made them. Entries stay until the page closes them, or until the web view goes (when its widget can be watched),
// so a later web view of the same label starts empty. Main thread only; always held by a shared pointer.
class ResourceTables : public std::enable_shared_from_this<ResourceTables> {
public:
    // Finds the widget of a web view by label (null when there is none); its "destroy" drops the web view's table.
    // Set once, before the first call (any thread until then).
    using WebViewLookup = std::function<GObject*(const std::string& webview_label)>;
    void watch_web_views(WebViewLookup);

    // Stores a resource in the web view's table under its next free id (from 1, unsigned 32-bit, wrapping).
    [[nodiscard]] Result<uint32_t> add(const std::string& webview_label, std::shared_ptr<Resource>);
    // The entry of that id in the web view's table, or "The resource id <rid> is invalid.".
    [[nodiscard]] Result<std::shared_ptr<Resource>> get(const std::string& webview_label, uint32_t rid) const;
    // The entry as a given kind; an entry of another kind counts as invalid too.
    template<typename T>
    [[nodiscard]] Result<std::shared_ptr<T>> get_as(const std::string& webview_label, uint32_t rid) const
    {
        auto resource = TRY(get(webview_label, rid));
        auto typed = std::dynamic_pointer_cast<T>(std::move(resource));
        if (!typed)
            return make_error(invalid_resource_message(rid));
        return typed;
    }
    // Removes an entry, or fails as get does.
    [[nodiscard]] Result<void> close(const std::string& webview_label, uint32_t rid);
    // Drops the whole table of a web view.
    void drop_table(const std::string& webview_label);
    [[nodiscard]] size_t size(const std::string& webview_label) const;

private:
    struct Table {
        uint32_t next_id { 1 };
        std::map<uint32_t, std::shared_ptr<Resource>> entries;
        GObject* watched { nullptr }; // Identity only: never used after its "destroy".
    };
    void watch(const std::string& webview_label, Table&);

    std::map<std::string, Table, std::less<>> m_tables;
    WebViewLookup m_lookup;
};

} // namespace Brevon
