/*
 * Gathers the records an import produces in a doubly linked list held by its ImportContext, and
 * later plays that list into the pass's writer. New nodes go after `insert_after` when it is set
 * and at the end otherwise, so a structure can be laid down first and filled from the middle.
 * RedirectWriter points the writer's hooks at the list; ReplayImportRecords takes them off, emits
 * the records in list order and frees the nodes, while DropImportRecords frees them unemitted.
 * PABDEFINITION records are also filed in `definitions` as bare node pointers, which must be
 * dropped there before the node is freed.
 */
#include "import/records.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "import/context.h"
#include "platform/log.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"

namespace {

STATUS OutOfMemory(int line) {
  AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, line, "html");
  return ERR_MEMORY;
}

// Links `node` at the insertion point or the tail (steps 3 to 5 of the append).
void LinkNode(ImportContext* im, RecordNode* node) {
  // The insertion point moves on to the new node, so a series of appends keeps its order: with A,
  // B and the point at A, appending X and then Y gives A, X, Y, B. The tail is then walked to the
  // real end, since the insertion may have been made behind it.
  if (im->insert_after) {
    InsertRecordNodeAfter(im->insert_after, node);
    im->insert_after = node;
    if (im->record_tail) {
      while (im->record_tail->next) im->record_tail = im->record_tail->next;
    } else {
      // With no tail known, the new node stands in for it even if others follow, and the head is
      // found by walking back.
      im->record_tail = node;
      RecordNode* head = node;
      while (head->previous) head = head->previous;
      im->record_head = head;
    }
  } else if (im->record_tail) {
    while (im->record_tail->next) im->record_tail = im->record_tail->next;
    InsertRecordNodeAfter(im->record_tail, node);
    im->record_tail = node;
  } else {
    im->record_head = im->record_tail = node;
  }
  im->last_record = node;
}

bool IsEmptyTextRecord(const RecordNode* n) {
  // Eight bytes are the header alone, as MakeTextRecord writes it; one byte of text makes a length
  // of 9.
  return n && (n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BIDI_TEXT) && n->length == 8;
}

STATUS AppendBracket(BYTE signatureByte, WORD signature, WORD version, ImportContext* im) {
  // Byte 0 is the record's own signature and byte 1 its whole length, 6; the version at 2 and the
  // bracketed signature at 4 follow, low byte first.
  BYTE r[6] = {signatureByte, 6, 0, 0, 0, 0};
  WriteWordLE(r, 2, version);
  WriteWordLE(r, 4, signature);
  return AppendCdRecord(r, signatureByte, 6, im);
}

// The address of this function doubles as a mark: RedirectingImport takes the writer's list for an
// ImportContext only when it finds this function beside it.
STATUS RedirectAppend(const BYTE* record, WORD signature, WORD length, void* list) {
  return AppendCdRecord(record, signature, length, static_cast<ImportContext*>(list));
}

}  // namespace

// Bytes 4 and 5 are zeroed, so definitions that differ in nothing else share one key. An empty key
// means the record is not to be filed. The word at 62 takes in bytes 62 and 63, hence the test for
// a length of 64.
std::string DefinitionKey(const BYTE* record, DWORD length) {
  constexpr DWORD kLongest = 90;
  constexpr WORD kHideWhen = 0x0800;
  if (!record || length < 6 || length > kLongest) return {};
  if (length >= 64 && (ReadWordLE(record, 62) & kHideWhen)) return {};
  std::string key(reinterpret_cast<const char*>(record), length);
  key[4] = key[5] = 0;
  return key;
}

STATUS AppendCdRecord(const BYTE* record, WORD signature, DWORD length, ImportContext* im) {
  if (!im || !record || length < 2) return ERR_BAD_ARG;
  RecordNode* node = NewRecordNodeCopy(record, signature, length);
  if (!node) return OutOfMemory(__LINE__);
  LinkNode(im, node);
  FileDefinition(im, node);
  return NOERROR;
}

void FileDefinition(ImportContext* im, RecordNode* node) {
  if (node->signature != SIG_CD_PABDEFINITION) return;
  const std::string key = DefinitionKey(node->bytes, node->length);
  if (!key.empty()) im->definitions[key].push_back(node);
}

// The key is worked out again from the node's bytes, so apart from bytes 4 and 5 they must be what
// they were when it was filed; otherwise the pointer stays behind in the map.
void ForgetDefinition(ImportContext* im, RecordNode* node) {
  if (node->signature != SIG_CD_PABDEFINITION) return;
  auto it = im->definitions.find(DefinitionKey(node->bytes, node->length));
  if (it != im->definitions.end()) std::erase(it->second, node);
}

