#pragma once

// The process's own peak resident size, for the benchmarks' memory figures. Header-only, so that the bare programs
// need no project code.

#include <cstdio>

namespace Brevon::Bench {

// VmHWM of /proc/self/status in KiB; 0 when it cannot be read. Any thread.
[[nodiscard]] inline long own_peak_kib()
{
    FILE* status = fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long kib = 0;
    while (fgets(line, sizeof line, status)) {
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    }
    fclose(status);
    return kib;
}

} // namespace Brevon::Bench
