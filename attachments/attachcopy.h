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
// An attachment whose name the target holds already, and which the copy does not replace (the
// target's text keeps showing it, another item shows it, or nothing does), is never overwritten
// nor doubled under one name: the carried one takes the first free name of stem_2.ext,
// stem_3.ext, ... (att2.ext ... for names of 24 characters or more), and the copied record
// names it (Carry hands back the record so changed).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/interrupt.h"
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
  // What `record` shows, carried from `source` into the target (CopyFile or CopyOle; a record
  // that shows nothing carries nothing). When the attachment took another name in the target,
  // *renamed gets the record naming that one; it is left empty when the record stands as it is.
  STATUS Carry(NOTEHANDLE source, const BYTE* record, WORD signature, DWORD length,
               std::vector<BYTE>* renamed);
  // The "$FILE" of `name` (compared without regard to case) from `source` into the target.
  STATUS CopyFile(NOTEHANDLE source, const std::string& name);
  // The storage "$FILE" and the "$OLEOBJINFO" of OLE object `name` from `source`.
  STATUS CopyOle(NOTEHANDLE source, const std::string& name);
  // The attachments of `source` that its rich text does not show (a message's files, which
  // its conversion into `itemName` attached without showing them), carried into the target
  // under their names or free ones; what the rich text of `itemName` shows travels with its
  // records, and what other items of `source` show stays theirs.
  STATUS CarryFilesOf(NOTEHANDLE source, const char* itemName);
  // The name the attachment `name` of the source has in the target ("" before it was carried).
  std::string CarriedAs(const std::string& name) const;
  void Commit();
  void Rollback();
  // Files carried from another note go to `attach` instead of into the target at once: a scratch
  // copy of the file (its guard takes it away on an interrupt), the name it takes in the target
  // and its host type. The caller attaches them once the edit is known to stand (attaching
  // writes to the database); the names they take are kept clear of each other meanwhile.
  using AttachLater =
      std::function<STATUS(std::string path, LeftoverGuard guard, const std::string& name, WORD hostType)>;
  void SetAttachLater(AttachLater attach) { attachLater_ = std::move(attach); }

 private:
  struct Entry {
    BLOCKID item;
    std::string name;
  };
  bool IsOldShown(BLOCKID item) const;
  bool Transferred(const std::string& name) const;
  // Carries the "$FILE" `sourceItem` (shown as `name`); *as gets the name the records show it
  // by in the target: `name`, or the free name it took there.
  STATUS TransferFileItem(NOTEHANDLE source, BLOCKID sourceItem, const std::string& name,
                          std::string* as);
  // The "$OLEOBJINFO" `info` of `source` appended to the target naming the object `as`.
  STATUS CopyOleInfoAs(NOTEHANDLE source, BLOCKID info, const std::string& as);
  void Displace(BLOCKID existing);

  LSXLsiSession* session_;
  NOTEHANDLE target_;
  std::vector<Entry> oldShown_;
  std::vector<std::string> shown_;  // names the new text shows
  // Each attachment carried: its name as the source's records show it, and in the target.
  std::vector<std::pair<std::string, std::string>> transferred_;
  std::vector<BLOCKID> added_;
  std::vector<BLOCKID> displaced_;
  AttachLater attachLater_;
  std::vector<std::string> handedOn_;  // the target names of the files given to attachLater_
};

// The attachment names the rich text of the note's other items (every composite item but
// `itemName`) shows.
std::vector<std::string> AttachmentsShownByOtherItems(NOTEHANDLE note, const char* itemName);

// First "$FILE" item of the note whose file name equals `name` without regard to case.
bool FindFileAttachment(NOTEHANDLE note, const std::string& name, BLOCKID* item);
// Every "$OLEOBJINFO" item of the note that describes the OLE object stored as `name`, in order.
std::vector<BLOCKID> OleInfoItems(NOTEHANDLE note, const std::string& name);
