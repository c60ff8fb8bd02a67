// The application's group watcher (process/group_watcher.h) as a program of its own,
// so that it loads none of the window's libraries.
#include "process/group_watcher.h"

int main() { process::run_group_watcher(0); }
