#pragma once

#include <functional>

namespace Brevon {

// Runs a task on a worker of the program's shared background pool. The pool grows without limit, so a task that
// blocks (waiting on a child process, a queue or the main thread) never holds up the tasks queued after it.
// Tasks may run in any order and on any worker; an exception escaping a task is swallowed there. Any thread.
void run_in_background(std::move_only_function<void()> task);

} // namespace Brevon
