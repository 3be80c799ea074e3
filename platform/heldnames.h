// The names outputs of this thread are about to take: a page a command writes once the files it
// links are beside it. While a name is held, a new file that a writer of the same command makes
// in that folder (a mail's attached file, import/newfile.h) takes another name, so the page
// never replaces a file of its own command nor links to itself.
#pragma once

#include <set>
#include <string>
#include <string_view>

class HeldOutputName {
 public:
  // Holds the name `path` comes to (a symbolic link followed as an output follows it); a device,
  // a pipe or an open descriptor holds nothing.
  explicit HeldOutputName(std::string_view path);
  ~HeldOutputName();
  HeldOutputName(const HeldOutputName&) = delete;
  HeldOutputName& operator=(const HeldOutputName&) = delete;

 private:
  std::string folder_, name_;
};

// The names this thread's outputs hold in `folder` (compared as absolute paths without "." and
// ".." steps).
std::set<std::string> HeldOutputNamesIn(const std::string& folder);
