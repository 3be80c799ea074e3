// Attachments that travel with copied rich text, and the old ones a replaced text leaves.
//
// Rich text shows an attachment by name: a file-attachment hotspot (hotspot type 4 or 10)
// names the "$FILE" item after its fixed part; an OLE object (SIG_CD_OLEBEGIN) names the "$FILE"
// item that holds its storage and the "$OLEOBJINFO" item describing it; a graphic's storage
// link of kind 1 (SIG_CD_STORAGELINK) names the "$FILE" item that holds its picture, or its
// records stored whole. When records move into another note, those items have to move with
// them; when an item's text is replaced, the attachments only its old text showed have to go.
//
// One AttachmentTransfer serves one copy into one target note:
//   1. NoteOldText before anything changes: what the target item's old text shows, less what
//      other rich-text items of the note show too;
//   2. NoteShown for every record the new text holds, CopyFile / CopyOle for the ones it shows
//      that come from another note (through an exclusive temporary file, removed after use;
//      objects cannot be extracted here, so an OLE object's "$FILE" and "$OLEOBJINFO" travel as
//      stored);
//   3. after the new text is written, Commit removes the old attachments the new text does not
//      show, and those a transferred one of the same name displaced; after a failure, Rollback
//      removes what the copy added and the note keeps its old attachments.
// A shown attachment the source note does not hold is logged and skipped; the copy goes on.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"
#include "tolva/session.h"

// The attachment name a record shows: a file hotspot's file name, an OLE object's attachment
// name, or the attachment a graphic's storage link keeps its picture in (bounded by the
// record). False for any other record.
bool ShownAttachmentName(const BYTE* record, WORD signature, DWORD length, std::string* name,
                         bool* ole);

class AttachmentTransfer {
 public:
  AttachmentTransfer(LSXLsiSession* session, NOTEHANDLE target);

  void NoteOldText(const char* itemName);
  void NoteShown(const BYTE* record, WORD signature, DWORD length);
  // The "$FILE" of `name` (compared without regard to case) from `source` into the target.
  STATUS CopyFile(NOTEHANDLE source, const std::string& name);
  // The storage "$FILE" and the "$OLEOBJINFO" of OLE object `name` from `source`.
  STATUS CopyOle(NOTEHANDLE source, const std::string& name);
  void Commit();
  void Rollback();

 private:
  struct Entry {
    BLOCKID item;
    std::string name;
  };
  bool IsOldShown(BLOCKID item) const;
  bool Transferred(const std::string& name);
  STATUS TransferFileItem(NOTEHANDLE source, BLOCKID sourceItem, const std::string& name);
  void Displace(BLOCKID existing);

  LSXLsiSession* session_;
  NOTEHANDLE target_;
  std::vector<Entry> oldShown_;
  std::vector<std::string> shown_;       // names the new text shows
  std::vector<std::string> transferred_;
  std::vector<BLOCKID> added_;
  std::vector<BLOCKID> displaced_;
};

// First "$FILE" item of the note whose file name equals `name` without regard to case.
bool FindFileAttachment(NOTEHANDLE note, const std::string& name, BLOCKID* item);
// Every "$OLEOBJINFO" item of the note that describes the OLE object stored as `name`, in order.
std::vector<BLOCKID> OleInfoItems(NOTEHANDLE note, const std::string& name);
