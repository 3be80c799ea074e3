// The inline parts of a MIME message whose HTML is being imported or saved: the pictures
// "cid:" references and attachment links name. The MIME import fills the list; the image and
// link converters and the inline-image rewriter only read it.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/types.h"

// Picture kinds of a part. PNG has two numbers: 3 as the MIME reader names it, 4 as other
// writers of this list do (a file written for it is named ".PNG").
enum MimeImageKind : WORD {
  kMimeImageNone = 0,  // not a picture (an inline attachment lifted from the message)
  kMimeImageGif = 1,
  kMimeImageJpeg = 2,
  kMimeImagePng = 3,
  kMimeImagePngUpper = 4,
};

struct ImportMimePart {
  std::string data;          // the decoded bytes
  WORD type = 0;             // a MimeImageKind
  bool in_use = true;        // a part the message still offers
  std::string content_id;    // without the angle brackets
  std::string file_name;     // the Content-Disposition file name
  std::string content_name;  // the Content-Type name
  // Filled by the MIME reader (import/mimeimport.h):
  bool from_file = false;          // the bytes are a note attachment's (file_name names it)
  std::string second_name;         // the unconverted attachment name, or the Content-ID value
  std::string replaced_attachment; // a note attachment these bytes came from: removed when
                                   // the conversion succeeds
  // Where a "cid:" link to this part leads instead (an export that wrote the message's files
  // beside its output); such an entry holds no bytes and is no picture.
  std::string link;
  // The attachment of the note a conversion keeps this file as: a "cid:" link to the part
  // becomes a file hotspot of it.
  std::string attachment_name;
};

using ImportMimeParts = std::vector<ImportMimePart>;

// The first part in use whose file name or content name equals `name` exactly; null for an
// empty name or when none does.
const ImportMimePart* FindMimePartByName(const ImportMimeParts* parts, const std::string& name);
// The first part whose content id, content name or file name equals `id` without regard to
// case; null when none does.
const ImportMimePart* FindMimePartById(const ImportMimeParts* parts, const std::string& id);

// FindMimePartById's answers from one pass over the parts, for an import that looks up a part
// for each picture: a search per picture grows with the square of a message's pictures. Valid
// while the list stays as it was (an import only reads it).
class MimePartIds {
 public:
  explicit MimePartIds(const ImportMimeParts* parts);
  const ImportMimePart* Find(const std::string& id) const;

 private:
  // Each id in ASCII lower case, up to a NUL as the comparison reads it -> its first part.
  std::unordered_map<std::string, const ImportMimePart*> byId_;
};
