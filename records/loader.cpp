#include "records/loader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/cd.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/layouts.h"
#include "records/le.h"
#include "session/memory.h"
#include "session/messages.h"

namespace {

constexpr const char kSourceTag[] = "rtproc4";
// Stored size of a text run's fixed part (header and font id).
constexpr DWORD kTextHeaderSize = 8;
// Node buffers of paragraph definitions are at least this large, so that readers may look at
// every field of a full definition whatever version wrote it. A paragraph reference, one per
// paragraph, is kept at its stored size: nothing reads past its id.
constexpr DWORD kPabBufferSize = 90;
// Longest text converted for an item of another type than rich text.
constexpr WORD kSyntheticTextMax = 65341;

NOTEID NoteIdOf(const RecordItemView& view, NOTEHANDLE note) {
  if (view.noteId) return view.noteId;
  NOTEID id = 0;
  if (note) NSFNoteGetInfo(note, _NOTE_ID, &id);
  return id;
}

const char* ProgramName(LSXLsiSession* session) {
  return session && session->programName[0] ? session->programName : "Quarn";
}

void MarkIncomplete(RecordList* list, STATUS status) {
  if (!list->incomplete) list->loadStatus = status ? status : ERR_FAILURE;
  list->incomplete = 1;
}

RecordSegment* NewSegment(LSXLsiSession* session, RecordList* list) {
  auto* s = static_cast<RecordSegment*>(TOLVA_ALLOC(session, sizeof(RecordSegment), 1));
  if (!s) return nullptr;
  if (!list->firstSegment) {
    list->firstSegment = s;
  } else {
    RecordSegment* current = list->currentSegment ? list->currentSegment : list->firstSegment;
    while (current->next) current = current->next;
    current->next = s;
    s->number = static_cast<WORD>(current->number + 1);
  }
  list->currentSegment = s;
  return s;
}

// The character-set table that turns an LMBCS character into its 16-bit code: loaded on the
// first text run that needs it and kept for the process.
NLS_PINFO UnicodeTable() {
  static NLS_PINFO table = nullptr;
  static bool tried = false;
  if (!tried) {
    tried = true;
    if (NLS_load_charset(NLS_CS_UNICODE, &table) != NOERROR) table = nullptr;
  }
  return table;
}

// Side text of a text run holding multi-byte characters: one-byte characters as they are,
// each multi-byte character as "&#N;" with its 16-bit code. Answers 0 with nothing attached
// when the run holds no multi-byte character (or the small part cannot be had), 263 when its
// text cannot be had.
STATUS AttachTextSide(RecordNode* node) {
  if (node->length <= kTextHeaderSize) return NOERROR;
  const BYTE* text = node->bytes + kTextHeaderSize;
  DWORD textLength = node->length - kTextHeaderSize;
  DWORD count = 0;
  for (DWORD i = 0; i < textLength;) {
    size_t n = LmbcsCharBytes(text + i, textLength - i);
    if (n == 0) n = 1;
    count += n > 1 ? 9 : 1;
    i += static_cast<DWORD>(n);
  }
  if (count <= textLength) return NOERROR;

  auto* side = static_cast<RecordTextSide*>(std::calloc(1, sizeof(RecordTextSide)));
  if (!side) return NOERROR;
  DWORD capacity = count + 2;
  auto* out = static_cast<char*>(std::malloc(capacity));
  if (!out) {
    std::free(side);
    AddInLogMessageText("Out of memory at CDR4270", NOERROR);
    return ERR_MEMORY;
  }
  NLS_PINFO table = UnicodeTable();
  DWORD used = 0;
  for (DWORD i = 0; i < textLength;) {
    size_t n = LmbcsCharBytes(text + i, textLength - i);
    if (n == 0) n = 1;
    BYTE code[8];
    DWORD codeLength = sizeof code;
    bool translated = n > 1 && table &&
                      NLS_translate(text + i, static_cast<DWORD>(n), code, &codeLength,
                                    NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM, table) == NOERROR &&
                      codeLength == 2;
    if (translated) {
      unsigned value = code[0] | (code[1] << 8);
      int w = std::snprintf(out + used, capacity - used, "&#%u;", value);
      if (w > 0) used += std::min<DWORD>(static_cast<DWORD>(w), capacity - used - 1);
    } else {
      DWORD take = std::min<DWORD>(static_cast<DWORD>(n), capacity - used - 1);
      std::memcpy(out + used, text + i, take);
      used += take;
    }
    i += static_cast<DWORD>(n);
  }
  out[used] = 0;
  side->text = out;
  side->length = static_cast<WORD>(std::min<DWORD>(used, 0xFFFF));
  node->side = side;
  node->flags |= kNodeOwnsSideText;
  return NOERROR;
}

// The synthetic text record of an item that is not rich text: its value as text, list
// entries separated by ";", behind the item's default text header.
STATUS LoadSyntheticText(const RecordItemView& view, RecordList* list) {
  LSXLsiSession* session = view.session;
  char* buffer = session->returnBuffer;
  WORD textLength = NSFItemConvertToText(list->note, list->itemName, buffer,
                                         static_cast<WORD>(kSyntheticTextMax + 1), ';');
  session->returnLength = textLength;
  DWORD length = textLength + kTextHeaderSize;

  RecordSegment* segment = NewSegment(session, list);
  auto* node = new (std::nothrow) RecordNode();
  BYTE* bytes = static_cast<BYTE*>(std::calloc(1, length + 1));
  if (!segment || !node || !bytes) {
    delete node;
    std::free(bytes);
    AddInLogMessageText("Out of memory at %d in %s", NOERROR, __LINE__, kSourceTag);
    return ERR_MEMORY;
  }
  segment->size = length;
  segment->firstRecord = 1;
  segment->lastRecord = 1;

  if (view.defaultTextStyle) {
    std::memcpy(bytes, view.defaultTextStyle, kTextHeaderSize);
  } else {
    WriteByteLE(bytes, 4, 1);   // face
    WriteByteLE(bytes, 7, 10);  // size
  }
  WriteWordLE(bytes, 0, SIG_CD_TEXT);
  WriteWordLE(bytes, 2, static_cast<WORD>(length));
  std::memcpy(bytes + kTextHeaderSize, buffer, textLength);

  node->signature = SIG_CD_TEXT;
  node->length = length;
  node->number = 1;
  node->flags = kNodeOwnsBytes;
  node->bytes = bytes;
  list->first = node;
  list->tail = node;
  return NOERROR;
}

// Whether a loaded record keeps pointing into the stored value it was read from: a text
// record, when the value is shared and the record is followed by the 0 pad byte the node
// rules promise after an odd length (a copy is made otherwise).
bool SharesStoredBytes(const BYTE* record, WORD signature, DWORD length,
                       const RecordLoadContext* context) {
  if (signature != SIG_CD_TEXT || !context->share || !*context->share) return false;
  if (!(length & 1)) return true;
  return record + length < context->valueEnd && record[length] == 0;
}

}  // namespace

