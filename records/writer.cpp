#include "records/writer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/attach.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "records/context.h"
#include "records/le.h"
#include "session/memory.h"
#include "session/messages.h"

MimeBodyPrinter gMimeBodyPrinter = nullptr;

namespace {

// Stored MIME part header (after the value's type word).
constexpr DWORD kMimeHeaderSize = 20;
constexpr size_t kMimeFlags = 2;           // DWORD
constexpr size_t kMimeByteCount = 8;       // WORD: boundary + headers + body
constexpr size_t kMimeBoundaryLength = 10; // WORD
constexpr size_t kMimeHeadersLength = 12;  // WORD
constexpr DWORD kMimeBodyInObject = 0x4 | 0x8;
// Work block of a rebuilt HTML part.
constexpr DWORD kMimeRebuildBlock = 63358;

// One value kept aside while an item is replaced, to be put back if the replacement fails.
struct SavedValue {
  WORD flags;
  WORD type;
  std::vector<BYTE> bytes;  // without the type word
};

STATUS SaveValues(NOTEHANDLE note, const char* name, std::vector<SavedValue>* saved) {
  WORD nameLength = static_cast<WORD>(std::strlen(name));
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS status = NSFItemInfo(note, name, nameLength, &item, &type, &value, &length);
  while (status == NOERROR) {
    WORD flags = 0;
    char nameBuffer[256];
    WORD actualLength = 0;
    NSFItemQuery(note, item, nameBuffer, sizeof nameBuffer, &actualLength, &flags, nullptr,
                 nullptr, nullptr);
    const BYTE* p = OSLockBlock(const BYTE, value);
    if (!p) return ERR_HANDLE;
    SavedValue v{flags, type, {}};
    if (length > 2) v.bytes.assign(p + 2, p + length);
    OSUnlockBlock(value);
    saved->push_back(std::move(v));
    status = NSFItemInfoNext(note, item, name, nameLength, &item, &type, &value, &length);
  }
  return status == ERR_ITEM_NOT_FOUND ? NOERROR : status;
}

void RestoreValues(NOTEHANDLE note, const char* name, const std::vector<SavedValue>& saved) {
  WORD nameLength = static_cast<WORD>(std::strlen(name));
  NSFItemDelete(note, name, nameLength);
  for (const SavedValue& v : saved) {
    STATUS s = NSFItemAppend(note, v.flags, name, nameLength, v.type, v.bytes.data(),
                             static_cast<DWORD>(v.bytes.size()));
    if (s)
      AddInLogMessageText("Could not restore a value of item %s after a failed write", s, name);
  }
}

// Removes the item's values, appends `count` new ones through `append`, and puts the old
// values back when an append fails. The note is in memory until its update, so the caller's
// one update makes the whole change permanent at once.
template <typename AppendFn>
STATUS ReplaceValues(NOTEHANDLE note, const char* name, DWORD count, AppendFn append) {
  std::vector<SavedValue> saved;
  STATUS status = SaveValues(note, name, &saved);
  if (status) return status;
  WORD nameLength = static_cast<WORD>(std::strlen(name));
  status = NSFItemDelete(note, name, nameLength);
  if (status && status != ERR_ITEM_NOT_FOUND) return status;
  for (DWORD i = 0; i < count; ++i) {
    status = append(i);
    if (status) {
      AddInLogMessageText("Writing value %lu of item %s failed; the item keeps its old values",
                          status, static_cast<unsigned long>(i + 1), name);
      RestoreValues(note, name, saved);
      return status;
    }
  }
  return NOERROR;
}

bool ContainsNoCase(const BYTE* text, DWORD length, const char* needle) {
  size_t n = std::strlen(needle);
  for (DWORD i = 0; i + n <= length; ++i) {
    size_t k = 0;
    while (k < n && std::tolower(text[i + k]) == needle[k]) ++k;
    if (k == n) return true;
  }
  return false;
}

// One MIME part as it will be written (from after the type word). `rebuilt` owns the bytes
// of a part printed anew.
struct MimeValue {
  const BYTE* data;
  DWORD size;
  std::vector<BYTE> rebuilt;
};

// Rebuilds an HTML part from the list's parse tree through the installed printer. *rebuilt
// stays false (the part is then written unchanged) when there is nothing to print from.
STATUS RebuildHtmlPart(LSXLsiSession* session, RecordList* list, NOTEHANDLE note,
                       const BYTE* part, DWORD partSize, MimeValue* out, bool* rebuilt) {
  *rebuilt = false;
  if (!gMimeBodyPrinter || !list->mimeBodyNodes) return NOERROR;
  WORD boundary = ReadWordLE(part, kMimeBoundaryLength);
  WORD headers = ReadWordLE(part, kMimeHeadersLength);
  DWORD prefix = kMimeHeaderSize + boundary + headers;
  if (prefix > partSize || prefix + 2 >= kMimeRebuildBlock) return NOERROR;

  std::vector<BYTE> block(kMimeRebuildBlock);
  // Type word, header, boundary and headers first; the body is printed behind them.
  std::memcpy(block.data() + 2, part, prefix);
  MimeBodyPrint result{};
  DWORD capacity = kMimeRebuildBlock - 2 - prefix;
  STATUS status = gMimeBodyPrinter(session, list, block.data() + 2 + prefix, capacity, &result);
  if (status) return status;
  if (result.written > capacity) return ERR_NOT_FIT;
  BYTE* header = block.data() + 2;
  DWORD flags = ReadDwordLE(header, kMimeFlags);
  if (result.spilled) {
    if (result.spillName[0])
      status = NSFNoteAttachFile(note, "$FILE", 0, result.spillPath, result.spillName,
                                 HOST_STREAM | COMPRESS_NONE);
    // The spill file is ours once printed: it goes whether or not it could be attached.
    if (result.spillPath[0]) std::remove(result.spillPath);
    if (status) return status;
    flags |= kMimeBodyInObject;
  } else {
    flags &= ~kMimeBodyInObject;
  }
  WriteDwordLE(header, kMimeFlags, flags);
  WriteWordLE(header, kMimeByteCount, static_cast<WORD>(result.written + boundary + headers));
  DWORD size = prefix + result.written;
  if (size & 1) header[size++] = 0;
  out->rebuilt.assign(header, header + size);
  out->data = out->rebuilt.data();
  out->size = size;
  *rebuilt = true;
  return NOERROR;
}

STATUS WriteMimeParts(RecordList* list, const RecordItemView* view) {
  LSXLsiSession* session = view ? view->session : nullptr;
  std::vector<MimeValue> parts;
  for (RecordSegment* s = list->firstSegment; s; s = s->next) {
    if (!s->start || s->size < 2) continue;
    MimeValue v{s->start + 2, s->size - 2, {}};
    if (v.size >= kMimeHeaderSize) {
      WORD boundary = ReadWordLE(v.data, kMimeBoundaryLength);
      WORD headers = ReadWordLE(v.data, kMimeHeadersLength);
      if (kMimeHeaderSize + boundary + headers <= v.size &&
          (ContainsNoCase(v.data + kMimeHeaderSize + boundary, headers, "text/html") ||
           ContainsNoCase(v.data + kMimeHeaderSize + boundary, headers, "text/xhtml"))) {
        bool rebuilt = false;
        STATUS status = RebuildHtmlPart(session, list, list->note, v.data, v.size, &v, &rebuilt);
        if (status) return status;
      }
    }
    parts.push_back(std::move(v));
  }
  WORD nameLength = static_cast<WORD>(std::strlen(list->itemName));
  STATUS status = ReplaceValues(list->note, list->itemName, static_cast<DWORD>(parts.size()),
                                [&](DWORD i) {
                                  return NSFItemAppend(list->note, 0, list->itemName, nameLength,
                                                       TYPE_MIME_PART, parts[i].data,
                                                       parts[i].size);
                                });
  if (status && session) {
    OSLoadString(0, status, session->messageArea,
                 static_cast<WORD>(std::min<size_t>(sizeof session->messageArea, 1024)));
    ShowUserMessage(session->messageArea);
  }
  return status;
}

}  // namespace

