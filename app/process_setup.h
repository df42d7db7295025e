#pragma once

namespace Brevon {

// Runs first in main(): reopens closed standard descriptors 0-2 on /dev/null and ignores SIGPIPE, so that writes to
// a closed pipe fail with an error instead of ending the process. Aborts when either cannot be done. Also has the
// allocator keep freed large blocks (up to 32 MiB each) for reuse instead of mapping fresh pages for each one.
void prepare_process();

} // namespace Brevon
