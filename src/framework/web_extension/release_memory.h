/* The page's calls to hand memory the web process no longer uses back to the system. */
#pragma once

#include <webkit2/webkit-web-extension.h>

/* Puts window.__vorelReleaseFreeMemory() and window.__vorelGiveBackMemory() on every
 * main frame's window. */
void vorel_install_release_memory(void);
