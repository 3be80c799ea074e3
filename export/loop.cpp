// The document loop: which entries are exported, the opening of each document (the JSON
// object and its own members, the XML element with its attributes and the RSS guid, the HTML
// view row), its rows, its end, the limits of the output block, file rotation, progress
// messages and the stops (the user's break, the block limit, a secondary code).
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "collections/entries.h"
#include "export/export.h"
#include "export/formulas.h"
#include "export/run.h"
#include "export/texts.h"
#include "platform/database.h"
#include "platform/files.h"
#include "platform/idtable.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "session/design.h"
#include "session/formulatext.h"
#include "session/memory.h"
#include "session/messages.h"
#include "session/propstring.h"

namespace exporter {

namespace {

constexpr const char* kZeroUnid = "00000000000000000000000000000000";
constexpr int kOpenFailureLine = 9778;

std::string ItemText(NOTEHANDLE note, const char* name, WORD limit) {
  std::string buffer(static_cast<size_t>(limit) + 1, '\0');
  const WORD n = NSFItemGetText(note, name, buffer.data(), static_cast<WORD>(limit + 1));
  buffer.resize(n);
  return buffer;
}
std::string ItemAsText(NOTEHANDLE note, const char* name, WORD limit, char separator) {
  std::string buffer(static_cast<size_t>(limit) + 1, '\0');
  const WORD n = NSFItemConvertToText(note, name, buffer.data(), static_cast<WORD>(limit + 1), separator);
  buffer.resize(n);
  return buffer;
}

// Hundredths of a second from `from` to `to`, as an unsigned 32-bit count.
float Seconds(const TIMEDATE& from, const TIMEDATE& to) {
  const long long h = (static_cast<long long>(TimeExtractJulianDate(&to)) -
                       static_cast<long long>(TimeExtractJulianDate(&from))) * TICKS_IN_DAY +
                      static_cast<long long>(TimeExtractTicks(&to)) -
                      static_cast<long long>(TimeExtractTicks(&from));
  return static_cast<float>(static_cast<DWORD>(h)) / 100.0f;
}

const char* ParentKey(const ExportRun* run) {
  switch (run->flavour) {
    case Flavour::kVuzode: return "@parentunid";
    case Flavour::kSalesforce: return "NotesParentUNID__c";
    case Flavour::kMongo:
    case Flavour::kCloud: return "_id_parent";
    default: return "PARENTUNID";
  }
}
const char* UnidKey(const ExportRun* run) {
  switch (run->flavour) {
    case Flavour::kVuzode: return "@unid";
    case Flavour::kSalesforce: return "NotesUNID__c";
    case Flavour::kMongo:
    case Flavour::kCloud: return "_id";
    default: return "UNID";
  }
}

// --- openings --------------------------------------------------------------------------------

struct Metadata {
  NOTEID id = 0;
  std::string created, modified, form, parent;
  bool haveParent = false;
};

Metadata ReadMetadata(ExportRun* run) {
  Metadata m;
  NSFNoteGetInfo(run->note, _NOTE_ID, &m.id);
  ORIGINATORID oid{};
  NSFNoteGetInfo(run->note, _NOTE_OID, &oid);
  TIMEDATE modified{};
  NSFNoteGetInfo(run->note, _NOTE_MODIFIED, &modified);
  m.created = TimeText(oid.Note, run->dateFormat);
  m.modified = TimeText(modified, run->dateFormat);
  m.form = ItemText(run->note, "Form", 256);
  m.parent = ItemAsText(run->note, "$REF", 32, ';');
  m.haveParent = !m.parent.empty();
  if (!m.haveParent) m.parent = kZeroUnid;
  return m;
}

void JsonOpening(ExportRun* run, const std::string& extra) {
  if (run->rowObjects++ > 0) {
    Put(run, ",\n");
    HandOnDocument(run);
  }
  Put(run, "{");
  run->memberWritten = false;
  auto member = [&](const char* name, const std::string& escapedValue) {
    PutF(run, "%s%s\"%s\":\"%s\"", run->memberWritten ? ", " : "", run->indent.c_str(), name,
         escapedValue.c_str());
    run->memberWritten = true;
  };
  auto json = [&](const std::string& lmbcs) { return JsonText(run, lmbcs.c_str(), lmbcs.size()); };
  const bool vuzode = run->flavour == Flavour::kVuzode;
  if (run->flavour == Flavour::kSalesforce && !run->salesforceIdItem.empty())
    member("Id", json(ItemText(run->note, run->salesforceIdItem.c_str(), 63)));
  if (vuzode && HasIndexedProperty(run->index, "HREFBase="))
    member("@href", json(OptionText(run, "HREFBase=")) + json(run->documentId));
  if (run->includeUnid || (vuzode && run->metadata)) member(UnidKey(run), run->unidText);
  Metadata m;
  if (run->metadata || run->includeParentUnid) m = ReadMetadata(run);
  if (run->metadata) {
    char id[16];
    std::snprintf(id, sizeof id, "%lX", static_cast<unsigned long>(m.id));
    member("@noteid", id);
    if (!m.created.empty()) member("@created", json(m.created));
    if (!m.modified.empty()) member("@modified", json(m.modified));
    member("@authors", json(ItemAsText(run->note, "$UpdatedBy", 2048, ',')));
    // A chunk or item row stands for a part of the document: its readers are not repeated.
    const RepeatKind kind = run->repeat.kind;
    const std::string readers =
        kind == RepeatKind::kChunk || kind == RepeatKind::kItem ? "" : ItemAsText(run->note, "$Readers", 2048, ',');
    if (!readers.empty()) member("@readers", json(readers));
    member("@form", json(m.form));
  }
  if (run->includeParentUnid && !(run->skipEmptyParent && !m.haveParent))
    member(ParentKey(run), m.parent);
  if (!run->linkExtension.empty() || !run->linkBase.empty())
    member("LINKPATH", json(run->linkBase + run->documentId + run->linkExtension));
  if (!extra.empty()) {
    // The row's repetition members join like any member.
    PutF(run, "%s%s%s", run->memberWritten ? ", " : "", run->indent.c_str(), extra.c_str());
    run->memberWritten = true;
  }
  run->separatorPending = run->memberWritten;
}

void XmlOpening(ExportRun* run, const std::string& extra) {
  if (run->rowObjects++ > 0) HandOnDocument(run);
  auto markup = [&](const std::string& lmbcs) { return MarkupText(run, lmbcs.c_str(), lmbcs.size()); };
  PutF(run, "<%s", run->docTag.c_str());
  if (run->includeUnid) PutF(run, " unid=\"%s\"", run->unidText);
  Metadata m;
  if (run->metadata || run->includeParentUnid) m = ReadMetadata(run);
  if (run->metadata) {
    PutF(run, " noteid=\"%lX\"", static_cast<unsigned long>(m.id));
    if (!m.created.empty()) PutF(run, " created=\"%s\"", markup(m.created).c_str());
    if (!m.modified.empty()) PutF(run, " modified=\"%s\"", markup(m.modified).c_str());
    PutF(run, " form=\"%s\"", markup(m.form).c_str());
  }
  if (run->includeParentUnid) PutF(run, " parentunid=\"%s\"", m.parent.c_str());
  // A chunk row's DocExtra= is markup of its start tag (attributes), written before the row's
  // own attributes; a document's follows the start tag as the element's first content.
  const bool chunkRow = run->repeat.kind == RepeatKind::kChunk;
  const bool docExtra = HasIndexedProperty(run->index, "DocExtra=");
  if (chunkRow && docExtra) {
    const std::string attributes = OptionText(run, "DocExtra=", 4095);
    if (!attributes.empty() && attributes[0] != ' ') Put(run, " ");
    Put(run, attributes);
  }
  Put(run, extra);
  Put(run, ">\n");
  // A chunk row links to the document by its UNID, whatever name its output was given.
  if (!run->linkExtension.empty() || !run->linkBase.empty())
    PutF(run, "%s<linkpath>%s</linkpath>\n", run->indent.c_str(),
         markup(run->linkBase + (chunkRow ? std::string(run->unidText) : run->documentId) + run->linkExtension)
             .c_str());
  if (!chunkRow && docExtra) Put(run, OptionText(run, "DocExtra="));
  if (run->rss) {
    const std::string base = markup(OptionText(run, "PermalinkBase="));
    const std::string item = OptionText(run, "Permalink=");
    const std::string text = item.empty() ? std::string() : ItemText(run->note, item.c_str(), 63);
    if (!text.empty())
      PutF(run, "<guid isPermaLink=\"true\">%s%s</guid>\n", base.c_str(), markup(text).c_str());
    else
      PutF(run, "<guid isPermaLink=\"false\">%s%s</guid>\n", base.c_str(), run->unidText);
  }
  run->separatorPending = false;
}

// --- messages ----------------------------------------------------------------------------------------

void ReportProgress(ExportRun* run) {
  TolvaCollection* c = run->collection;
  if (run->reportInterval == 0 || !c->firstEntry) return;
  if (run->documentsReached % run->reportInterval != 0 && run->documentsReached != c->Count) return;
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  if (const char* word = RestrictionWord(run))
    ShowAndLog(run, NOERROR, "%ld of %ld rows in view, %ld documents written to %s. Only those matching %s were exported.",
               static_cast<long>(run->documentsReached), static_cast<long>(c->Count),
               static_cast<long>(c->EntriesProcessed), run->FormatName(), word);
  else
    ShowAndLog(run, NOERROR, "%ld of %ld written to %s after %3.2f total seconds, %3.2f seconds this interval",
               static_cast<long>(run->documentsReached), static_cast<long>(c->Count), run->FormatName(),
               static_cast<double>(Seconds(run->runStart, now)),
               static_cast<double>(Seconds(run->intervalStart, now)));
  run->intervalStart = now;
}

void LogAboutToProcess(ExportRun* run) {
  TolvaCollection* c = run->collection;
  if (!c->exportLogFile || c->exportLogLevel == 0) return;
  if (run->documentId == run->unidText) LogLine(run, "%s: About to process\n", run->unidText);
  else LogLine(run, "%s: About to process as '%s'\n", run->unidText, run->documentId.c_str());
  std::fflush(c->exportLogFile);
}

// --- the steps of one document ---------------------------------------------------------------------

// The name of the document's files and links: the UNID, or the last part of what
// "UniqueIDFormula=" gives (made a safe file name).
void SetDocumentId(ExportRun* run) {
  run->documentId = run->unidText;
  if (!run->toFile) return;
  const std::string formula = OptionText(run, "UniqueIDFormula=");
  if (formula.empty()) return;
  char result[256] = "";
  if (EvaluateFormulaAsText(run->session, run->note, formula.c_str(), static_cast<WORD>(formula.size()), 0,
                            nullptr, result, sizeof result, 0, run->dateFormat, 0) != NOERROR ||
      !result[0])
    return;
  std::string id = SafeBaseName(result, run->unidText);
  if (id.size() > 63) id.resize(63);
  run->documentId = id;
}

// The responses of the document (at most 1,000) that open and are of the related form, when
// one is asked for.
void FindResponses(ExportRun* run) {
  run->repeat.responses.clear();
  DHANDLE table = 0;
  if (NSFNoteGetInfo(run->note, _NOTE_RESPONSES, &table) != NOERROR || !table) return;
  DWORD left = IDEntries(table);
  if (left > 1000) left = 1000;
  NOTEID id = 0;
  for (BOOL more = IDScan(table, TRUE, &id); more && left > 0; more = IDScan(table, FALSE, &id)) {
    --left;
    NOTEHANDLE response = 0;
    if (NSFNoteOpenExt(run->entryDatabase, id, OPEN_RAW_MIME, &response) != NOERROR) continue;
    const std::string form = ItemText(response, "Form", 63);
    if (run->relatedForm.empty() || (!form.empty() && FindNoCase(run->relatedForm.c_str(), form.c_str())))
      run->repeat.responses.push_back(id);
    NSFNoteClose(response);
  }
}

// A new CSV file every MaxRowsPerFile= documents: export.csv, export2.csv, export3.csv...
// False when the run must end (status 263).
bool Rotate(ExportRun* run) {
  TolvaCollection* c = run->collection;
  if (!run->csv() || !run->toFile || run->maxRowsPerFile == 0) return true;
  if (c->EntriesProcessed == 0 || c->EntriesProcessed % run->maxRowsPerFile != 0) return true;
  const size_t slash = run->path.find_last_of("\\/");
  const size_t dot = run->path.rfind('.');
  char number[24];
  std::snprintf(number, sizeof number, "%ld",
                static_cast<long>(c->EntriesProcessed / run->maxRowsPerFile + 1));
  std::string message;
  std::string next;
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    next = run->path;
    message = "Problem opeing CSV file '" + next + "'";
  } else {
    next = run->path.substr(0, dot) + number + run->path.substr(dot);
    HandOnFinal(run);
    run->files.Close();
    if (run->files.Open(next, false) != NOERROR) message = "Failed to open CSV file '" + next + "'";
  }
  if (!message.empty()) {
    ShowAndLog(run, ERR_FAILURE, "%s", message.c_str());
    LogLine(run, "--------------------------------------------------\n%s\n", message.c_str());
    c->status = ERR_MEMORY;
    return false;
  }
  if (!run->headerRow.empty()) Put(run, run->headerRow);
  return true;
}

void EndDocument(ExportRun* run) {
  if (run->viewFormat()) EndViewDocument(run);
  if (run->relatedNote) {
    NSFNoteClose(run->relatedNote);
    run->relatedNote = 0;
  }
  if (run->note) {
    NSFNoteClose(run->note);
    run->note = 0;
  }
}

// The block is full and cannot be handed on: the export ends with what fits, the closing
// follows, and the secondary code tells the caller (after the closing, so it does not stop
// the run early).
void BlockFull(ExportRun* run) {
  run->stop = true;
  run->overflow = true;
  if (!GetIndexedPropertyYesNo(run->index, "RaiseErrorOnBufferLimit=", nullptr, false))
    ShowUserMessage("QUARN: Collection output buffer size cutoff - additional documents skipped");
}

bool SameUnid(const UNIVERSALNOTEID& a, const UNIVERSALNOTEID& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}
bool ZeroUnid(const UNIVERSALNOTEID& u) {
  static const UNIVERSALNOTEID zero{};
  return SameUnid(u, zero);
}

// --- reading each document once, with the items the run writes -------------------------------------

// A run whose rows are all plain items (or literals and pseudo items, which read no item),
// without formulas, chunks, stored "$$" items, repetitions, related documents or a definition
// note, reads of each document only the items it names: readNames gets them, with the items
// the openings and the tail columns read. Any other run leaves it empty and reads whole notes.
void PlanNoteReads(ExportRun* run) {
  run->readNames.clear();
  run->readNamePointers.clear();
  const ExportFieldTable* t = run->table;
  if (!t || !(run->csv() || run->json() || run->xml()) || run->viewFormat() || run->noteHandle ||
      run->flavour == Flavour::kWatson || run->repeat.kind != RepeatKind::kNone || run->includeResponses ||
      run->includeParent || !run->relatedForm.empty() || run->richTextEvent ||
      HasIndexedProperty(run->index, "UniqueIDFormula="))
    return;
  for (WORD s = kMainRows + 1; s < 4; ++s)
    if (t->counts[s]) return;
  constexpr DWORD kNeedsWholeNote = kRichText | kHasChunk | kCountTargets | kChunkProperty | kChunkFormula |
                                    kMimeRender | kStoreInNote;
  std::vector<std::string> names = {"Form", "$REF", "$UpdatedBy", "$Readers", run->salesforceIdItem};
  if (run->rss) names.push_back(OptionText(run, "Permalink="));
  for (WORD k = 0; k < t->counts[kMainRows]; ++k) {
    const ExportField& row = t->rows[kMainRows][k];
    if (row.flags & (kLiteral | kPseudo)) continue;
    if (row.formula || (row.flags & kNeedsWholeNote) || row.chunkDef || row.property || !row.name || !*row.name)
      return;
    names.emplace_back(row.name);
  }
  for (std::string& name : names)
    if (!name.empty()) run->readNames.push_back(std::move(name));
  for (const std::string& name : run->readNames) run->readNamePointers.push_back(name.c_str());
}

STATUS FindRichItem(WORD, WORD, char*, WORD, void* value, DWORD length, void* found) {
  if (length < 2) return NOERROR;
  const BYTE* v = static_cast<const BYTE*>(value);
  const WORD type = static_cast<WORD>(v[0] | v[1] << 8);
  if (type != TYPE_COMPOSITE && type != TYPE_MIME_PART) return NOERROR;
  *static_cast<bool*>(found) = true;
  return ERR_FAILURE;  // one is enough
}

// Opens the document: with the planned items alone, else (or when one of them is rich text or
// a mail's part, whose rendering reads the rest of the note) whole.
STATUS OpenDocument(ExportRun* run, NOTEID id, DWORD flags) {
  if (!run->readNamePointers.empty()) {
    STATUS st = NSFNoteOpenItems(run->entryDatabase, id, flags, run->readNamePointers.data(),
                                 static_cast<WORD>(run->readNamePointers.size()), &run->note);
    if (st) return st;
    bool rich = false;
    NSFItemScan(run->note, FindRichItem, &rich);
    if (!rich) return NOERROR;
    NSFNoteClose(run->note);
    run->note = 0;
  }
  return NSFNoteOpenExt(run->entryDatabase, id, flags, &run->note);
}

// Opens the entry's document: by the note id the search matched when the entry keeps one
// (the note it opens must still carry the entry's UNID), else by the UNID.
STATUS OpenEntryDocument(ExportRun* run, const tolva_collection* e, DWORD flags) {
  const UNIVERSALNOTEID& unid = e->link.noteUnid;
  if (e->noteId) {
    const STATUS st = OpenDocument(run, e->noteId, flags);
    if (st && st != ERR_NOTE_NOT_FOUND) return st;
    ORIGINATORID oid{};
    if (!st) NSFNoteGetInfo(run->note, _NOTE_OID, &oid);
    if (!st && std::memcmp(&oid, &unid, sizeof unid) == 0) return NOERROR;
    if (run->note) NSFNoteClose(run->note);
    run->note = 0;
  }
  NOTEID id = 0;
  STATUS st = NSFDbGetNoteInfoByUNID(run->entryDatabase, &unid, &id, nullptr, nullptr, nullptr);
  if (!st) st = OpenDocument(run, id, flags);
  return st;
}

tolva_collection* NextEntry(ExportRun* run, tolva_collection* e) {
  if (run->view.fromView) return ReadNextViewEntries(run->session, &run->view.reader, run->collection);
  return e ? e->FetchNext(0, 1) : nullptr;
}

}  // namespace

