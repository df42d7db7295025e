/*
 * Keeps one map of resources per web view label and gives out ids that mean something only within
 * that label. Adding creates the table and ties it to the web view's widget, whose "destroy"
 * signal erases it; lookups and removals do not create tables. Entries are shared pointers, so a
 * resource that a caller still holds outlives its removal.
 */
#include "families/resource_table.h"

#include "app/main_thread.h"

#include <limits>

namespace Brevon {

std::string invalid_resource_message(uint32_t rid)
{
    return "The resource id " + std::to_string(rid) + " is invalid.";
}

Result<uint32_t> ResourceTables::add(const std::string& webview_label, std::shared_ptr<Resource> resource)
{
    BREVON_ASSERT_MAIN_THREAD();
    auto& table = m_tables[webview_label];
    // Tried again on each add until a widget is found, so a table made before its widget can still
    // be tied to it later.
    if (!table.watched)
        watch(webview_label, table);
    // Without 0 there are 2^32 - 1 ids; with all of them in use the search below would never end.
    if (table.entries.size() >= std::numeric_limits<uint32_t>::max())
        return make_error("the resource table is full");
    // Id 0 is never given out; after a wrap, ids still in use are skipped.
    while (table.next_id == 0 || table.entries.contains(table.next_id))
        ++table.next_id;
    uint32_t const rid = table.next_id++;
    table.entries.emplace(rid, std::move(resource));
    return rid;
}

Result<std::shared_ptr<Resource>> ResourceTables::get(const std::string& webview_label, uint32_t rid) const
{
    BREVON_ASSERT_MAIN_THREAD();
    auto table = m_tables.find(webview_label);
    if (table == m_tables.end())
        return make_error(invalid_resource_message(rid));
    auto entry = table->second.entries.find(rid);
    if (entry == table->second.entries.end())
        return make_error(invalid_resource_message(rid));
    return entry->second;
}

Result<void> ResourceTables::close(const std::string& webview_label, uint32_t rid)
{
    BREVON_ASSERT_MAIN_THREAD();
    auto table = m_tables.find(webview_label);
    if (table == m_tables.end() || table->second.entries.erase(rid) == 0)
        return make_error(invalid_resource_message(rid));
    return {};
}

void ResourceTables::watch_web_views(WebViewLookup lookup)
{
    m_lookup = std::move(lookup);
}

void ResourceTables::watch(const std::string& webview_label, Table& table)
{
    auto* widget = m_lookup ? m_lookup(webview_label) : nullptr;
    if (!widget)
        return;
    table.watched = widget;
    // GLib owns this once connected and deletes it with the connection. The weak pointer keeps the
    // signal from holding the tables alive.
    struct Watch {
        std::weak_ptr<ResourceTables> tables;
        std::string label;
        GObject* widget;
    };
    g_signal_connect_data(
        widget, "destroy", G_CALLBACK(+[](GObject*, gpointer data) {
            auto const* watch = static_cast<Watch*>(data);
            auto tables = watch->tables.lock();
            if (!tables)
                return;
            auto found = tables->m_tables.find(watch->label);
            // A newer web view may have taken the same label; comparing widgets keeps the old
            // one's "destroy" from erasing the new table.
            if (found != tables->m_tables.end() && found->second.watched == watch->widget)
                tables->m_tables.erase(found);
        }),
        new Watch { weak_from_this(), webview_label, widget },
        [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags(0));
}

void ResourceTables::drop_table(const std::string& webview_label)
{
    BREVON_ASSERT_MAIN_THREAD();
    m_tables.erase(webview_label);
}

size_t ResourceTables::size(const std::string& webview_label) const
{
    BREVON_ASSERT_MAIN_THREAD();
    auto table = m_tables.find(webview_label);
    return table == m_tables.end() ? 0 : table->second.entries.size();
}

} // namespace Brevon
