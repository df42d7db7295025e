#include "app/process_setup.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace Brevon {

namespace {

    // The most that the allocator's own adjustment would ever raise these two to, fixed from the start. By default
    // a block above 128 KiB is a mapping of its own and comes back in fresh pages each time: a 10 MiB body then costs
    // 2560 page faults every time it is read, parsed or written out, several times the copying itself. Freed memory
    // is handed back to the system on purpose a little after a large call (release_free_memory()).
    constexpr int SEPARATE_MAPPING_THRESHOLD = static_cast<int>(LARGEST_HEAP_BLOCK);
    constexpr int KEPT_FREE_MEMORY = 2 * SEPARATE_MAPPING_THRESHOLD;

} // namespace

void prepare_process()
{
    mallopt(M_MMAP_THRESHOLD, SEPARATE_MAPPING_THRESHOLD);
    mallopt(M_TRIM_THRESHOLD, KEPT_FREE_MEMORY);
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open() returns the lowest free descriptor, which is this one.
        int opened = open("/dev/null", O_RDWR);
        if (opened != fd)
            abort();
    }
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        fprintf(stderr, "fatal runtime error: failed to ignore SIGPIPE: %s\n", strerror(errno));
        abort();
    }
}

} // namespace Brevon
