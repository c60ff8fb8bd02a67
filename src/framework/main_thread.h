// Hops work onto the GTK main thread (the only thread that may touch GTK or WebKit).
#pragma once

#include <functional>

namespace framework {

void post_main(std::function<void()> fn);
// True on the thread that runs the GTK main loop (the thread that built the app).
bool on_main_thread();
void mark_main_thread();

}  // namespace framework
