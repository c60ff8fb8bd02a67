#include "runtime/background.h"

namespace runtime {

TaskGroup& background_tasks() {
    // Never destroyed: a task may still end during the process's exit.
    static TaskGroup* group = new TaskGroup();
    return *group;
}

bool end_background_tasks(std::chrono::milliseconds limit) {
    auto& group = background_tasks();
    group.cancel();
    return group.wait_blocking(limit);
}

}  // namespace runtime
