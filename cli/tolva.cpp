// tolva: the command-line host of the library. The process's set-up; the command line itself
// runs in cli/main.cpp.
#include <malloc.h>

#include <string>
#include <vector>

#include "cli/main.h"
#include "platform/interrupt.h"

int main(int argc, char** argv) {
  // A pass allocates and frees its buffers as a whole, so the heap's top grows and shrinks
  // again and again; returning it to the system each time (and mapping large buffers afresh)
  // cost more system time than the work itself. A short-lived command keeps what it freed:
  // these are the ceilings the allocator's own adaptive thresholds would reach.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Ctrl-C or a kill ends a command as a failure would: its temporary files, and the files
  // and folders of the output it had not finished, go with it. A reader that went away
  // (`tolva ... | head -1`) is a failed write like any other: killed by the kernel's SIGPIPE,
  // the command would leave its open databases' journals behind; with it ignored, the write
  // answers EPIPE, the command ends as it ends on a full disk (its databases closed, what it
  // saved named) and says "cannot write standard output: Broken pipe". A SIGPIPE sent with
  // kill is a kill like the others.
  RemoveLeftoversOnSignals(ClosedPipe::kFailsTheWrite);
  return tolva_cli::RunCommandLine(std::vector<std::string>(argv + 1, argv + argc));
}