STATUS ReadRecordHeader(const BYTE* record, DWORD available, DWORD* length, WORD* signature) {
  if (!record || available < 2) return ERR_INVALID_DATA;
  // The platform's reader decodes the header; its verdict is not ours (the loader compares
  // the length with the value itself, and answers a cut or empty header its own way).
  CdRecordHeader header;
  CdReadRecordHeader(record, available, &header);
  if (available < header.headerSize)
    return header.signature == 0 ? ERR_ITEM_NOT_FOUND : ERR_INVALID_DATA;
  const DWORD len = header.length;
  const WORD sig = header.signature;
  if (len == 0 || sig == 0) {
    TraceLine(3, "GSBR - Error: record_length=%ld record_type=%ld", static_cast<long>(len),
              static_cast<long>(sig));
    return ERR_ITEM_NOT_FOUND;
  }
  if (len > kRecordTraceAbove) {
    TraceLine(2, "GSBR - Error: record_length=%ld record_type=%ld", static_cast<long>(len),
              static_cast<long>(sig));
    if (len >= kRecordCutAt) {
      AddInLogMessageText("Truncating record of type %ld greater than 64K in size to %ld bytes ",
                          NOERROR, static_cast<long>(sig), static_cast<long>(kRecordTraceAbove));
      if (length) *length = kRecordTraceAbove;
      if (signature) *signature = sig;
      return ERR_RECORD_SHORT;
    }
  }
  if (length) *length = len;
  if (signature) *signature = sig;
  return NOERROR;
}

