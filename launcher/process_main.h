// The process entry: prepares the process, starts the embedded interpreter, runs the start module
// that the command line asks for and ends the process with its status.
#pragma once

#include "launcher/flow.h"

namespace launcher {

[[noreturn]] void process_main(int argc, char** argv);

// Prints the interpreter's pending error and gives the ending: status 0 without one, the
// interrupt status for a KeyboardInterrupt, 1 for any other error. A SystemExit ends the process
// right in the printing, with its code, as the interpreter does, except the one by which the
// restart passes its child's end on, which gives that end.
Ending exit_status();

}  // namespace launcher
