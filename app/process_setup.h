#pragma once

#include <cstddef>

namespace Brevon {

// Blocks up to this size come from the allocator's heap, which keeps them for reuse once freed (prepare_process());
// larger ones are mappings of their own, given back as they are freed.
constexpr size_t LARGEST_HEAP_BLOCK = 32 * 1024 * 1024;

// Runs first in main(): reopens closed standard descriptors 0-2 on /dev/null and ignores SIGPIPE, so that writes to
// a closed pipe fail with an error instead of ending the process. Aborts when either cannot be done. Also has the
// allocator keep freed large blocks (up to 32 MiB each) for reuse instead of mapping fresh pages for each one.
void prepare_process();

} // namespace Brevon
