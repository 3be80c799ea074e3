// The names of a note's attachments, in item order, as the "$FILE" walk finds them.
#pragma once

#include <string>
#include <vector>

#include "attachments/scanner.h"

inline std::vector<std::string> AttachmentNames(NOTEHANDLE note) {
  std::vector<std::string> names;
  AttachmentScan(
      note,
      [](const AttachmentEntry& e, void* ctx) {
        static_cast<std::vector<std::string>*>(ctx)->emplace_back(e.name, e.nameLength);
        return false;
      },
      &names);
  return names;
}
