// makedocs: a database of generated documents for collection tests and manual checks.
//
//   makedocs DB N [--no-form]
//
// DB is a path (relative to the data folder of notes.ini, or absolute); it is replaced when it
// exists. See makedocs_lib.h for the documents and the view; with --no-form the documents have
// no Form item.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "makedocs_lib.h"
#include "platform/notes.h"

int main(int argc, char** argv) {
  const bool noForm = argc == 4 && std::strcmp(argv[3], "--no-form") == 0;
  if ((argc != 3 && !noForm) || std::atoi(argv[2]) < 0) {
    std::fprintf(stderr, "usage: makedocs DB N [--no-form]\n");
    return 2;
  }
  NotesInit(nullptr);
  STATUS s = makedocs::Make(argv[1], std::atoi(argv[2]), !noForm);
  if (s) std::fprintf(stderr, "makedocs: %s\n", StatusText(s));
  NotesTerm();
  return s ? 1 : 0;
}
