// What `tolva demo` makes beside its memos so that every example of the README runs on it: a
// calendar entry and a mail with a picture in the demo database, the directory names.nsf with
// a group, and the files the examples read (in the data folder's "samples" folder).
#pragma once

#include <string>

#include "platform/interrupt.h"
#include "platform/notes.h"

namespace tolva_cli {

// A database of the data folder that takes its name only when whole: it is made and filled
// under a hidden name beside it (".demo.building-PID.nsf"), and Finish renames it into place. A run
// that stops before (a failure, a signal) leaves nothing under either name, so the next run
// finds no database and builds it again.
class DatabaseBuild {
 public:
  // `name` as the library takes it (relative to the data folder).
  explicit DatabaseBuild(const std::string& name);
  ~DatabaseBuild();
  DatabaseBuild(const DatabaseBuild&) = delete;
  DatabaseBuild& operator=(const DatabaseBuild&) = delete;

  // The name to build under, for the library's calls.
  const char* path() const { return building_.c_str(); }
  // Gives the database its name once every handle on it is closed; a database that appeared
  // under the name meanwhile stays, and this one goes. The new file is noted in the innermost
  // FileRun (platform/files.h). NOERROR, or ERR_FILE with the failure recorded.
  STATUS Finish();

 private:
  std::string name_, building_;
  std::string file_, buildingFile_;  // their files
  LeftoverGuard guards_[4];          // the hidden file and its side files, for a signal
  bool finished_ = false;
};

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