STATUS BeginOutputSegment(WriterContext* writer) {
  if (!writer) return ERR_FAILURE;
  writer->capacity = kOutputSegmentSize;
  RecordItemView view{};
  if (!GetRecordItemView(writer->item, &view) || !view.outputList) return ERR_FAILURE;
  LSXLsiSession* session = view.session ? view.session : writer->session;
  RecordList* list = *view.outputList;
  if (!list) {
    list = NewRecordList(session);
    if (!list) return ERR_MEMORY;
    list->note = view.note;
    list->itemName = view.itemName;
    list->underConstruction = 1;
    list->dataType = TYPE_COMPOSITE;
    *view.outputList = list;
  }
  auto* buffer = static_cast<BYTE*>(TOLVA_ALLOC(session, writer->capacity, 0));
  if (!buffer) return ERR_MEMORY;
  list->valueCopy = buffer;
  list->readPointer = buffer;
  list->valueLength = writer->capacity;
  writer->segmentStart = buffer;
  writer->writePosition = buffer;
  writer->textMergeNode = nullptr;

  auto* segment = static_cast<RecordSegment*>(TOLVA_ALLOC(session, sizeof(RecordSegment), 1));
  if (!segment) return ERR_MEMORY;  // the buffer stays with the list as its value copy
  if (RecordSegment* current = list->currentSegment) {
    current->next = segment;
    segment->number = static_cast<WORD>(current->number + 1);
    segment->firstRecord = current->lastRecord + 1;
    segment->lastRecord = segment->firstRecord;
  } else {
    list->firstSegment = segment;
    segment->firstRecord = 1;
    segment->lastRecord = 1;
  }
  list->currentSegment = segment;
  segment->next = nullptr;
  segment->size = writer->capacity;
  segment->start = buffer;
  segment->buffer = buffer;
  return NOERROR;
}

