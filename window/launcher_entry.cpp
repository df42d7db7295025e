/*
 * Drives the progress bar and badge of a launcher entry through functions looked up at run time,
 * so the program starts even where the library is absent. The constructor loads the library once.
 * Each request first remembers a given desktop file name, then asks ensure_entry() for the entry,
 * and ends there when it gets none. The entry is fetched by the first request made while the
 * launcher runs and is kept in m_entry.
 */
#include "window/launcher_entry.h"

#include "app/build_settings.h"
#include "app/main_thread.h"

#include <algorithm>
#include <dlfcn.h>

namespace Brevon {

// The handful of libunity calls the launcher entry uses, declared from their documented behaviour: objects are opaque
// pointers owned by the library, booleans are gboolean-sized ints.
struct LauncherEntry::Library {
    using GetEntryForDesktopId = void* (*)(char const* desktop_id);
    using GetDefaultInspector = void* (*)();
    using IsUnityRunning = int (*)(void* inspector);
    using SetProgress = void (*)(void* entry, double value);
    using SetProgressVisible = void (*)(void* entry, int visible);
    using SetCount = void (*)(void* entry, int64_t count);
    using SetCountVisible = void (*)(void* entry, int visible);

    // load() hands out a Library only when all seven pointers are set, so callers use them without
    // null checks.
    GetEntryForDesktopId get_entry_for_desktop_id { nullptr };
    GetDefaultInspector get_default_inspector { nullptr };
    IsUnityRunning is_unity_running { nullptr };
    SetProgress set_progress { nullptr };
    SetProgressVisible set_progress_visible { nullptr };
    SetCount set_count { nullptr };
    SetCountVisible set_count_visible { nullptr };

    // Loads the first library that opens and looks its functions up; nothing when any is missing. The library stays
    // loaded for the life of the process.
    static std::unique_ptr<Library> load(std::span<char const* const> names)
    {
        void* handle = nullptr;
        // The search ends at the first name that opens; later names are not tried even if that
        // library then lacks a function.
        for (auto const* name : names) {
            if ((handle = dlopen(name, RTLD_LAZY)))
                break;
        }
        if (!handle)
            return nullptr;
        auto library = std::make_unique<Library>();
        bool found = true;
        // Function is deduced from the field passed in, so the cast always matches its type. Once
        // one lookup fails, found stays false.
        auto look_up = [&]<typename Function>(Function& function, char const* name) {
            function = reinterpret_cast<Function>(dlsym(handle, name));
            found = found && function;
        };
        look_up(library->get_entry_for_desktop_id, "unity_launcher_entry_get_for_desktop_id");
        look_up(library->get_default_inspector, "unity_inspector_get_default");
        look_up(library->is_unity_running, "unity_inspector_get_unity_running");
        look_up(library->set_progress, "unity_launcher_entry_set_progress");
        look_up(library->set_progress_visible, "unity_launcher_entry_set_progress_visible");
        look_up(library->set_count, "unity_launcher_entry_set_count");
        look_up(library->set_count_visible, "unity_launcher_entry_set_count_visible");
        if (!found)
            return nullptr;
        return library;
    }
};

LauncherEntry& LauncherEntry::the()
{
    BREVON_ASSERT_MAIN_THREAD();
    // Built on the first call, which is when the library gets loaded; later calls return the same
    // object.
    static LauncherEntry entry(LAUNCHER_LIBRARY_NAMES);
    return entry;
}

LauncherEntry::LauncherEntry(std::span<char const* const> library_names)
    : m_library(Library::load(library_names))
    , m_desktop_file_name(std::string(BREVON_APP_IDENTIFIER) + ".desktop")
{
}

// Defined here because the unique_ptr needs the complete Library type to delete it, and the header
// only declares it.
LauncherEntry::~LauncherEntry() = default;

bool LauncherEntry::is_available()
{
    return m_library != nullptr;
}

void LauncherEntry::remember(std::optional<std::string> desktop_file_name)
{
    // Without a name the former one stays. Callers do this before ensure_entry(), so a first fetch
    // already uses the new name.
    if (desktop_file_name)
        m_desktop_file_name = std::move(*desktop_file_name);
}

void* LauncherEntry::ensure_entry()
{
    if (!m_library)
        return nullptr;
    // Asked on each request, even when an entry is held, so requests have no effect while the
    // launcher is not running and work again once it is.
    auto* inspector = m_library->get_default_inspector();
    if (!inspector || !m_library->is_unity_running(inspector))
        return nullptr;
    // A null result is not final: the next request tries the fetch again.
    if (!m_entry)
        m_entry = m_library->get_entry_for_desktop_id(m_desktop_file_name.c_str());
    return m_entry;
}

void LauncherEntry::set_progress(std::optional<uint64_t> progress, std::optional<ProgressStatus> status,
    std::optional<std::string> desktop_file_name)
{
    remember(std::move(desktop_file_name));
    auto* entry = ensure_entry();
    if (!entry)
        return;
    // Percent becomes a fraction: 50 gives 0.5, and 250 is first capped to 100 and gives 1.
    // Without a value the launcher keeps its former progress.
    if (progress)
        m_library->set_progress(entry, static_cast<double>(std::min<uint64_t>(*progress, 100)) / 100);
    // Each status other than None just makes the bar visible; no status leaves the visibility as
    // it was.
    if (status)
        m_library->set_progress_visible(entry, *status != ProgressStatus::None);
}

void LauncherEntry::set_badge_count(std::optional<int64_t> count, std::optional<std::string> desktop_file_name)
{
    remember(std::move(desktop_file_name));
    auto* entry = ensure_entry();
    if (!entry)
        return;
    // No count sends 0 and hides the badge, while a count of 0 sends 0 and shows it.
    m_library->set_count(entry, count.value_or(0));
    m_library->set_count_visible(entry, count.has_value());
}

} // namespace Brevon
