/* Runs inside the web process. The engine's optimising compilers run on a pool of
 * worker threads (three by default); each thread that has compiled keeps its own
 * allocator caches and the compilers' working memory, about 2 MiB a thread after
 * the page's start-up. The page compiles little at a time (a few dozen functions
 * while it starts, the editor's and the chat's hot paths later), so one thread
 * keeps every tier and only queues compilations that come at once; the page's own
 * thread never waits for them. */
#include "engine_options.h"

#include <jsc/jsc.h>

void vorel_set_engine_options(void) {
    if (!jsc_options_set_uint("maxNumberOfWorklistThreads", 1))
        g_warning("the script engine did not take its compiler thread limit");
}
