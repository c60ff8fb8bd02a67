// Process start-up: assembles the framework with its plugins, builds the context on
// an 8 MiB thread, builds the application and hands the main thread to the window
// loop. Every failure here is fatal (exit status 101); after the window closes and
// the application has ended its work it returns the process's exit status.
#pragma once

namespace app {

int run(int argc, char** argv);

}  // namespace app
