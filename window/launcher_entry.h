#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Brevon {

enum class ProgressStatus { None, Normal, Indeterminate, Paused, Error };

// The libraries tried, in order, the first time the launcher is asked for anything.
constexpr std::array<char const*, 3> LAUNCHER_LIBRARY_NAMES = { "libunity.so.4", "libunity.so.6", "libunity.so.9" };

// The application's entry in the desktop's launcher (progress bar and badge count), driven through libunity when
// that library is installed; without it every request does nothing. Main thread only.
class LauncherEntry {
public:
    // The process-wide entry.
    static LauncherEntry& the();

    // An entry backed by the first of these libraries that loads (tests give their own).
    explicit LauncherEntry(std::span<char const* const> library_names);
    ~LauncherEntry();
    LauncherEntry(const LauncherEntry&) = delete;
    LauncherEntry& operator=(const LauncherEntry&) = delete;

    // A given desktop file name (ending in ".desktop") replaces the remembered one for later requests.
    void set_progress(std::optional<uint64_t> progress, std::optional<ProgressStatus>,
        std::optional<std::string> desktop_file_name = std::nullopt);
    void set_badge_count(std::optional<int64_t> count, std::optional<std::string> desktop_file_name = std::nullopt);

    // Whether the library and all of its functions were found.
    bool is_available();

    // The remembered desktop file name; initially the application identifier followed by ".desktop".
    const std::string& desktop_file_name() const { return m_desktop_file_name; }

private:
    struct Library;
    // The entry, when the library is there and the launcher runs; fetched once and kept.
    void* ensure_entry();
    void remember(std::optional<std::string> desktop_file_name);

    std::unique_ptr<Library> m_library; // Null when the library or one of its functions is missing.
    void* m_entry { nullptr };
    std::string m_desktop_file_name;
};

} // namespace Brevon
