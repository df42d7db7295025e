#include "app/process_setup.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Brevon {

void prepare_process()
{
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
