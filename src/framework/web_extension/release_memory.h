/* The page's one call to hand start-up's freed memory back to the system. */
#pragma once

#include <webkit2/webkit-web-extension.h>

/* Puts window.__vorelReleaseFreeMemory() on every main frame's window. */
void vorel_install_release_memory(void);
