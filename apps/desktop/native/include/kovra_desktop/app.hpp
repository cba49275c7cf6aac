#pragma once
// The program: process start, the assembly of the running application and
// its set-up step.

namespace kovra_desktop_lib {

// Runs the application until it exits; gives the process's exit status.
int run(int argc, char** argv);

}  // namespace kovra_desktop_lib
