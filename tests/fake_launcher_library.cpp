// A stand-in for the launcher library, for tests: the seven calls the launcher entry makes, each appended to a call
// log that the test reads through fake_launcher_log(). fake_launcher_set_running() says whether the launcher runs.

#include <cstdint>
#include <cstdio>
#include <string>

namespace {
// The calls in order, each followed by a semicolon, such as "count(3);count_visible(1);".
std::string g_log;
int g_running = 1;
// Only the addresses of this and g_entry matter: they serve as opaque handles, and comparing them
// shows whether the caller passes back the one it was given.
int g_inspector;
int g_entry;

void record(char const* format, auto... values)
{
    // snprintf cuts a longer entry at 511 characters.
    char line[512];
    snprintf(line, sizeof line, format, values...);
    g_log += line;
    g_log += ';';
}
} // namespace

extern "C" {

// The pointer is good only until the next recorded call or reset changes the string; copy the text
// to keep it.
__attribute__((visibility("default"))) char const* fake_launcher_log()
{
    return g_log.c_str();
}

__attribute__((visibility("default"))) void fake_launcher_reset(int running)
{
    g_log.clear();
    g_running = running;
}

__attribute__((visibility("default"))) void* unity_inspector_get_default()
{
    return &g_inspector;
}

// Not logged. A handle other than the inspector's counts as not running.
__attribute__((visibility("default"))) int unity_inspector_get_unity_running(void* inspector)
{
    return inspector == &g_inspector && g_running;
}

__attribute__((visibility("default"))) void* unity_launcher_entry_get_for_desktop_id(char const* desktop_id)
{
    record("entry(%s)", desktop_id);
    return &g_entry;
}

__attribute__((visibility("default"))) void unity_launcher_entry_set_progress(void* entry, double value)
{
    // A trailing "!" marks a wrong entry handle: "progress(0.5)" becomes "progress(0.5)!".
    record("progress(%g)%s", value, entry == &g_entry ? "" : "!");
}

__attribute__((visibility("default"))) void unity_launcher_entry_set_progress_visible(void* entry, int visible)
{
    record("progress_visible(%d)%s", visible, entry == &g_entry ? "" : "!");
}

__attribute__((visibility("default"))) void unity_launcher_entry_set_count(void* entry, int64_t count)
{
    // int64_t is long on some platforms, so the cast makes it match %lld.
    record("count(%lld)%s", static_cast<long long>(count), entry == &g_entry ? "" : "!");
}

__attribute__((visibility("default"))) void unity_launcher_entry_set_count_visible(void* entry, int visible)
{
    record("count_visible(%d)%s", visible, entry == &g_entry ? "" : "!");
}
}
