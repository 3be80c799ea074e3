// A document's rows. Without repetition a document is one row. RepeatBy= makes one row per
// occurrence of a chunk of a rich-text field (Chunk), per value of the first Main items (Item),
// per attachment and per rich-text field written to a file of its own (attach, file), or per
// response (Response, or IncludeRelated=Response). Every row is one complete object, element
// or line: it opens with the document's own members (and its repetition information), carries
// the row's values and ends; commas go only between rows written.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "export/formulas.h"
#include "export/richvalue.h"
#include "export/values.h"
#include "platform/attach.h"
#include "platform/files.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/log.h"
#include "session/md5.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"

namespace exporter {

namespace {

constexpr const char* kZeroDigest = "00000000000000000000000000000000";
constexpr int kChunkFailureLine = 7710;
constexpr int kFieldFileFailureLine = 7760;

bool Contains(const std::string& text, const char* word) { return FindNoCase(text.c_str(), word) != nullptr; }

bool Yes(ExportRun* run, const char* name, bool dflt) {
  std::string v;
  if (!OptionValue(run, name, &v, 10)) return dflt;
  return strcasecmp(v.c_str(), "Yes") == 0;
}

std::string JsonEscaped(ExportRun* run, const std::string& lmbcs) { return JsonText(run, lmbcs.c_str(), lmbcs.size()); }
std::string Markup(ExportRun* run, const std::string& lmbcs) {
  std::string text = MarkupText(run, lmbcs.c_str(), lmbcs.size());
  std::string out;
  for (char c : text) out += c == '"' ? std::string("&quot;") : c == '\'' ? std::string("&#39;") : std::string(1, c);
  return out;
}
// A CSV field of the row's own information.
std::string CsvField(ExportRun* run, const std::string& lmbcs) {
  const std::string text = MarkupText(run, lmbcs.c_str(), lmbcs.size());
  if (text.find_first_of("\"\n\r") == std::string::npos && text.find(run->separator) == std::string::npos &&
      run->separator[0] == ',')
    return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// --- the repetition information of a row --------------------------------------------------

// Members (JSON), attributes (XML) or leading columns (CSV) naming what a row stands for.
struct RowInfo {
  std::string json, xml, csv;
};

RowInfo ChunkInfo(ExportRun* run) {
  const Repetition& rep = run->repeat;
  RowInfo info;
  if (!rep.info) return info;
  const std::string target = rep.chunkText + " " + std::to_string(rep.index);
  info.json = std::string("\"") + (run->flavour == Flavour::kVuzode ? "@" : "") + "chunkdef\":{\"rtfield\":\"" +
              JsonEscaped(run, rep.body) + "\", \"target\": \"" + JsonEscaped(run, target) + "\"}";
  info.xml = " chunkrtfield=\"" + Markup(run, rep.body) + "\" chunktarget=\"" + Markup(run, target) + "\"";
  info.csv = CsvField(run, rep.body) + run->separator + CsvField(run, rep.chunkDef) + run->separator;
  return info;
}

RowInfo ItemInfo(ExportRun* run) {
  RowInfo info;
  if (!run->repeat.info) return info;
  info.json = "\"@itempos\":" + std::to_string(run->repeat.index);
  info.xml = " iteration-type=\"item\" itempos=\"" + std::to_string(run->repeat.index) + "\"";
  info.csv = std::to_string(run->repeat.index) + run->separator;
  return info;
}

RowInfo AttachmentInfo(ExportRun* run, const std::string& name, long position, long count, const std::string& digest) {
  RowInfo info;
  if (!run->repeat.info) return info;
  info.json = "\"attname\":\"" + JsonEscaped(run, name) + "\", \"attpos\":" + std::to_string(position) +
              ", \"attcount\":" + std::to_string(count);
  info.xml = " attname=\"" + Markup(run, name) + "\" attpos=\"" + std::to_string(position) + "\" attcount=\"" +
             std::to_string(count) + "\"";
  info.csv = CsvField(run, name) + run->separator + std::to_string(position) + run->separator +
             std::to_string(count) + run->separator;
  if (run->repeat.hash) info.csv += digest + run->separator;
  return info;
}

// One row: its opening, its information, its values, its end.
void WriteRow(ExportRun* run, const RowInfo& info) {
  WriteOpening(run, run->json() ? info.json : run->xml() ? info.xml : std::string());
  if (run->csv()) {
    Put(run, info.csv);
    WriteTailColumns(run);
  }
  WriteRowValues(run);
  EndRow(run);
  // The rows a run reports are those that stand for parts of documents.
  const RepeatKind kind = run->repeat.kind;
  if (kind == RepeatKind::kChunk || kind == RepeatKind::kItem || kind == RepeatKind::kAttachment) ++run->rowsWritten;
}

// --- chunk rows -----------------------------------------------------------------------------------

// A failure while a document was being prepared: the document is marked (its rows are logged
// as processed with errors), the logs and the user are told, and the export goes on. `what`
// names the work in the messages ("while repeating chunks inside %s field"), `logged` in the
// export log's line; both take the field's name.
void Catastrophe(ExportRun* run, const char* what, const char* logged, const char* field, int line) {
  run->collection->exportFaultCode = 42;
  char work[160], brief[160];
  std::snprintf(work, sizeof work, what, field);
  std::snprintf(brief, sizeof brief, logged, field);
  AddInLogMessageText("%s: Catastrophic error %s.  [Line %d] UNID: %s. Operation aborted.", ERR_FAILURE,
                      run->session->programName, work, line, run->unidText);
  ShowUserMessageF(run->session, "Catastrophic error %s.  [Line %d] UNID: %s", work, line + 1, run->unidText);
  AddInLogMessageText("[INF]UNID: %s", NOERROR, run->unidText);
  if (run->collection->exportLogFile && run->collection->exportLogLevel > 0) {
    const std::string when = LogTime();
    if (!when.empty()) LogLine(run, "%s (%s): Catastrophic error %s\n", run->unidText, when.c_str(), brief);
    else LogLine(run, "%s: Catastrophic error %s\n", run->unidText, brief);
  }
  // Messages held back while the field was worked on are shown again.
  gSuppressMessages = 0;
}

// A row left a status (a "$$" item that could not be stored) or the run stops (a file that
// could not be written): the document's rows end there.
bool MoreRows(const ExportRun* run) {
  return run->repeat.index <= run->repeat.count && !run->stop && run->status == NOERROR;
}

void ChunkRows(ExportRun* run) {
  Repetition& rep = run->repeat;
  if (run->debugLevel >= 4) ShowUserMessage("Step A1");
  try {
    rep.source = std::make_unique<TolvaRTItem>(run->session);
    if (rep.source->ConnectBackend(run->note, rep.body.c_str(), 0) != NOERROR || !rep.source->IsConnected) return;
    std::unique_ptr<TolvaRTChunk> whole(rep.source->DefineChunk("Everything"));
    if (!whole) return;
    whole->ConvertBitmaps("");
    const std::string kind = rep.star == std::string::npos ? rep.chunkText : rep.chunkText.substr(0, rep.star);
    rep.count = whole->GetCount(kind.c_str());
  } catch (...) {
    rep.source.reset();
    rep.count = 0;
    Catastrophe(run, "while repeating chunks inside %s field", "while repeating chunks inside %s field",
                rep.body.c_str(), kChunkFailureLine);
    return;
  }
  for (rep.index = 1; MoreRows(run); ++rep.index) {
    const std::string n = std::to_string(rep.index);
    rep.chunkDef = rep.star == std::string::npos ? rep.chunkText + " " + n
                                                 : rep.chunkText.substr(0, rep.star) + n + rep.chunkText.substr(rep.star + 1);
    if (!rep.selection.empty()) {
      std::unique_ptr<TolvaRTChunk> chunk(rep.source->DefineChunk(rep.chunkDef.c_str()));
      if (chunk && chunk->Exists() &&
          !EvaluateNumericFormula(run->session, chunk.get(), run->note, rep.selection.c_str(), run->format,
                                  run->plainText, 0))
        continue;  // the selection leaves this chunk out: no row
    }
    WriteRow(run, ChunkInfo(run));
  }
}

// --- item rows ----------------------------------------------------------------------------------------

void ItemRows(ExportRun* run) {
  Repetition& rep = run->repeat;
  rep.lists.assign(rep.items, {});
  rep.largest = 0;
  // The first walk gathers the values of the repeated rows and writes nothing.
  rep.collecting = true;
  run->discard = true;
  run->plainLists = true;
  const bool pending = run->separatorPending;
  WriteRowValues(run);
  run->separatorPending = pending;
  run->plainLists = false;
  run->discard = false;
  rep.collecting = false;
  rep.count = rep.largest;
  for (rep.index = 1; MoreRows(run); ++rep.index) WriteRow(run, ItemInfo(run));
}

// --- attachment rows ----------------------------------------------------------------------------------

// The name stored in a $FILE item.
std::string FileName(NOTEHANDLE note, BLOCKID value, DWORD length) {
  const BYTE* p = static_cast<const BYTE*>(OSLockBlockAddress(value));
  std::string name;
  if (p && length >= 2 + sizeof(FILEOBJECT)) {
    FILEOBJECT object;
    std::memcpy(&object, p + 2, sizeof object);
    const size_t room = length - 2 - sizeof object;
    name.assign(reinterpret_cast<const char*>(p + 2 + sizeof object), std::min<size_t>(object.FileNameLength, room));
  }
  if (p) OSUnlockBlock(value);
  (void)note;
  return name;
}

std::string Commas(std::string text) {
  std::replace(text.begin(), text.end(), ',', '-');
  return text;
}

// Extracts the attachment to `target` (the extraction writes through a temporary name beside
// it, so a failure leaves a file already there as it was).
STATUS Extract(NOTEHANDLE note, BLOCKID item, const std::string& target) {
  return NSFNoteExtractFile(note, item, target.c_str(), nullptr);
}

// The rich-text fields of the document written as XHTML files beside the export. With
// SkipAttachmentOnlyFields=Yes a field that holds nothing but attachments is left out; the
// test runs on a second copy of the note, which is never saved.
void WriteOneFieldFile(ExportRun* run, const ExportField& row, WORD k, bool skipAttachmentOnly);

void WriteFieldFiles(ExportRun* run) {
  Repetition& rep = run->repeat;
  rep.fileRows.clear();
  const ExportFieldTable* t = run->table;
  const bool skipAttachmentOnly = Yes(run, "SkipAttachmentOnlyFields=", false);
  for (WORD k = 0; k < t->counts[kMainRows]; ++k) {
    const ExportField& row = t->rows[kMainRows][k];
    // The row's kind decides (rich text or a MIME part, as the field table settled it), so a
    // mail's MIME body gets its file like a rich-text one.
    if (!(row.flags & kRichText) || !row.name || row.name[0] == '$' || row.formula ||
        (row.flags & (kLiteral | kPseudo)))
      continue;
    try {
      WriteOneFieldFile(run, row, k, skipAttachmentOnly);
    } catch (...) {
      Catastrophe(run, "while exporting %s field to HTML", "exporting %s field to HTML", row.name,
                  kFieldFileFailureLine);
    }
  }
}

// One rich-text field of the document as a file of its own, unless it holds only attachments
// and those fields are skipped.
void WriteOneFieldFile(ExportRun* run, const ExportField& row, WORD k, bool skipAttachmentOnly) {
  Repetition& rep = run->repeat;
  {
    TolvaRTItem item(run->session);
    if (item.ConnectBackend(run->note, row.name, 0) != NOERROR || !item.IsConnected) return;
    if (skipAttachmentOnly) {
      NOTEID id = 0;
      NOTEHANDLE copy = 0;
      if (NSFNoteGetInfo(run->note, _NOTE_ID, &id) == NOERROR &&
          NSFNoteOpenExt(run->entryDatabase, id, OPEN_RAW_MIME, &copy) == NOERROR) {
        bool empty = false;
        {
          TolvaRTItem second(run->session);
          if (second.ConnectBackend(copy, row.name, 0) == NOERROR && second.IsConnected) {
            for (int guard = 0; guard < 10000; ++guard) {
              std::unique_ptr<TolvaRTChunk> file(second.DefineChunk("File 1"));
              if (!file || !file->Exists()) break;
              file->Remove();
            }
            std::unique_ptr<TolvaRTChunk> whole(second.DefineChunk("Everything"));
            empty = whole && whole->GetPropertyNumber("ContainsSomething") == 0;
          }
        }
        NSFNoteClose(copy);
        if (empty) return;
      }
    }
    std::string path;
    if (WriteFieldFile(run, &item, row, run->outputFolder, &path)) rep.fileRows.push_back(k);
  }
}

void AttachmentRows(ExportRun* run) {
  Repetition& rep = run->repeat;
  std::vector<BLOCKID> items;
  rep.fileNames.clear();
  BLOCKID item{}, value{};
  DWORD length = 0;
  for (STATUS st = NSFItemInfo(run->note, "$FILE", 5, &item, nullptr, &value, &length); st == NOERROR;
       st = NSFItemInfoNext(run->note, item, "$FILE", 5, &item, nullptr, &value, &length)) {
    items.push_back(item);
    rep.fileNames.push_back(FileName(run->note, value, length));
  }
  WriteFieldFiles(run);
  if (run->fileFault || run->documentFault) return;  // the run fails: no row for this document
  const long attachments = static_cast<long>(items.size());
  const long files = static_cast<long>(rep.fileRows.size());
  rep.count = attachments + files;
  if (rep.count == 0) {
    if (!rep.noAttachments) return;
    rep.index = 1;
    RowInfo info = AttachmentInfo(run, "-NoAttachments-", 0, 0, kZeroDigest);
    WriteRow(run, info);
    return;
  }
  const std::string folder = run->outputFolder;
  for (rep.index = 1; MoreRows(run); ++rep.index) {
    std::string name, digest = kZeroDigest;
    if (rep.index <= attachments) {
      const std::string stored = rep.fileNames[static_cast<size_t>(rep.index - 1)];
      name = Commas(stored);
      if (!run->skipExtracts) {
        // Names that come from the document stay inside the export's folder.
        const std::string safe = SafeBaseName(Commas(stored));
        const std::string id = SafeBaseName(run->documentId);
        std::string target;
        bool ready = true;
        ClearFileFault();
        if (run->unidAsFolder) {
          const std::string sub = JoinPath(folder, id);
          ready = CreateDirectoryPath(sub.c_str()) != 0;
          target = JoinPath(sub, safe);
          name = JoinPath(id, safe);
        } else {
          target = JoinPath(folder, id + "_" + safe);
          name = id + "_" + safe;
        }
        // A row names the file it stands for: an attachment that cannot be extracted fails the
        // export (its path and reason told) rather than leave a row for a file that is not there.
        if (!ready || Extract(run->note, items[static_cast<size_t>(rep.index - 1)], target) != NOERROR) {
          FileFailed(run, "Failed to extract attachment '" + stored + "' to '" + target + "'");
          return;
        }
      }
      if (rep.hash && run->csv()) {
        char text[40] = "";
        if (GetAttachmentMD5(run->note, text, sizeof text, stored.c_str(), 0) == NOERROR && text[0]) digest = text;
      }
    } else {
      const ExportField& row = run->table->rows[kMainRows][rep.fileRows[static_cast<size_t>(rep.index - attachments - 1)]];
      name = SafeBaseName(run->documentId + "_" + row.name + ".htm");
    }
    WriteRow(run, AttachmentInfo(run, name, rep.index, rep.count, digest));
  }
}

// --- response rows ------------------------------------------------------------------------------------

void ResponseRows(ExportRun* run) {
  Repetition& rep = run->repeat;
  rep.count = static_cast<long>(rep.responses.size());
  if (rep.count == 0) {
    rep.index = 1;
    WriteRow(run, {});
    return;
  }
  for (rep.index = 1; MoreRows(run); ++rep.index) {
    if (run->relatedNote) {
      NSFNoteClose(run->relatedNote);
      run->relatedNote = 0;
    }
    if (NSFNoteOpenExt(run->entryDatabase, rep.responses[static_cast<size_t>(rep.index - 1)], OPEN_RAW_MIME,
                       &run->relatedNote) != NOERROR) {
      run->relatedNote = 0;
      continue;
    }
    WriteRow(run, {});
  }
}

}  // namespace

void ReadRepetitionOptions(ExportRun* run) {
  Repetition& rep = run->repeat;
  std::string by;
  const bool given = OptionValue(run, "RepeatBy=", &by);
  std::string chunk;
  if (given && Contains(by, "Chunk") && OptionValue(run, "RepeatChunk=", &chunk, 127) && !chunk.empty()) {
    rep.kind = RepeatKind::kChunk;
    rep.chunkText = chunk;
    rep.star = chunk.rfind('*');
    std::string body;
    if (OptionValue(run, "RepeatBody=", &body, 63) && !body.empty()) rep.body = body;
    rep.selection = OptionText(run, "RepeatChunkSelection=", 255);
  } else if (given && Contains(by, "Item")) {
    rep.kind = RepeatKind::kItem;
    const long n = std::strtol(OptionText(run, "RepeatItems=").c_str(), nullptr, 10);
    rep.items = static_cast<WORD>(n < 1 ? 1 : n > 20 ? 20 : n);
    rep.atLeastOnce = Yes(run, "RepeatAtLeastOnce=", false);
  } else if (given && (Contains(by, "attach") || Contains(by, "file"))) {
    rep.kind = RepeatKind::kAttachment;
    rep.noAttachments = Yes(run, "IncludeNoAttachments=", false);
  } else if (run->includeResponses) {
    rep.kind = RepeatKind::kResponse;
  }
  if (given) {
    const bool chunkOrFiles = rep.kind == RepeatKind::kChunk || rep.kind == RepeatKind::kAttachment ||
                              (Contains(by, "Chunk") && rep.kind == RepeatKind::kNone);
    rep.info = Yes(run, "IncludeRepeatInfo=", chunkOrFiles);
    rep.hash = Yes(run, "IncludeHash=", false);
  }
}

void WriteDocumentRows(ExportRun* run) {
  Repetition& rep = run->repeat;
  rep.count = rep.index = 0;
  rep.chunkDef.clear();
  switch (rep.kind) {
    case RepeatKind::kNone:
      rep.index = rep.count = 1;
      WriteRow(run, {});
      break;
    case RepeatKind::kChunk: ChunkRows(run); break;
    case RepeatKind::kItem: ItemRows(run); break;
    case RepeatKind::kAttachment: AttachmentRows(run); break;
    case RepeatKind::kResponse: ResponseRows(run); break;
  }
  EndAnswerUnits(run);
  rep.source.reset();
  rep.chunkDef.clear();
  rep.lists.clear();
}

void RepeatedItemValue(ExportRun* run, WORD, WORD index, RowValue* value) {
  Repetition& rep = run->repeat;
  auto& list = rep.lists[index];
  if (rep.collecting) {
    list.clear();
    const std::string text(value->text, value->length);
    size_t from = 0;
    while (from <= text.size()) {
      const size_t semi = text.find(';', from);
      const std::string piece = text.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
      if (!piece.empty()) list.push_back(piece);
      if (semi == std::string::npos) break;
      from = semi + 1;
    }
    if (list.empty() && rep.atLeastOnce) list.emplace_back();
    rep.largest = std::max(rep.largest, static_cast<long>(list.size()));
    return;
  }
  const size_t at = static_cast<size_t>(rep.index - 1);
  const std::string entry = at < list.size() ? list[at] : std::string();
  const size_t n = std::min<size_t>(entry.size(), kValueRoom);
  std::memcpy(value->text, entry.data(), n);
  value->text[n] = 0;
  value->length = n;
  value->type = TYPE_TEXT;
  value->entries = 0;
  value->htmlEscaped = true;
}

}  // namespace exporter
