// Making attachments: bytes in memory as a "$FILE" attachment, an attachment copied into
// another note under a name that does not clash there, and an attachment assembled from a
// named session cache whose entries are data or names of other attachments.
//
// Write order keeps data whole: a new object receives all its bytes before the "$FILE" item
// that names it is appended, so no item ever points at an object that is missing or half
// written; a failure frees the new object. The note is not saved here (AttachFileUniqueName
// saves its target once the item is in).
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/attach.h"
#include "platform/types.h"

class LSXLsiSession;

// Item flags of a new "$FILE" item: sign, seal and summary.
constexpr WORD kFileItemFlags = 7;
// Room AttachFileUniqueName's callers give for the chosen name (terminator included).
constexpr size_t kUniqueNameSize = 2048;

// Appends a "$FILE" item with `record` (its name length is set from `length`) and the name.
// *item (may be null) gets the new item block. A Notes status.
STATUS AppendFileObjectItem(NOTEHANDLE note, FILEOBJECT record, const char* name, WORD length,
                            BLOCKID* item);
// Writes `length` bytes into object `id` from `offset` on, in pieces.
STATUS WriteObjectBytes(DBHANDLE db, DWORD id, DWORD offset, const BYTE* data, DWORD length);

// `count` bytes as an attachment named `name` (LMBCS; object type 0, host type 0, no
// compression, both times now). `db` 0 takes the note's database. 0, 1028 for a missing name
// or note, else a Notes status AND 0x3FFF.
STATUS AttachBufferAsFile(DBHANDLE db, NOTEHANDLE note, const char* name, const void* bytes,
                          DWORD count);

// The name an attachment `name` (LMBCS) takes in `target`: `name` itself when the target has
// no attachment of that name (name rule), else the first free of stem_2.ext, stem_3.ext, ...
// (names of 24 characters or more: att2.ext, att3.ext, ...) up to 999. Names in `alsoTaken`
// (may be null) count as taken too. False when every candidate is taken.
bool ChooseUniqueAttachmentName(NOTEHANDLE target, const std::string& name, std::string* chosen,
                                const std::vector<std::string>* alsoTaken = nullptr);

// What a refusal of ChooseUniqueAttachmentName says, in words: "x.txt and every name tried
// for it, x_2.txt to x_999.txt, are taken" (the names it tried for `name`, LMBCS).
std::string AttachmentNamesTaken(const std::string& name);

// Names for many attachments of one note, chosen as ChooseUniqueAttachmentName chooses them
// (the same candidates in the same order) but with the note's names read once: each name
// chosen counts as taken for the next, and the numbering of a name goes on where it stopped,
// so naming n files costs time in proportion to n. The numbers have no limit here.
class AttachmentNameChooser {
 public:
  explicit AttachmentNameChooser(NOTEHANDLE target, const std::vector<std::string>* alsoTaken = nullptr);
  // The name `name` (LMBCS) takes; it counts as taken from now on.
  std::string Choose(const std::string& name);

 private:
  std::set<std::string> taken_;        // folded (ASCII lower case)
  std::map<std::string, int> resume_;  // folded name -> the number to try next
};

// Copies the attachment `name` of `source` into `target` as `as` (taken as it is: the caller
// chose a free name). The stored bytes are copied as they are; the record's types,
// attributes, flags and file size come from the source, times are zero. The target is not
// saved. 0; 1028 when the source has no such attachment; a Notes status AND 0x3FFF.
STATUS CopyAttachmentAs(DBHANDLE db, NOTEHANDLE source, NOTEHANDLE target, const char* name,
                        const std::string& as);

// Copies the attachment `name` of `source` into `target` under `name`, or, when the target
// has it (name rule), the first free of stem_2.ext, stem_3.ext, ... (names of 24 characters
// or more: att2.ext, att3.ext, ...) up to 999; the name taken goes to `chosen` (`size` bytes).
// The stored bytes are copied as they are; the record's types, attributes, flags and file
// size come from the source, times are zero. The target note is saved once the item is in.
// 0; 1028 when the source has no such attachment, or every candidate name is taken (nothing
// is copied then); a Notes status AND 0x3FFF.
STATUS AttachFileUniqueName(DBHANDLE db, NOTEHANDLE source, NOTEHANDLE target, const char* name,
                            char* chosen, size_t size);

// One attachment `name` of `target` made of the cache's segments in order: mode 0 segments are
// data; mode 1 and 2 segments name an attachment of `source` whose file bytes are inserted raw
// (1) or as base64 text in CR LF lines of 76 (2). The object holds exactly those bytes. 0;
// 546 when the cache holds nothing; 1028 without a session or name; a Notes status AND
// 0x3FFF. A referenced attachment that cannot be read is logged and adds nothing.
STATUS BuildAttachmentFromCache(LSXLsiSession* session, DBHANDLE db, NOTEHANDLE target,
                                NOTEHANDLE source, const char* name, const char* cacheName);