STATUS AppendLoadedRecord(const BYTE* record, WORD signature, DWORD length,
                          RecordLoadContext* context) {
  RecordList* list = context->list;
  context->recordCount += 1;
  if (RecordSegment* segment = list->currentSegment) {
    if (segment->firstRecord == 0) segment->firstRecord = context->recordCount;
    segment->lastRecord = context->recordCount;
  }

  // The record, a 0 pad byte after it, and for paragraph definitions room for a whole
  // definition.
  DWORD size = length + 1;
  if (signature == SIG_CD_PABDEFINITION) size = std::max(size, kPabBufferSize);
  const bool shared = SharesStoredBytes(record, signature, length, context);
  // A small record lives in its node's block: one allocation instead of two.
  const bool inlined = !shared && size <= kInlineRecordBytes;
  RecordNode* node = inlined ? NewRecordNodeWithRoom(size) : new (std::nothrow) RecordNode();
  if (!node) {
    AddInLogMessageText(context->tail ? "Out of memory at CDR4164" : "Out of memory at CDR4150",
                        NOERROR);
    return ERR_MEMORY;
  }
  node->signature = signature;
  node->length = length;
  if (inlined) {
    std::memcpy(node->bytes, record, length);
  } else if (shared) {
    // Text is most of an item's bytes and nothing writes into a text record: it stays in the
    // stored value, so a load does not hold the item twice.
    node->bytes = const_cast<BYTE*>(record);
    node->share = *context->share;
  } else {
    auto* bytes = static_cast<BYTE*>(std::calloc(1, size));
    if (!bytes) {
      delete node;
      AddInLogMessageText(
          "Out of memory allocating %ld bytes of record %ld of record type %d at %d in %s",
          NOERROR, static_cast<long>(size), static_cast<long>(context->recordCount),
          static_cast<int>(signature), __LINE__, kSourceTag);
      return ERR_MEMORY;
    }
    std::memcpy(bytes, record, length);
    node->bytes = bytes;
    node->flags = kNodeOwnsBytes;
  }
  if (!context->tail) {
    list->first = node;
    node->number = 1;
  } else {
    InsertRecordNodeAfter(context->tail, node);
    node->number = context->tail->number + 1;
  }
  context->tail = node;
  list->tail = node;
  TraceLine(4, "SBR_1 - Step 8 #%ld Ctx_->record_->record_length=%ld record_length=%ld",
            static_cast<long>(node->number), static_cast<long>(length), static_cast<long>(length));

  RecordSegment* segment = list->currentSegment;
  WORD valueNumber = segment ? segment->number : 0;
  switch (signature) {
    case SIG_CD_TEXT:
      if (context->textReferences) return AttachTextSide(node);
      break;
    case SIG_CD_GRAPHIC:
    case SIG_CD_BITMAPHEADER: {
      auto* position =
          static_cast<RecordGraphicPosition*>(std::calloc(1, sizeof(RecordGraphicPosition)));
      if (!position) {
        AddInLogMessageText(signature == SIG_CD_GRAPHIC ? "Out of memory at %d in CDR"
                                                        : "Out of memory at CDR4380",
                            NOERROR, __LINE__);
        return ERR_MEMORY;
      }
      if (signature == SIG_CD_BITMAPHEADER) {
        position->offset = context->recordOffset;
        position->valueNumber = valueNumber;
      } else if (segment && context->recordOffset + length == segment->size) {
        // A graphic that ends its value: its data follows in the next value.
        WORD host = RecordHostLength(SIG_CD_GRAPHIC, static_cast<WORD>(length));
        position->offset = 2 + ((host + 1u) & ~1u);
        position->valueNumber = static_cast<WORD>(valueNumber + 1);
      } else {
        position->offset = SumRecordSizesBefore(nullptr, segment, node);
        position->valueNumber = valueNumber;
      }
      node->side = position;
      break;
    }
    case SIG_CD_TABLECELL:
    case SIG_CD_NESTEDTABLECELL: {
      WORD level = context->tableLevel;
      RecordNode* table = level > 0 ? context->tableBegin[level] : nullptr;
      if (!table) break;
      auto* cell = static_cast<RecordCellContext*>(std::calloc(1, sizeof(RecordCellContext)));
      if (!cell) break;
      cell->preTable = context->preTable[level];
      cell->table = table;
      node->side = cell;
      if (RecordTableSize* size = table->tableSide(); size && length >= 4) {
        size->columns = std::max<WORD>(size->columns, static_cast<WORD>(node->bytes[3] + 1));
        size->rows = static_cast<WORD>(node->bytes[2] + 1);
      }
      break;
    }
    case SIG_CD_PRETABLEBEGIN:
      context->unclaimedPreTable = node;
      break;
    case SIG_CD_TABLEBEGIN:
    case SIG_CD_NESTEDTABLEBEGIN: {
      if (context->tableLevel < kLoaderTableLevels) context->tableLevel += 1;
      WORD level = context->tableLevel;
      context->tableBegin[level] = node;
      context->preTable[level] = context->unclaimedPreTable;
      context->unclaimedPreTable = nullptr;
      node->side = std::calloc(1, sizeof(RecordTableSize));  // left out when it cannot be had
      break;
    }
    case SIG_CD_TABLEEND:
    case SIG_CD_NESTEDTABLEEND:
      if (context->tableLevel > 0) {
        context->tableBegin[context->tableLevel] = nullptr;
        context->preTable[context->tableLevel] = nullptr;
        context->unclaimedPreTable = nullptr;
        context->tableLevel -= 1;
      }
      break;
    default:
      break;
  }
  return NOERROR;
}