void RemoveImportRecord(ImportContext* im, RecordNode* node) {
  if (!node) return;
  // Comes first, while the node's bytes can still be read for the key.
  ForgetDefinition(im, node);
  RecordNode* before = node->previous;
  // The pointers fall back to the node before, so the next append lands where the removed one
  // stood. An insertion point on the first node becomes null, and appends then go to the tail.
  if (im->last_record == node) im->last_record = before;
  if (im->insert_after == node) im->insert_after = before;
  if (im->record_tail == node) im->record_tail = before;
  if (im->record_head == node) im->record_head = node->next;
  DeleteRecordNode(im->session, node);
}

STATUS AppendBeginRecord(WORD signature, WORD version, ImportContext* im) {
  return AppendBracket(static_cast<BYTE>(SIG_CD_BEGIN), signature, version, im);
}

STATUS AppendEndRecord(WORD signature, WORD version, ImportContext* im) {
  return AppendBracket(static_cast<BYTE>(SIG_CD_END), signature, version, im);
}

// The node returned is not in the list yet; the caller links or deletes it. Text beyond
// kImportTextRun is cut, which shows only in the node's length, 8 plus the bytes kept.
RecordNode* MakeTextRecord(ImportContext* im, const char* text, size_t length, const BYTE* header,
                           bool rightToLeft) {
  if (length > kImportTextRun) length = LmbcsFitBytes(std::string_view(text, length), kImportTextRun);
  // One work buffer serves every text record of the process (one import at a time).
  static std::vector<BYTE> bytes;
  bytes.assign(8 + length, 0);
  if (header) {
    std::memcpy(bytes.data(), header, 8);
  } else {
    bytes[4] = 1;
    bytes[7] = im ? im->base_point_size : 10;
  }
  const WORD signature = rightToLeft ? SIG_CD_BIDI_TEXT : SIG_CD_TEXT;
  // Written after the header is copied, so a header taken from another record supplies bytes 4 to
  // 7 but not its signature and length.
  WriteWordLE(bytes.data(), 0, signature);
  WriteWordLE(bytes.data(), 2, static_cast<WORD>(8 + length));
  if (length) std::memcpy(bytes.data() + 8, text, length);
  RecordNode* node = NewRecordNodeCopy(bytes.data(), signature, static_cast<DWORD>(bytes.size()));
  if (!node) {
    OutOfMemory(__LINE__);
    return nullptr;
  }
  node->number = 1;
  return node;
}

STATUS AppendTextRecord(const char* text, size_t length, const BYTE* header, ImportContext* im) {
  size_t done = 0;
  // The test stands at the end so that an empty text still makes one record, of 8 bytes.
  do {
    size_t piece = length - done <= kImportTextRun
                       ? length - done
                       : LmbcsFitBytes(std::string_view(text + done, length - done), kImportTextRun);
    // A run that is all "[<...>]" is markup the page's author meant to pass through when the
    // pages are written; the page's own text never is (escaped "&lt;script&gt;" stays text).
    // Its bracket goes in a run of its own, which reads the same and is never taken for markup.
    if (piece > 2 && text[done] == '[' && text[done + 1] == '<') piece = 1;
    // "[<b>]" arrives here as two pieces, "[" and "<b>]", which add 21 and 24 and make records of
    // 9 and 12 bytes.
    im->text_run_length += static_cast<int32_t>(piece + 20);
    // With the tail as insertion point, the test below also sees an empty run at the end of the
    // list and can fill it.
    if (!im->insert_after && im->record_tail && !im->record_tail->next)
      im->insert_after = im->record_tail;
    RecordNode* node = MakeTextRecord(im, text + done, piece, header, im->right_to_left);
    if (!node) return ERR_MEMORY;
    // An empty text record at the insertion point takes the new text in place. The node itself
    // stays: a table's skeleton and the point after a table keep pointers to such placeholder
    // runs, and freeing one here left them dangling.
    // An empty run that opens the list stays, as it always did; the text goes after it.
    if (IsEmptyTextRecord(im->insert_after) && !im->insert_after->previous) im->insert_after = nullptr;
    if (IsEmptyTextRecord(im->insert_after)) {
      RecordNode* empty = im->insert_after;
      std::swap(empty->signature, node->signature);
      std::swap(empty->length, node->length);
      std::swap(empty->flags, node->flags);
      std::swap(empty->bytes, node->bytes);
      std::swap(empty->side, node->side);
      // After the swaps `node` holds the placeholder's old contents, and those are what is freed.
      // `insert_after` still points at the run now filled, so the next piece is linked behind it.
      DeleteRecordNode(im->session, node);
      im->last_record = empty;
      done += piece;
      if (piece == 0) break;
      continue;
    }
    LinkNode(im, node);
    done += piece;
    // Without this, a piece of 0 from LmbcsFitBytes would leave `done` standing still and the loop
    // would not end.
    if (piece == 0) break;
  } while (done < length);
  return NOERROR;
}

