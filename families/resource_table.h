#pragma once

#include "app/result.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Brevon {

// Anything a page holds by id: images, menus and menu items.
class Resource {
public:
    virtual ~Resource() = default;
};

// The text of a lookup with an id that is not in the table.
[[nodiscard]] std::string invalid_resource_message(uint32_t rid);

// The resources that pages created, one table per web view: an id reaches only the entries of the web view that
// made them. Entries stay until the page closes them. Main thread only.
class ResourceTables {
public:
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
    };
    std::map<std::string, Table, std::less<>> m_tables;
};

} // namespace Brevon
