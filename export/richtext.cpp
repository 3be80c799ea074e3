// Rich-text and MIME values: the item connected as a rich-text item and rendered (the whole
// item as XHTML or plain text, a chunk, a file of its own beside the export) or asked for
// facts (facts.cpp). The renderer hands its text to a sink that escapes it for the row's place
// as it arrives and appends it to the run's output, so a value of any size is one JSON
// string, one CSV field or one CDATA section, and the output's own hand-on rules apply.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "convert/mimeview.h"
#include "export/richvalue.h"
#include "export/values.h"
#include "item/rtitem.h"
#include "platform/database.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "records/loader.h"
#include "session/memory.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace exporter {

namespace {

constexpr size_t kCsvFieldLimit = 32666;  // bytes of one CSV field's content
constexpr WORD kCsvCutCode = 20034;
constexpr int kRenderFailureLine = 6310;
constexpr DWORD kMimeBufferSize = 65406;
// The part headers of a MIME value: the text is UTF-8 whatever the run's set.
constexpr const char kMimeHtmlHeader[] = "Content-Type: text/html; charset=\"UTF-8\"";
constexpr const char kMimeTextHeader[] = "Content-Type: text/plain; charset=\"UTF-8\"";

// A rendering that stopped on a status: handled like a thrown failure (the value closed, the
// document marked, the run goes on).
struct RenderFailed {
  STATUS status;
};

// The sink of the rendering in progress (one at a time: the renderer calls back on the
// thread that called it).
thread_local ValueSink* tSink = nullptr;

WORD SinkText(TolvaRTChunk*, const char* text, WORD length) {
  if (tSink && text) tSink->Take(std::string_view(text, length));
  return 0;
}

bool Has(const ExportField& row, DWORD flags) { return (row.flags & flags) != 0; }

// The rich-text files' folder: AttachmentDirectory= (or the run's attachment folder), else
// the export's folder.
std::string RichTextFolder(ExportRun* run) {
  return run->attachmentDir.empty() ? run->outputFolder : run->attachmentDir;
}

}  // namespace

RichTextRow DescribeRow(ExportRun* run, const ExportField& row) {
  RichTextRow rt;
  const Repetition& rep = run->repeat;
  const std::string own = row.chunkDef ? row.chunkDef : "";
  rt.facts = Has(row, kCountTargets | kChunkProperty) && row.property && *row.property;
  rt.collecting = rep.collecting;
  if (rep.kind == RepeatKind::kChunk && !rep.chunkDef.empty()) {
    // Every rich-text row of a chunk row is a chunk; the repeated field's is the row's chunk.
    rt.hasChunk = true;
    if (row.name && strcasecmp(row.name, rep.body.c_str()) == 0 && rep.source) {
      rt.item = rep.source.get();
      rt.definition = own.empty() ? rep.chunkDef : rep.chunkDef + "; " + own;
      return rt;
    }
  } else {
    rt.hasChunk = !own.empty();
  }
  rt.definition = own.empty() ? "Everything" : own;
  return rt;
}

// --- the sink ---------------------------------------------------------------------------------

ValueSink::ValueSink(ExportRun* r, Place p) : run(r), place(p) {
  std::string v;
  csvLimit = !(OptionValue(run, "CSVFieldSizeLimit=", &v, 10) && strcasecmp(v.c_str(), "No") == 0);
}

void ValueSink::Open() {
  switch (place) {
    case kJson:
    case kCsv: Put(run, "\""); break;
    default: break;
  }
}