STATUS EndOutputSegment(WriterContext* writer) {
  RecordItemView view{};
  if (!writer || !GetRecordItemView(writer->item, &view) || !view.outputList) return NOERROR;
  RecordList* list = *view.outputList;
  if (!list || !list->currentSegment) return NOERROR;
  RecordSegment* segment = list->currentSegment;
  if (writer->segmentStart && writer->writePosition >= writer->segmentStart)
    segment->size = static_cast<DWORD>(writer->writePosition - writer->segmentStart);
  if (list->tail) segment->lastRecord = list->tail->number;
  return NOERROR;
}

STATUS FreeOutputBuffers(WriterContext* writer, WORD firstIndex) {
  if (!writer) return NOERROR;
  for (WORD i = firstIndex; i < writer->handleCount && i < kWriterHandles; ++i) {
    if (writer->handles[i].handle) OSMemFree(writer->handles[i].handle);
    writer->handles[i].handle = 0;
  }
  writer->handleCount = 0;
  if (writer->outputBlock) {
    OSUnlockObject(writer->outputBlock);
    OSMemFree(writer->outputBlock);
    writer->outputBlock = 0;
  }
  return NOERROR;
}

namespace {

// One composite value of a list: the records [first, end) and its size, type word and pad
// bytes included.
struct ValueSpan {
  const RecordNode* first;
  const RecordNode* end;
  DWORD size;
};

// Splits the list's records into composite values and hands each span to `fn`, in order;
// stops at the first failure `fn` answers. A value holding records stays within
// kValueCloseAt, and a lone record is at most kMaxStoredRecord bytes. Nothing is gathered
// here: a value's bytes are put together only where they are needed (GatherValue).
template <typename SpanFn>
STATUS ForEachCompositeValue(const RecordList* list, SpanFn fn) {
  for (const RecordNode* n = list->first; n; n = n->next)
    if (n->length > kMaxStoredRecord) return ERR_NOT_FIT;
  if (!list->first) return NOERROR;
  ValueSpan span{list->first, nullptr, 2};
  for (const RecordNode* n = list->first; n; n = n->next) {
    DWORD padded = (n->length + 1) & ~1u;
    if (span.size > 2 && span.size + padded > kValueCloseAt) {
      span.end = n;
      if (STATUS status = fn(span)) return status;
      span = ValueSpan{n, nullptr, 2};
    }
    span.size += padded;
  }
  span.end = nullptr;
  return fn(span);
}

// Writes the span's value (type word first, each odd record followed by a 0) to `out`,
// which holds span.size bytes.
void GatherValue(const ValueSpan& span, BYTE* out) {
  WriteWordLE(out, 0, TYPE_COMPOSITE);
  DWORD at = 2;
  for (const RecordNode* n = span.first; n != span.end; n = n->next) {
    std::memcpy(out + at, n->bytes, n->length);
    if (n->length & 1) out[at + n->length] = 0;
    at += (n->length + 1) & ~1u;
  }
}

// The item ids of the values of item `name`, in item order.
STATUS ItemValueIds(NOTEHANDLE note, const char* name, std::vector<BLOCKID>* ids) {
  ids->clear();
  const WORD nameLength = static_cast<WORD>(std::strlen(name));
  BLOCKID item{};
  STATUS status = NSFItemInfo(note, name, nameLength, &item, nullptr, nullptr, nullptr);
  while (status == NOERROR) {
    ids->push_back(item);
    status = NSFItemInfoNext(note, item, name, nameLength, &item, nullptr, nullptr, nullptr);
  }
  return status == ERR_ITEM_NOT_FOUND ? NOERROR : status;
}

bool SameBlock(const BLOCKID& a, const BLOCKID& b) { return a.pool == b.pool && a.block == b.block; }

// One stored value of the item as a write finds it.
struct OldValue {
  BLOCKID item;
  BLOCKID value;
  DWORD length;  // type word included
  WORD flags;
  WORD type;
};

// The values of item `name`, in item order, and whether they are the last items of the note
// (no item of another name after the first of them).
STATUS OldValues(NOTEHANDLE note, const char* name, std::vector<OldValue>* values, bool* atEnd) {
  values->clear();
  *atEnd = false;
  std::vector<BLOCKID> ids;
  if (STATUS status = ItemValueIds(note, name, &ids)) return status;
  for (const BLOCKID& id : ids) {
    OldValue v{id, {}, 0, 0, 0};
    char nameBuffer[256];
    WORD nameLength = 0;
    STATUS status = NSFItemQuery(note, id, nameBuffer, sizeof nameBuffer, &nameLength, &v.flags,
                                 &v.type, &v.value, &v.length);
    if (status && status != ERR_NOT_FIT) return status;
    values->push_back(v);
  }
  if (ids.empty()) return NOERROR;
  DWORD after = 0;  // items of any name from the first value on
  BLOCKID item = ids.front();
  for (STATUS status = NOERROR; status == NOERROR; ++after)
    status = NSFItemInfoNext(note, item, nullptr, 0, &item, nullptr, nullptr, nullptr);
  *atEnd = after == ids.size();
  return NOERROR;
}

// Whether stored value `old` holds exactly the span's value, as a value appended with no
// flags would: compared record by record, without gathering the span.
bool SameValue(const OldValue& old, const ValueSpan& span) {
  if (old.flags != 0 || old.type != TYPE_COMPOSITE || old.length != span.size) return false;
  const BYTE* stored = OSLockBlock(const BYTE, old.value);
  if (!stored) return false;
  bool same = ReadWordLE(stored, 0) == TYPE_COMPOSITE;
  DWORD at = 2;
  for (const RecordNode* n = span.first; same && n != span.end; n = n->next) {
    same = std::memcmp(stored + at, n->bytes, n->length) == 0 &&
           (!(n->length & 1) || stored[at + n->length] == 0);
    at += (n->length + 1) & ~1u;
  }
  OSUnlockBlock(old.value);
  return same;
}

STATUS GatherInto(BYTE* value, DWORD size, void* context) {
  const auto* span = static_cast<const ValueSpan*>(context);
  if (size != span->size) return ERR_BAD_ARG;
  GatherValue(*span, value);
  return NOERROR;
}

}  // namespace

