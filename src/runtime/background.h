// The application's own tasks: work started at process level that no connection or
// session owns (a server closed in the background, a tool installed on the side).
// The application's end cancels them and waits for them, bounded. Heavy: brings in Asio.
#pragma once

#include <chrono>

#include "runtime/task_group.h"

namespace runtime {

TaskGroup& background_tasks();

// Cancels the background tasks and waits up to `limit` for them; true when all ended.
// For the application's end, on a thread outside the runtime.
bool end_background_tasks(std::chrono::milliseconds limit);

}  // namespace runtime