void ValueSink::Take(std::string_view text) {
  if (capture.size() < kValueRoom)
    capture.append(text.substr(0, std::min<size_t>(text.size(), kValueRoom - capture.size())));
  std::string out;
  out.reserve(text.size() + 16);
  switch (place) {
    case kCaptureOnly:
      return;
    case kStream:
      if (stream) std::fwrite(text.data(), 1, text.size(), stream);
      return;
    case kRaw:
      out.assign(text);
      break;
    case kJson:
      for (unsigned char c : text) {
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '/': out += "\\/"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          case '\b': out += "\\b"; break;
          case '\f': out += "\\f"; break;
          default:
            if (c < 0x20) {
              char u[8];
              std::snprintf(u, sizeof u, "\\u%04x", c);
              out += u;
            } else {
              out += static_cast<char>(c);
            }
        }
      }
      break;
    case kCsv: {
      if (cut) return;
      const bool utf8 = run->charset == 171;
      for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A cut falls between whole characters and never between a doubled quote.
        size_t n = 1;
        if (utf8 && c >= 0xC0)
          while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        const size_t grows = c == '"' ? 2 : n;
        if (csvLimit && csvBytes + out.size() + grows > kCsvFieldLimit) {
          cut = true;
          run->collection->error = kCsvCutCode;
          break;
        }
        if (c == '"') out += '"';
        out.append(text.substr(i, n));
        i += n - 1;
      }
      csvBytes += out.size();
      break;
    }
    case kXmlCdata: {
      std::string t = held;
      held.clear();
      for (unsigned char c : text)
        if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') t += static_cast<char>(c);
      // "]]>" would end the section: it is split over two sections. A "]" or "]]" at the end
      // waits for the next piece, which may complete it.
      size_t keep = 0;
      while (keep < 2 && keep < t.size() && t[t.size() - 1 - keep] == ']') ++keep;
      held = t.substr(t.size() - keep);
      t.resize(t.size() - keep);
      for (size_t i = 0; i < t.size(); ++i) {
        if (t.compare(i, 3, "]]>") == 0) {
          out += "]]]]><![CDATA[>";
          i += 2;
        } else {
          out += t[i];
        }
      }
      // A held "]]" that the text began with ">" was split above already; nothing else waits.
      break;
    }
    case kXmlText:
    case kView:
      for (unsigned char c : text) {
        switch (c) {
          case '&': out += "&amp;"; break;
          case '<': out += "&lt;"; break;
          case '>': out += "&gt;"; break;
          case '"': out += place == kView ? "&quot;" : "\""; break;
          case '\n':
            if (place == kView) out += "<br>";
            else out += '\n';
            break;
          default:
            if (c >= 0x20 || c == '\t' || c == '\r') out += static_cast<char>(c);
        }
      }
      break;
  }
  written += out.size();
  Put(run, out);
  HandOnPiece(run);
}

void ValueSink::Close() {
  if (place == kXmlCdata && !held.empty()) {
    Put(run, held);
    held.clear();
  }
  if (place == kJson || place == kCsv) Put(run, "\"");
  // The field ends short of its value: the user learns which one, the data being theirs.
  if (place == kCsv && cut && column)
    ShowUserMessageF(run->session,
                     "CSV field size limit: the %s column of document %s was cut at %zu bytes "
                     "(CSVFieldSizeLimit=No keeps it whole)",
                     column, run->unidText, kCsvFieldLimit);
}

ValueSink::Place ValueSink::PlaceOf(ExportRun* run, const RowValue& v) {
  if (run->json()) return kJson;
  if (run->csv()) return kCsv;
  if (run->viewFormat()) return kView;
  return v.cdataOpen ? kXmlCdata : kXmlText;
}

// --- renderings ---------------------------------------------------------------------------------

bool RenderInto(ExportRun* run, TolvaRTItem* item, const char* definition, const char* format,
                const std::string& options, FILE* file, ValueSink* sink) {
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition && *definition ? definition : "Everything"));
  if (!chunk || !chunk->Exists()) return false;
  // A sink takes the text as it comes: first among the options, where the renderer's index
  // (the first 40 names) always reads them, so a long value is never cut at its buffer.
  std::string opts = sink ? "OutputToEvent='Yes' OutputAllToEvent='Yes' " + options : options;
  // The sink is the rendering's for its time only, whatever ends it.
  struct Scope {
    ValueSink* previous;
    ~Scope() { tSink = previous; }
  } scope{tSink};
  tSink = sink;
  char* result = chunk->GenerateHTML(nullptr, format, opts.c_str(), static_cast<WORD>(std::min<size_t>(opts.size(), 0xFFFF)),
                                     nullptr, file, sink ? reinterpret_cast<void*>(SinkText) : nullptr,
                                     nullptr, nullptr);
  const STATUS failed = chunk->Status;
  if (result) {
    // Text the renderer kept rather than raising it still belongs to the value.
    if (!failed && sink && sink->capture.empty() && result[0]) sink->Take(result);
    TOLVA_FREE(run->session, result);
  }
  // A rendering that stopped part way is no value: the caller's failure handling takes over.
  if (failed) throw RenderFailed{failed};
  return true;
}