STATUS PackCompositeValues(const RecordList* list, PackedValues* out) {
  *out = PackedValues{};
  if (!list) return NOERROR;
  std::vector<BYTE*> values;
  std::vector<DWORD> sizes;
  auto fail = [&](STATUS status) {
    for (BYTE* v : values) std::free(v);
    return status;
  };
  STATUS status = ForEachCompositeValue(list, [&](const ValueSpan& span) -> STATUS {
    auto* copy = static_cast<BYTE*>(std::malloc(span.size));
    if (!copy) return ERR_MEMORY;
    GatherValue(span, copy);
    values.push_back(copy);
    sizes.push_back(span.size);
    return NOERROR;
  });
  if (status) return fail(status);
  out->count = static_cast<DWORD>(values.size());
  if (out->count) {
    out->values = static_cast<BYTE**>(std::malloc(sizeof(BYTE*) * out->count));
    out->sizes = static_cast<DWORD*>(std::malloc(sizeof(DWORD) * out->count));
    if (!out->values || !out->sizes) {
      std::free(out->values);
      std::free(out->sizes);
      *out = PackedValues{};
      return fail(ERR_MEMORY);
    }
    for (DWORD i = 0; i < out->count; ++i) {
      out->values[i] = values[i];
      out->sizes[i] = sizes[i];
    }
  }
  return NOERROR;
}

