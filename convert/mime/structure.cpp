// The record scan that chooses a MIME export's containers. See structure.h.
#include "convert/mime/structure.h"

#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"

namespace {

// A word of the record, when the record holds it.
bool WordAt(const RecordNode* n, size_t offset, WORD* value) {
  // Both bytes must lie inside the record: a word at offset 138 needs a length of at least 140. On
  // false, *value keeps what the caller put there.
  if (!n->bytes || n->length < offset + 2) return false;
  *value = ReadWordLE(n->bytes, offset);
  return true;
}

// Both words are read before either is judged, so a record under 12 bytes is no file hotspot,
// whatever its kind.
bool IsFileHotspot(const RecordNode* n) {
  WORD kind = 0, length = 0;
  return WordAt(n, 4, &kind) && WordAt(n, 10, &length) && (kind == 4 || kind == 10) && length != 0;
}

// A paragraph definition of a check list: its list kind with the check marks that need their
// pictures.
bool IsCheckListParagraph(const RecordNode* n) {
  WORD flags = 0, flags2 = 0;
  if (!WordAt(n, 62, &flags) || !WordAt(n, 68, &flags2)) return false;
  if (!(flags & 0x400) || (flags & 0x1000)) return false;
  // Exactly one of 0x2000 and 0x2 may be set, with 0x1800 clear in both cases. For 0x2002 the
  // first test fails on 0x2 and the second on 0x2000, so the answer is false.
  return ((flags2 & 0x2000) && !(flags2 & 0x1802)) || ((flags2 & 0x2) && !(flags2 & 0x3800));
}

bool IsResourceReference(WORD signature) {
  return signature == SIG_CD_HREF || signature == SIG_CD_HREF2 || signature == SIG_CD_TABLECELL_HREF ||
         signature == SIG_CD_TABLECELL_HREF2;
}

}  // namespace

void ScanRecordsForStructure(const RecordList* list, MimeStructure* s) {
  bool inFileHotspot = false;
  // Flags already set on entry count towards the stop, and the scan clears none but mixedByCaller.
  // Stopping ahead of a link can leave alternative unset; Nest() sets it from related.
  for (const RecordNode* n = list ? list->first : nullptr; n && !(s->related && s->mixed); n = n->next) {
    WORD word = 0;
    switch (n->signature) {
      case SIG_CD_IMAGEHEADER:
        if (!inFileHotspot) s->related = s->relatedForced = true;
        break;
      case SIG_CD_HOTSPOTBEGIN:
        if (IsFileHotspot(n)) {
          s->mixed = true;
          s->mixedByCaller = false;
          inFileHotspot = true;
        }
        break;
      case SIG_CD_HOTSPOTEND:
        inFileHotspot = false;
        break;
      case SIG_CD_BAR:
        s->related = s->relatedForced = true;
        break;
      case SIG_CD_TABLELABEL:
        if (WordAt(n, 138, &word) && (word & 2)) s->related = s->relatedForced = true;
        break;
      case SIG_CD_PABDEFINITION:
        // Unlike a picture or a section, this leaves relatedForced as it was.
        if (IsCheckListParagraph(n)) s->related = true;
        break;
      case SIG_CD_LINK2:
      case SIG_CD_LINKEXPORT2:
        s->related = s->alternative = true;
        break;
      default:
        if (!IsResourceReference(n->signature) || !WordAt(n, 8, &word)) break;
        if (word == 2) {
          s->related = s->mixed = s->alternative = true;
          s->mixedByCaller = false;
        } else if (word == 3) {
          // A local image has kind 19, zero for both server and file, and a name; the record must
          // reach 18 bytes to hold all four words.
          WORD kind = 0, nameLength = 0, server = 0, file = 0;
          if (WordAt(n, 10, &kind) && WordAt(n, 12, &nameLength) && WordAt(n, 14, &server) &&
              WordAt(n, 16, &file) && kind == 19 && server == 0 && file == 0 && nameLength != 0)
            s->related = s->alternative = true;
        }
        break;
    }
  }
}