void RenderMimeInto(ExportRun* run, TolvaRTItem* item, bool withPlainPart, ValueSink* sink) {
  // The message tree as JSON in a JSON run; the MIME text elsewhere. The page is whole (not a
  // fragment) and its parts declare UTF-8, which is what the renderings write.
  const std::string options = std::string(sink->place == ValueSink::kRaw ? "JSON='Yes' " : "") + "charset='UTF-8'";
  const std::string htmlOptions = run->fileOptions + " CSSBorders='Yes' XPage='Yes' charset='UTF-8'";
  struct Scope {
    ValueSink* previous;
    ~Scope() { tSink = previous; }
  } scope{tSink};
  tSink = sink;
  // The buffer is only the hand-over block: every piece goes on to the sink.
  std::vector<char> buffer(kMimeBufferSize, 0);
  DWORD length = kMimeBufferSize;
  item->status = 0;
  item->GenerateMIMEForRTItem(0, kMimeHtmlHeader, withPlainPart ? kMimeTextHeader : nullptr,
                              withPlainPart ? "XHTML" : "HTML", options.c_str(), static_cast<WORD>(options.size()),
                              htmlOptions.c_str(), static_cast<WORD>(std::min<size_t>(htmlOptions.size(), 0xFFFF)),
                              buffer.data(), &length, reinterpret_cast<void*>(SinkText), nullptr, nullptr, nullptr,
                              nullptr);
  if (item->status) throw RenderFailed{item->status};
}

namespace {

bool SameFolder(std::string a, std::string b) {
  for (std::string* s : {&a, &b})
    while (!s->empty() && (s->back() == '/' || s->back() == '\\')) s->pop_back();
  return a == b;
}

}  // namespace

bool WriteFieldFile(ExportRun* run, TolvaRTItem* item, const ExportField& row, const std::string& folder,
                    std::string* path, bool webArchive) {
  // File names are UTF-8 (the document's name and the field's are LMBCS).
  const std::string name = SafeBaseName(
      Utf8FromLmbcs(run->documentId + "_" + (row.name ? row.name : "") + (webArchive ? ".mht" : ".htm")));
  const std::string target = JoinPath(folder, name);
  // The file the value or row will name: one that cannot be written fails the run (see
  // FileFailed); any other failure is the field's own.
  const std::string what = std::string("Failed to write the ") + (row.name ? row.name : "") + " field to '" + target + "'";
  ClearFileFault();
  if (!CreateDirectoryPath(folder.c_str())) {
    FileFailed(run, what);
    return false;
  }
  // Its pictures and files are linked from the folder the page lies in.
  const std::string& options =
      !run->sidePageOptions.empty() && SameFolder(folder, run->attachmentDir) ? run->sidePageOptions : run->fileOptions;
  if (webArchive) {
    // The MIME export writes its file whole or not at all; the run's options serve both parts.
    const WORD length = static_cast<WORD>(std::min<size_t>(options.size(), 0xFFFF));
    item->ExportToMIME(target.c_str(), nullptr, nullptr, "XHTML", options.c_str(), length, options.c_str(), length,
                       nullptr);
    if (item->status != NOERROR) {
      if (item->status == ERR_FILE || LastFileFault().error) FileFailed(run, what);
      return false;
    }
    *path = target;
    return true;
  }
  ReplacingFile file;
  if (file.Open(target) != NOERROR || !file.Stream()) {
    FileFailed(run, what);
    return false;
  }
  // The page is rendered as the values are, its text taken into the file: its links to
  // documents keep their server form (a rendering into a file of its own would name pages of
  // an exported set, which this export does not write).
  ValueSink sink(run, ValueSink::kStream);
  sink.stream = file.Stream();
  try {
    if (!RenderInto(run, item, "", "XHTML", options, nullptr, &sink)) return false;
  } catch (const RenderFailed& failed) {
    if (failed.status != ERR_FILE) throw;
    FileFailed(run, what);
    return false;
  }
  if (file.Commit() != NOERROR) {
    FileFailed(run, what);
    return false;
  }
  *path = target;
  return true;
}