void FreePackedValues(PackedValues* values) {
  if (!values) return;
  for (DWORD i = 0; i < values->count; ++i) std::free(values->values[i]);
  std::free(values->values);
  std::free(values->sizes);
  *values = PackedValues{};
}

STATUS WriteRecordsToNote(RecordList* list, const RecordItemView* view) {
  if (!list) return NOERROR;
  if (list->incomplete) return ERR_RECORD_SHORT;
  // Ids rewritten for a rendering are not the item's: the stored values stay as they are.
  if (list->rewrittenForRendering) return NOERROR;
  if (!list->note || !list->itemName) return ERR_NO_INPUT;
  if (view && view->containerType == 3) return WriteMimeParts(list, view);

  // Each new value goes into the note as soon as it is gathered, after the old values, which
  // leave only once every new one is in: a failed write takes the new ones out again and
  // leaves the item as it was. So a write holds the item's records, its old values and its
  // new ones, and no other copy of the item.
  //
  // When the item's values are the note's last items, the leading new values that equal the
  // stored ones byte for byte (no flags, as an appended value has none) stay where they are:
  // the note comes out the same as if they had been appended again, and an edit near the end
  // of a long item (an append) replaces one or two values instead of all of them.
  const char* name = list->itemName;
  const WORD nameLength = static_cast<WORD>(std::strlen(name));
  std::vector<OldValue> old;
  bool atEnd = false;
  STATUS status = OldValues(list->note, name, &old, &atEnd);
  if (status) return status;
  size_t kept = 0;  // leading old values left in place
  bool keeping = atEnd;
  DWORD written = 0;
  status = ForEachCompositeValue(list, [&](const ValueSpan& span) -> STATUS {
    if (keeping && kept < old.size() && SameValue(old[kept], span)) {
      ++kept;
      ++written;
      return NOERROR;
    }
    keeping = false;
    // Gathered straight into the note's own storage: the value is never held twice.
    STATUS s = NSFItemAppendFilled(list->note, 0, name, nameLength, span.size, GatherInto,
                                   const_cast<ValueSpan*>(&span));
    if (!s) ++written;
    return s;
  });
  if (status) {
    AddInLogMessageText("Writing value %lu of item %s failed; the item keeps its old values",
                        status, static_cast<unsigned long>(written + 1), name);
    std::vector<BLOCKID> all;
    ItemValueIds(list->note, name, &all);
    for (const BLOCKID& id : all)
      if (std::none_of(old.begin(), old.end(),
                       [&](const OldValue& o) { return SameBlock(o.item, id); }))
        NSFItemDeleteByBLOCKID(list->note, id);
    return status;
  }
  for (size_t i = kept; i < old.size(); ++i) NSFItemDeleteByBLOCKID(list->note, old[i].item);
  return NOERROR;
}

STATUS WriteRecordsToItem(RecordList* list, TolvaRTItem* item) {
  RecordItemView view{};
  bool haveView = GetRecordItemView(item, &view);
  return WriteRecordsToNote(list, haveView ? &view : nullptr);
}
