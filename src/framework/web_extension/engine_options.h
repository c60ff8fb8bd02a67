/* The script engine's settings of the web process, fixed before its first page. */
#pragma once

/* Compiles the page's hot code on one background thread instead of the engine's
 * default of several. Must run before the engine makes its first virtual machine,
 * i.e. from the extension's initialisation. */
void vorel_set_engine_options(void);