STATUS LoadBodyRecords(const RecordItemView& view, int textReferences, RecordList* list) {
  LSXLsiSession* session = view.session;
  if (!list || !list->note || !list->itemName) return ERR_NO_INPUT;
  NOTEHANDLE note = list->note;
  const char* name = list->itemName;
  WORD nameLength = static_cast<WORD>(strnlen(name, 0xFFFE));

  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD valueLength = 0;
  if (NSFItemInfo(note, name, nameLength, &item, &type, &value, &valueLength) != NOERROR) {
    TraceLine(3, "SBR - Out: no item");
    return NOERROR;
  }
  list->itemBlock = item;
  list->valueBlock = value;
  list->dataType = type;
  list->valueLength = valueLength;

  bool mime = type == TYPE_MIME_PART && view.containerType == 3;
  if (type != TYPE_COMPOSITE && !mime) {
    STATUS status = LoadSyntheticText(view, list);
    if (status) MarkIncomplete(list, status);
    return status;
  }

  RecordLoadContext context{};
  context.session = session;
  context.view = &view;
  context.textReferences = textReferences;
  context.list = list;
  context.tail = list->tail;
  context.recordCount = list->tail ? list->tail->number : 0;
  NOTEID noteId = NoteIdOf(view, note);

  BYTE* firstCopy = nullptr;
  for (bool firstValue = true;; firstValue = false) {
    TraceLine(3, "SBR - Step 10: value of %ld bytes", static_cast<long>(valueLength));
    // A composite value is read where it is stored, through a share that its text records
    // keep; without a share (or for MIME parts, which the list keeps value by value) it is
    // copied whole into tracked memory.
    const BYTE* stored = nullptr;
    DWORD storedLength = 0;
    ValueShare share = mime ? nullptr : OSShareValueBlock(value, &stored, &storedLength);
    if (share && storedLength != valueLength) share = nullptr;
    BYTE* copy = nullptr;
    if (!share) {
      const void* locked = OSLockBlock(void, value);
      if (locked && valueLength) copy = static_cast<BYTE*>(TOLVA_ALLOC(session, valueLength, 0));
      if (copy) std::memcpy(copy, locked, valueLength);
      if (locked) OSUnlockBlock(value);
    }
    // The bytes read: the stored ones (only read, never written) or the copy.
    BYTE* bytes = share ? const_cast<BYTE*>(stored) : copy;
    RecordSegment* segment = bytes ? NewSegment(session, list) : nullptr;
    if (!segment) {
      TraceLine(3, "SBR - Out of memory copying a value of %ld bytes",
                static_cast<long>(valueLength));
      if (copy) TOLVA_FREE(session, copy);
      MarkIncomplete(list, ERR_MEMORY);
      return ERR_MEMORY;
    }
    context.share = share ? &share : nullptr;
    context.valueEnd = bytes + valueLength;
    segment->start = copy;
    segment->buffer = copy;
    segment->size = valueLength;
    if (firstValue) {
      segment->firstRecord = list->tail ? list->tail->number + 1 : 1;
      firstCopy = copy;
    }
    list->valueCopy = copy;
    list->readPointer = bytes;
    list->valueLength = valueLength;

    STATUS status = NOERROR;
    if (valueLength >= 2) {
      WORD valueType = ReadWordLE(bytes, 0);
      list->readPointer = bytes + 2;
      list->remaining = valueLength - 2;
      // A later value of another type than the first holds no records of this item.
      if (!firstValue && valueType != type) {
        list->remaining = 0;
        MarkIncomplete(list, ERR_INVALID_DATA);
      }
    } else {
      list->remaining = 0;
    }
    list->recordLength = 0;

    if (!mime) {
      BYTE* p = list->readPointer;
      DWORD remaining = list->remaining;
      DWORD length = 0;
      WORD signature = 0;
      // Logs a bad record and drops the rest of the value.
      auto dropRest = [&](const char* format, DWORD shownLength) {
        AddInLogMessageText(format, ERR_FAILURE, ProgramName(session),
                            static_cast<long>(context.recordCount),
                            static_cast<long>(shownLength), static_cast<long>(noteId));
        MarkIncomplete(list, ERR_INVALID_DATA);
        remaining = 0;
      };
      static constexpr const char kCorrupt[] =
          "%s: Corrupt rich text record #%ld of length %ld in NoteID=%ld";
      static constexpr const char kInvalid[] =
          "%s: Invalid rich text record #%ld of length %ld in NoteID=%ld";
      auto readHeader = [&]() {
        if (remaining < 2) {
          remaining = 0;  // a stray byte after the last record ends the value cleanly
          return NOERROR;
        }
        STATUS s = ReadRecordHeader(p, remaining, &length, &signature);
        if (s == ERR_INVALID_DATA) {
          dropRest(kCorrupt, remaining);  // the header itself runs past the end of the value
          return NOERROR;
        }
        return s;
      };
      status = readHeader();
      while (status == NOERROR && remaining > 0) {
        list->recordLength = length;
        list->recordSignature = signature;
        if (length > remaining) {
          dropRest(kCorrupt, length);
          break;
        }
        if (length < CdHeaderSizeOf(ReadWordLE(p, 0))) {
          dropRest(kInvalid, length);
          break;
        }
        context.recordOffset = static_cast<DWORD>(p - bytes);
        status = AppendLoadedRecord(p, signature, length, &context);
        if (status) break;
        DWORD step = length;
        if ((length & 1) && length + 1 <= remaining) step = length + 1;
        if (step > remaining) step = remaining;
        p += step;
        remaining -= step;
        list->readPointer = p;
        status = readHeader();
      }
      list->remaining = remaining;
      if (status == ERR_ITEM_NOT_FOUND && remaining >= 2) {
        // A header of length or signature 0: the rest of the value cannot be read.
        MarkIncomplete(list, ERR_ITEM_NOT_FOUND);
      }
      // Every record holds a copy of its own or a share of the stored value, so a copy of
      // the value goes once it is read: a load holds the item once, not twice. The segment
      // keeps the value's size and records.
      if (copy) TOLVA_FREE(session, copy);
      segment->start = segment->buffer = nullptr;
      list->valueCopy = list->readPointer = nullptr;
      if (firstValue) firstCopy = nullptr;
    }

    if (firstValue) list->readPointer = firstCopy;
    if (status != NOERROR) {
      if (firstValue || status != ERR_ITEM_NOT_FOUND) {
        MarkIncomplete(list, status);
        TraceLine(3, "SBR - Step 35 (Out): Remaining length=%ld record_length=%ld record_type=%ld",
                  static_cast<long>(list->remaining), static_cast<long>(list->recordLength),
                  static_cast<long>(list->recordSignature));
        return status;
      }
    }

    // The next value of the same name.
    list->previousItemBlock = item;
    status = NSFItemInfoNext(note, item, name, nameLength, &item, nullptr, &value, &valueLength);
    if (status == ERR_ITEM_NOT_FOUND) break;
    if (status != NOERROR) {
      MarkIncomplete(list, status);
      return status;
    }
    list->itemBlock = item;
    list->valueBlock = value;
  }
  TraceLine(3, "SBR - Step 35 (Out): Remaining length=%ld record_length=%ld record_type=%ld",
            static_cast<long>(list->remaining), static_cast<long>(list->recordLength),
            static_cast<long>(list->recordSignature));
  return NOERROR;
}