STATUS ImportEmit(ImportContext* im, const BYTE* record, WORD signature, WORD length) {
  STATUS st = EmitRecord(record, signature, length, &im->pass->writer);
  // `status` follows the latest record, while `fatal` keeps the first failure and is not cleared
  // by a later success.
  im->status = st;
  if (st && !im->fatal) im->fatal = st;
  return st;
}

void RedirectWriter(ProcessingContext* pass, ImportContext* im) {
  if (!pass) return;
  pass->writer.redirectList = im;
  pass->writer.redirectAppend = im ? RedirectAppend : nullptr;
}

ImportContext* RedirectingImport(const WriterContext* writer) {
  if (!writer || writer->redirectAppend != RedirectAppend) return nullptr;
  return static_cast<ImportContext*>(writer->redirectList);
}

void DropImportRecords(ImportContext* im) {
  RecordNode* n = im->record_head;
  // The head may be unset while a tail is known; walking back from the tail finds the first node.
  if (!n && im->record_tail) {
    n = im->record_tail;
    while (n->previous) n = n->previous;
  }
  while (n) n = DeleteRecordNode(im->session, n);
  im->record_head = im->record_tail = im->insert_after = im->last_record = nullptr;
  im->definitions.clear();
}

STATUS ReplayImportRecords(ImportContext* im, ProcessingContext* pass) {
  RecordNode* first = im->record_tail;
  while (first && first->previous) first = first->previous;
  DWORD number = 0;
  for (RecordNode* n = first; n; n = n->next) n->number = ++number;
  RedirectWriter(pass, nullptr);
  // Meant for the first record alone: it is cleared once that one has been emitted, and again at
  // the end for an empty list.
  pass->writer.markOnReference = im->body_starts_paragraph ? 1 : 0;
  STATUS status = NOERROR;
  RecordNode* n = first;
  // The context lets go of the list before anything is emitted, so it holds no pointer to a node
  // the loop frees.
  im->record_head = im->record_tail = im->insert_after = im->last_record = nullptr;
  im->definitions.clear();
  while (n) {
    if (!status) {
      // An odd length is rounded up, 11 to 12. The sum is checked before it is narrowed to a WORD:
      // 65535 becomes 65536 and is refused, where the cast would make it 0.
      const DWORD even = n->length + (n->length & 1);
      status = even > 0xFFFF ? ERR_NOT_FIT
                             : EmitRecord(n->bytes, n->signature, static_cast<WORD>(even), &pass->writer);
      pass->writer.markOnReference = 0;
    }
    // Reached after a failure as well: the remaining nodes are freed without being emitted, and
    // the first error is returned.
    RecordNode* next = n->next;
    n->next = nullptr;
    if (next) next->previous = nullptr;
    DeleteRecordNode(im->session, n);
    n = next;
  }
  pass->writer.markOnReference = 0;
  return status;
}

// `ahead` matters for table ends alone: ahead of a place they close what it lies in and so bound
// it, behind it they finish a table that shows.
Around RecordAround(const RecordNode* n, bool ahead) {
  switch (n->signature) {
    case SIG_CD_PARAGRAPH:
    case SIG_CD_TABLEBEGIN:
    case SIG_CD_NESTEDTABLEBEGIN:
    case SIG_CD_TABLECELL:
    case SIG_CD_NESTEDTABLECELL:
      return Around::kBounds;
    case SIG_CD_TABLEEND:
    case SIG_CD_NESTEDTABLEEND:
      return ahead ? Around::kBounds : Around::kShows;
    case SIG_CD_GRAPHIC:
    case SIG_CD_HORIZONTALRULE:
    case SIG_CD_BUTTON:
    case SIG_CD_EMBEDDEDCTL:
    case SIG_CD_BAR:  // a section's title
      return Around::kShows;
    case SIG_CD_TEXT:
    case SIG_CD_BIDI_TEXT:
      // An empty run neither shows nor bounds, so placeholders do not count as neighbours.
      return n->length > 8 ? Around::kShows : Around::kNeither;
    default:
      return Around::kNeither;
  }
}