namespace {

// An empty value in the row's place.
void WriteEmpty(ExportRun* run, ValueSink::Place place) {
  if (place == ValueSink::kJson) Put(run, "\"\"");
  else if (place == ValueSink::kCsv && run->separator[0] != ',') Put(run, "\"\"");
}

// A catastrophic failure while a field was rendered: the document is marked, the logs and the
// user told, and the export goes on with the next row.
void RenderFailure(ExportRun* run, const ExportField& row) {
  const char* field = row.name ? row.name : "";
  run->collection->exportFaultCode = 42;
  if (run->collection->exportLogFile && run->collection->exportLogLevel > 0) {
    const std::string when = LogTime();
    if (!when.empty())
      LogLine(run, "%s (%s): Catastrophic error while generating HTML for %s field at %d\n", run->unidText,
              when.c_str(), field, kRenderFailureLine);
    else
      LogLine(run, "%s: Catastrophic error while generating HTML for %s field at %d\n", run->unidText, field,
              kRenderFailureLine);
  }
  AddInLogMessageText("%s: Catastrophic error while generating HTML for %s field. Operation aborted. [Line %d]",
                      ERR_FAILURE, run->session->programName, field, kRenderFailureLine);
  AddInLogMessageText("[INF]UNID: %s", NOERROR, run->unidText);
  ShowUserMessageF(run->session, "Catastrophic error while generating HTML for  %s field. UNID: %s", field,
                   run->unidText);
}

// The value's item is there but cannot be read as rich text (a message that does not convert):
// its document would go out without it, so the run stops and fails, naming the document and
// the conversion's status.
void ConnectFailure(ExportRun* run, const ExportField& row, NOTEHANDLE note, STATUS status) {
  run->stop = true;
  if (run->documentFault) return;  // the first failure is the one told
  run->documentFault = true;
  const STATUS converted = MimeConversionStatus(run->session, note, row.name);
  run->collection->status = converted ? converted : status ? status : ERR_FAILURE;
  ShowAndLog(run, run->collection->status, "Document %s: its %s field cannot be read as rich text (status %u)",
             run->unidText, row.name ? row.name : "", static_cast<unsigned>(run->collection->status));
}

}  // namespace