RecordList* LoadRichTextRecordsForView(const RecordItemView& view, RecordList* list,
                                       int textReferences) {
  if (!view.session) return nullptr;
  RefreshTraceLevel(view.session);
  TraceLine(3, "SIAR - IN");
  if (!view.note || !view.itemName || view.itemName[0] == '0') return nullptr;
  TraceLine(3, "SIAR - Step 1");
  if (!list) {
    list = NewRecordList(view.session);
    if (!list) return nullptr;
  }
  TraceLine(3, "SIAR - Step 2");
  list->note = view.note;
  list->itemName = view.itemName;
  TraceLine(3, "SIAR - Step 3");
  STATUS status = LoadBodyRecords(view, textReferences, list);
  TraceLine(3, "SIAR - Step 4: status %u", static_cast<unsigned>(status));
  TraceLine(3, "SIAR - OUT");
  return list;
}

RecordList* LoadRichTextRecords(TolvaRTItem* item, RecordList* list, NOTEHANDLE note,
                                const char* itemName, int textReferences) {
  RecordItemView view{};
  if (!GetRecordItemView(item, &view)) return nullptr;
  if (note) {
    view.note = note;
    view.itemName = itemName;
    view.noteId = 0;
  }
  return LoadRichTextRecordsForView(view, list, textReferences);
}