void WriteOpening(ExportRun* run, const std::string& extra) {
  if (run->json()) JsonOpening(run, extra);
  else if (run->xml()) XmlOpening(run, extra);
  else if (run->viewFormat()) OpenViewRow(run);
  else run->separatorPending = false;
}

const char* RestrictionWord(ExportRun* run) {
  TolvaCollection* c = run->collection;
  const tolva_collection* first = c->firstEntry;
  if (!first || c->EntriesProcessed >= c->Count || !(first->flags & kEntryView)) return nullptr;
  const ViewNavigationState* vs = first->ViewState();
  if (!vs) return nullptr;
  return vs->key[0] ? "key" : vs->form[0] ? "form" : nullptr;
}

void RunDocuments(ExportRun* run) {
  TolvaCollection* c = run->collection;
  bool earlyStop = false;
  // The documents are read in one snapshot of the run's database: one read lock for the walk.
  if (run->database && NSFDbReadSnapshot(run->database, TRUE) == NOERROR) run->snapshot = true;
  PlanNoteReads(run);
  if (run->overflow) {
    BlockFull(run);
  } else {
    tolva_collection* e = run->view.fromView
                              ? ReadNextViewEntries(run->session, &run->view.reader, c)
                              : (c->firstEntry ? c->firstEntry->FetchNext(1, 1) : nullptr);
    for (; e && !run->stop; e = NextEntry(run, e)) {
      const UNIVERSALNOTEID unid = e->link.noteUnid;
      if (ZeroUnid(unid)) continue;  // a category row of a view entry
      if (run->haveUnid && !SameUnid(unid, run->unid)) continue;
      if (run->single && run->documentsReached >= 1) break;
      bool excluded = false;
      for (const UNIVERSALNOTEID& x : run->exclude) excluded = excluded || SameUnid(x, unid);
      if (excluded) continue;
      if (run->haveResume) {
        if (SameUnid(unid, run->resumeAfter)) run->haveResume = false;
        continue;
      }
      if (!c->GetAvailableDatabase(&e->link.replicaId, 1) || !c->handles[c->currentSlot]) continue;
      run->entryDatabase = c->handles[c->currentSlot];
      if (run->pos >= kBlockLimit) {
        if (run->outputToEvent) {
          HandOnFinal(run);
        } else {
          BlockFull(run);
          break;
        }
      }
      ++run->documentsReached;
      ReportExportProgress(run->documentsReached, static_cast<unsigned long>(c->Count));
      if (run->documentsReached % 1000 == 0) TolvaFreeUpExcess(run->session, 0, 4096);
      if (c->exportLogFile) OSCurrentTIMEDATE(&run->documentStart);  // for the log's row lines
      const DWORD flags = OPEN_RAW_MIME | (run->includeResponses ? OPEN_RESPONSE_ID_TABLE : 0);
      STATUS st = OpenEntryDocument(run, e, flags);
      if (st) {
        run->note = 0;
        // A document gone since the collection was built is passed over; one that is there
        // but cannot be read would be lost without a word.
        if (st != ERR_NOTE_NOT_FOUND) {
          DocumentUnreadable(run, unid, st);
          break;
        }
        if (run->debugLevel >= 3) {
          char text[33];
          AddInLogMessageText("%s: Error opening UNID '%s' to iterate at %d", st, run->session->programName,
                              UNIDText(unid, text), kOpenFailureLine);
        }
        EndDocument(run);
        continue;
      }
      if (const ViewNavigationState* vs = e->ViewState(); vs && (e->flags & kEntryView) && vs->form[0]) {
        const std::string form = ItemText(run->note, "Form", 63);
        if (form.size() != std::strlen(vs->form) || strcasecmp(form.c_str(), vs->form) != 0) {
          EndDocument(run);
          continue;
        }
      }
      NoteUNIDText(run->note, run->unidText);
      SetDocumentId(run);
      LogAboutToProcess(run);
      if (run->viewFormat()) {
        if (!ViewSelectsNote(run)) {
          EndDocument(run);
          continue;
        }
        run->view.current = run->view.columns;
      }
      if (run->documentsReached % 100 == 0 && OSCheckUserBreak()) {
        EndDocument(run);
        ShowAndLog(run, NOERROR, "%s export interrupted by the user after %ld documents.", run->FormatName(),
                   static_cast<long>(c->EntriesProcessed));
        break;
      }
      if (run->haveItemList && run->markedDocuments < 100) {
        ++run->markedDocuments;
        MarkRichTextItems(run->note, run->table);
      }
      if (run->includeResponses) FindResponses(run);
      if (!Rotate(run)) {
        EndDocument(run);
        return;
      }
      // The document: its opening, progress, its rows, its end.
      const std::string previousCategory = run->view.previousCategory;
      const bool alternate = run->view.alternate;
      const DWORD rows = run->rowsWritten, objects = run->rowObjects;
      run->documentStartOffset = run->Offset();
      ++c->EntriesProcessed;
      c->exportFaultCode = 0;
      ReportProgress(run);
      WriteDocumentRows(run);
      if (run->overflow && CutBack(run, run->documentStartOffset)) {
        // The document does not fit the caller's buffer: it is taken back whole.
        --c->EntriesProcessed;
        run->rowsWritten = rows;
        run->rowObjects = objects;
        run->view.previousCategory = previousCategory;
        run->view.alternate = alternate;
        run->view.rowOpen = run->view.cellOpen = run->view.linkOpen = false;
        EndDocument(run);
        BlockFull(run);
        break;
      }
      EndDocument(run);
      if (c->error) {
        earlyStop = true;
        break;
      }
      run->status = 0;
    }
  }
  if (earlyStop) {
    c->status = ERR_FAILURE;
    ShowAndLog(run, ERR_FAILURE, "%s export stopped after %ld documents: secondary code %u.",
               run->FormatName(), static_cast<long>(c->EntriesProcessed), static_cast<unsigned>(c->error));
    LogLine(run, "Interrupted by secondary code %u.\n", static_cast<unsigned>(c->error));
  }
  run->overflow = false;
  WriteClosing(run);
  if (run->stop && !earlyStop && !run->documentFault) c->error = kSecondaryBufferFull;
}

}  // namespace exporter