void WriteRichTextValue(ExportRun* run, ExportField& row, NOTEHANDLE note, RowValue* value) {
  value->text[0] = 0;
  value->length = 0;
  value->complete = true;
  const bool work = Has(row, kStoreInNote);
  ValueSink::Place place = work ? ValueSink::kCaptureOnly : ValueSink::PlaceOf(run, *value);
  // Vuzode exports give rich text as MIME unless the row asks for HTML; the mark stays.
  if (run->flavour == Flavour::kVuzode && !Has(row, kNoMimeRender)) row.flags |= kMimeRender;

  const RichTextRow rt = DescribeRow(run, row);
  if (!row.name || row.name[0] == '$' || rt.collecting || !note) {
    if (!work) WriteEmpty(run, place);
    return;
  }
  TolvaRTItem* item = rt.item;
  std::unique_ptr<TolvaRTItem> own;
  if (!item) {
    own = std::make_unique<TolvaRTItem>(run->session);
    // A mail's body is converted in place, and the conversion stores the message's files: a
    // write, which the run's read snapshot refuses at once (no wait helps) when another
    // program wrote the database since the snapshot began. It runs outside the snapshot; the
    // walk goes on in a new one.
    const bool outside = run->snapshot && IsMimeItem(note, row.name);
    if (outside) NSFDbReadSnapshot(run->database, FALSE);
    const bool connected = own->ConnectBackend(note, row.name, 0) == NOERROR && own->IsConnected;
    if (outside) run->snapshot = NSFDbReadSnapshot(run->database, TRUE) == NOERROR;
    if (!connected) {
      if (!work) WriteEmpty(run, place);
      if (NSFItemIsPresent(note, row.name, 0)) ConnectFailure(run, row, note, own->status);
      return;
    }
    item = own.get();
  }
  std::unique_ptr<ValueSink> open;  // the value being rendered, closed whatever happens
  auto failure = [&](STATUS status) {
    // The value ends where the failure left it, still one string, field or section.
    if (open && open->place == ValueSink::kRaw) Put(run, "\"\"");
    else if (open) open->Close();
    else if (!work && value->objectOpen) Put(run, "\"\"");
    else if (!work) WriteEmpty(run, place);
    value->text[0] = 0;
    value->length = 0;
    // A picture or file of the value that could not be written fails the run (the value would
    // refer to it); any other failure is the field's, and the export goes on.
    if (status == ERR_FILE)
      FileFailed(run, std::string("Failed to write a file of the ") + (row.name ? row.name : "") + " field");
    else
      RenderFailure(run, row);
  };
  try {
    if (run->richTextEvent) {
      if (item->chunk) item->chunk->ConvertBitmaps("");
      run->collection->RaiseActOnResult(item);
    }
    if (rt.facts) {
      WriteChunkFacts(run, row, item, rt.definition, place, value);
      return;
    }
    const bool plainChunk = rt.hasChunk && strcasecmp(rt.definition.c_str(), "Plain Text") == 0;
    const bool whole = !rt.hasChunk || plainChunk;
    const bool mimeRow = Has(row, kMimeRender);
    const bool mht = whole && !plainChunk &&
                     (strcasecmp(run->rtFieldsToFiles.c_str(), "MHT") == 0 ||
                      strcasecmp(run->rtFieldsToFiles.c_str(), "Web Archive") == 0);
    if (!mht && mimeRow && (whole || plainChunk) && place != ValueSink::kView) {
      // The item's MIME message is the value: in JSON its tree as an object, elsewhere its
      // text as one CSV field or CDATA section. "Plain Text" asks for the plain part too.
      const bool tree = place == ValueSink::kJson;
      open = std::make_unique<ValueSink>(run, tree ? ValueSink::kRaw : place);
      open->column = row.Key();
      open->Open();
      RenderMimeInto(run, item, plainChunk, open.get());
      open->Close();
      value->length = std::min<size_t>(open->capture.size(), kValueRoom);
      std::memcpy(value->text, open->capture.data(), value->length);
      value->text[value->length] = 0;
      open.reset();
      return;
    }
    // RTFieldsToFiles= Yes, or any value but No and the web-archive words: an XHTML page.
    if (mht || (whole && !plainChunk && !run->rtFieldsToFiles.empty())) {
      std::string path;
      if (!WriteFieldFile(run, item, row, RichTextFolder(run), &path, mht)) {
        if (!work) WriteEmpty(run, place);
        return;
      }
      ValueSink sink(run, place);
      sink.Open();
      sink.Take(path);
      sink.Close();
      value->length = std::min<size_t>(sink.capture.size(), kValueRoom);
      std::memcpy(value->text, sink.capture.data(), value->length);
      value->text[value->length] = 0;
      return;
    }
    const bool plain = plainChunk || run->plainText || Has(row, kTrimmed) || place == ValueSink::kView;
    const char* format = plain ? "Plain Text" : whole ? "XHTML" : run->richTextFormat.c_str();
    if (whole && !plain && place == ValueSink::kJson) {
      Put(run, "{\"type\":\"html\",\"content\":");
      value->objectOpen = true;
    }
    open = std::make_unique<ValueSink>(run, place);
    open->column = row.Key();
    open->Open();
    // A chunk that does not exist is the empty value.
    RenderInto(run, item, whole ? "" : rt.definition.c_str(), format, run->valueOptions, nullptr, open.get());
    open->Close();
    value->length = std::min<size_t>(open->capture.size(), kValueRoom);
    std::memcpy(value->text, open->capture.data(), value->length);
    value->text[value->length] = 0;
    open.reset();
  } catch (const RenderFailed& failed) {
    failure(failed.status);
  } catch (...) {
    failure(0);
  }
}

void EndRichTextRow(ExportRun* run) {
  TolvaCollection* c = run->collection;
  if (c->error != kCsvCutCode) return;
  std::string v;
  if (OptionValue(run, "RaiseErrorOnFieldSizeLimit=", &v, 10) && strcasecmp(v.c_str(), "Yes") == 0)
    ShowUserMessage("CSV field size limit exceeded - field truncated");
  else
    c->error = 0;
}

}  // namespace exporter
