// One command line of the tolva host, run in the calling process: what `tolva` does between
// its start and its exit. main (cli/tolva.cpp) sets up the process and calls it once; a program
// that runs many command lines in one process (the edit matrix) calls it for each.
#pragma once

#include <string>
#include <vector>

namespace tolva_cli {

// Runs the words after the program's name (-v, then the command and its words) as `tolva`
// does: the library's messages are held and shown by the host's rules, standard output is
// flushed and checked, and the exit code (0, 1 or 2) is answered. Each call starts clean:
// nothing of an earlier call (-v, a failure line printed, the messages held, a change saved)
// carries over.
int RunCommandLine(std::vector<std::string> args);

}  // namespace tolva_cli
