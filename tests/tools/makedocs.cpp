// makedocs: a database of generated documents for collection tests and manual checks.
//
//   makedocs DB N [--no-form] [--body BYTES]
//
// DB is a path (relative to the data folder of notes.ini, or absolute); it is replaced when it
// exists. See makedocs_lib.h for the documents and the view; with --no-form the documents have
// no Form item; --body fills each Body with about BYTES of paragraphs.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "makedocs_lib.h"
#include "platform/notes.h"

int main(int argc, char** argv) {
  bool noForm = false, usage = argc < 3 || std::atoi(argv[2]) < 0;
  int bodyBytes = 0;
  for (int i = 3; i < argc && !usage; ++i) {
    if (std::strcmp(argv[i], "--no-form") == 0) noForm = true;
    else if (std::strcmp(argv[i], "--body") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) >= 0) bodyBytes = std::atoi(argv[++i]);
    else usage = true;
  }
  if (usage) {
    std::fprintf(stderr, "usage: makedocs DB N [--no-form] [--body BYTES]\n");
    return 2;
  }
  NotesInit(nullptr);
  STATUS s = makedocs::Make(argv[1], std::atoi(argv[2]), !noForm, bodyBytes);
  if (s) std::fprintf(stderr, "makedocs: %s\n", StatusText(s));
  NotesTerm();
  return s ? 1 : 0;
}
