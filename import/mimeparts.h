// The inline parts of a MIME message whose HTML is being imported or saved: the pictures
// "cid:" references and attachment links name. The MIME import fills the list; the image and
// link converters and the inline-image rewriter only read it.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

struct ImportMimePart {
  std::string data;          // the decoded bytes
  WORD type = 0;             // 1 GIF, 2 JPEG, 3 or 4 PNG, 0 unknown
  bool in_use = true;        // a part the message still offers
  std::string content_id;    // without the angle brackets
  std::string file_name;     // the Content-Disposition file name
  std::string content_name;  // the Content-Type name
};

using ImportMimeParts = std::vector<ImportMimePart>;

// The first part in use whose file name or content name equals `name` exactly; null for an
// empty name or when none does.
const ImportMimePart* FindMimePartByName(const ImportMimeParts* parts, const std::string& name);
// The first part whose content id, content name or file name equals `id` without regard to
// case; null when none does.
const ImportMimePart* FindMimePartById(const ImportMimeParts* parts, const std::string& id);
