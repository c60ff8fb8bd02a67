/*
 * Hands the command line to app::run; main yields 0 if that returns.
 */
#include "app/run.h"

int main(int argc, char** argv) { app::run(argc, argv); }
