#pragma once

// CPU time used by this process and by the processes it started (the web engine's web and network processes), for
// the bridge benchmark: where the time of a call goes. Header-only, so that the bare program needs no project code.

#include <cstdio>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include <glib.h>

namespace BridgeBench {

// Reads "(comm) state ppid ... utime stime" from a /proc stat file; comm may hold spaces, so fields are split after
// its last ')'. Returns false when the file is gone.
inline bool read_stat(const std::string& path, std::string& comm, long& ppid, long long& cpu_us)
{
    gchar* contents = nullptr;
    if (!g_file_get_contents(path.c_str(), &contents, nullptr, nullptr))
        return false;
    std::string stat(contents);
    g_free(contents);
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return false;
    comm = stat.substr(open + 1, close - open - 1);
    char state = 0;
    // After comm: state(3) ppid(4) pgrp(5) session tty_nr tpgid flags minflt cminflt majflt cmajflt utime(14)
    // stime(15).
    unsigned long long fields[11] {};
    int read = sscanf(stat.c_str() + close + 1, " %c %ld %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu",
        &state, &ppid, &fields[0], &fields[1], &fields[2], &fields[3], &fields[4], &fields[5], &fields[6], &fields[7],
        &fields[8], &fields[9], &fields[10]);
    if (read < 13)
        return false;
    static long const ticks_per_second = sysconf(_SC_CLK_TCK);
    cpu_us = static_cast<long long>(
        (fields[9] + fields[10]) * 1000000ULL / static_cast<unsigned long long>(ticks_per_second));
    return true;
}

// Process name ("ui" for this process) to user + system CPU microseconds, and "ui/<thread name>" for each of this
// process's threads (summed over threads of the same name). Read from /proc with clock tick resolution (10 ms), so
// compare totals over many calls.
inline std::map<std::string, long long> process_cpu_us()
{
    std::map<std::string, long long> cpu;
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    cpu["ui"]
        = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;

    std::string comm;
    long ppid = 0;
    long long cpu_us = 0;
    if (GDir* tasks = g_dir_open("/proc/self/task", 0, nullptr)) {
        while (const char* name = g_dir_read_name(tasks)) {
            if (read_stat(std::string("/proc/self/task/") + name + "/stat", comm, ppid, cpu_us))
                cpu["ui/" + comm] += cpu_us;
        }
        g_dir_close(tasks);
    }
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    if (!proc)
        return cpu;
    while (const char* name = g_dir_read_name(proc)) {
        if (!g_ascii_isdigit(name[0]))
            continue;
        if (read_stat(std::string("/proc/") + name + "/stat", comm, ppid, cpu_us) && ppid == getpid())
            cpu[comm] += cpu_us;
    }
    g_dir_close(proc);
    return cpu;
}

// The difference of two snapshots as a JSON object text.
inline std::string cpu_delta_json(
    const std::map<std::string, long long>& before, const std::map<std::string, long long>& after)
{
    std::string json = "{";
    for (auto const& [name, value] : after) {
        auto earlier = before.find(name);
        long long delta = value - (earlier == before.end() ? 0 : earlier->second);
        if (json.size() > 1)
            json += ',';
        json += "\"" + name + "\":" + std::to_string(delta);
    }
    return json + "}";
}

} // namespace BridgeBench
