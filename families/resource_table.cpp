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
