// What `tolva demo` makes beside its memos so that every example of the README runs on it: a
// calendar entry and a mail with a picture in the demo database, the directory names.nsf with
// a group, and the files the examples read (in the data folder's "samples" folder).
#pragma once

#include <string>

#include "platform/notes.h"

namespace tolva_cli {

struct DemoSamples {
  NOTEID calendar = 0;  // the calendar entry (item export-ics)
  NOTEID mail = 0;      // the mail with a picture (mime-parts, cid-to-disk)
};

// Makes what is missing (the calendar entry, the mail and names.nsf once; the sample files on
// every run, since one of them names a document of the demo database by its UNID) and prints
// one line for each. `demoPath` is the demo database, relative to the data folder. Answers 0
// or the first failure's status.
STATUS MakeDemoSamples(const char* demoPath, DemoSamples* made);

// The bytes of the demo's sample picture (a small GIF): the mail's picture and week.gif.
std::string DemoPictureBytes();

}  // namespace tolva_cli
