// Answer units of the Watson flavour: a run driven by a definition note (DirectHandle=) ends
// every row with "answer_units": the document's body unit (its first row) and an iteration unit
// (every row), filled from the note's templates FormatBody and FormatIteration with the
// document's items. In plain JSON the units stand in the row; with the HTML or plain-text bit
// of the note's format they go to one page per document beside the export (its head once, every
// row of the document, its end after the last row), and the row names that page.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "export/formulas.h"
#include "export/run.h"
#include "platform/files.h"
#include "platform/status.h"
#include "platform/item.h"
#include "session/escape.h"
#include "session/texts.h"

namespace exporter {

namespace {

constexpr WORD kTemplateRoom = 65341;

std::string NoteText(NOTEHANDLE note, const char* name, WORD limit) {
  if (!note) return {};
  std::string buffer(static_cast<size_t>(limit) + 1, '\0');
  const WORD n = NSFItemGetText(note, name, buffer.data(), static_cast<WORD>(limit + 1));
  buffer.resize(n);
  return buffer;
}

bool Html(const ExportRun* run) { return run->format & kExportHTML; }
bool PlainFile(const ExportRun* run) { return !Html(run) && (run->format & kExportText); }

// A title: the definition note's item names a document item whose text it is.
std::string Title(ExportRun* run, const char* item, const char* fallback) {
  const std::string name = NoteText(run->noteHandle, item, 256);
  const std::string text = name.empty() ? std::string() : NoteText(run->note, name.c_str(), 256);
  return text.empty() ? fallback : text;
}

// "BodyHdr" / "IterHdr": the heading element, "" for none.
std::string Heading(ExportRun* run, const char* item, const char* fallback) {
  std::string h = NoteText(run->noteHandle, item, 32);
  if (h.empty()) return fallback;
  if (strcasecmp(h.c_str(), "none") == 0) return {};
  for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Only a name may stand in the markup.
  for (char c : h)
    if (!std::isalnum(static_cast<unsigned char>(c))) return fallback;
  return h;
}

// A template filled with the document's items (as they are: rendered rich text stays markup).
std::string Filled(ExportRun* run, const char* item) {
  std::string text = NoteText(run->noteHandle, item, kTemplateRoom - 1);
  if (text.empty()) return {};
  for (char& c : text)
    if (c == 0) c = '\n';
  std::string work(kTemplateRoom + 1, '\0');
  std::memcpy(work.data(), text.data(), text.size());
  const WORD n = SubstituteItemReferences(run->session, run->note, work.data(), kTemplateRoom, kExportHTML,
                                          run->plainText);
  work.resize(n);
  return work;
}

std::string Json(const std::string& text) {
  std::string out;
  AppendJsonEscaped(out, text);
  return out;
}

// Document text in the output character set.
std::string Translated(ExportRun* run, const std::string& lmbcs) {
  std::string out(lmbcs.size() * 3 + 16, '\0');
  WORD room = static_cast<WORD>(std::min<size_t>(out.size(), 0xFFFE));
  TranslateTextForOutput(run->session, lmbcs.data(), static_cast<WORD>(std::min<size_t>(lmbcs.size(), 0xFFFE)),
                         out.data(), &room, kNulWhole);
  out.resize(room);
  return out;
}

// The page of the current document: it takes its name only when whole.
thread_local std::unique_ptr<ReplacingFile> tUnitFile;

void Write(const std::string& text) {
  if (tUnitFile) tUnitFile->Write(text.data(), text.size());
}

}  // namespace

void EndAnswerUnits(ExportRun* run) {
  if (!tUnitFile) return;
  if (run->fileFault || run->documentFault) {
    tUnitFile.reset();  // the run fails: the page is dropped with everything else
    return;
  }
  if (Html(run)) Write("</body></html>\n");
  const std::string what = "Failed to write the answer page of " + run->documentId;
  if (tUnitFile->Commit() != NOERROR) FileFailed(run, what);
  tUnitFile.reset();
}

void WriteAnswerUnits(ExportRun* run) {
  const Repetition& rep = run->repeat;
  const long index = rep.index > 0 ? rep.index : 1;
  const long count = rep.count > index ? rep.count : index;
  const bool toFile = Html(run) || PlainFile(run);
  const char* extension = Html(run) ? ".htm" : ".txt";
  const bool member = run->pos == 0 || run->block[run->pos - 1] != '{';
  Put(run, member ? ", \"answer_units\":[" : "\"answer_units\":[");
  const std::string body = index == 1 ? Filled(run, "FormatBody") : std::string();
  const std::string iteration = Filled(run, "FormatIteration");
  if (toFile) {
    const std::string target = JoinPath(run->outputFolder, SafeBaseName(run->documentId + extension));
    PutF(run, "{\"pathname\":\"%s\"}]}", Json(target).c_str());
    if (index == 1) {
      // A page left unfinished by an earlier document is dropped.
      tUnitFile = std::make_unique<ReplacingFile>();
      if (tUnitFile->Open(target) != NOERROR || !tUnitFile->Stream()) {
        // The row names the page: one that cannot be made fails the run.
        tUnitFile.reset();
        FileFailed(run, "Failed to write the answer page '" + target + "'");
        return;
      }
      const std::string title = Title(run, "DocTitle", "No title");
      if (Html(run))
        Write("<?xml version='1.0' encoding='UTF-8' standalone='yes'?><html>\n<head>\n"
              "  <meta content=\"text/html; charset=UTF-8\" http-equiv=\"Content-Type\"/>\n<title>" +
              MarkupText(run, title.c_str(), title.size()) + "</title>\n</head>\n<body>\n");
      else
        Write(Translated(run, title) + "\n\n");
    }
    auto unit = [&](const std::string& text, const char* titleItem, const char* headingItem, const char* dflt) {
      if (text.empty()) return;
      const std::string title = Title(run, titleItem, "no-title");
      const std::string heading = Heading(run, headingItem, dflt);
      if (!Html(run)) Write(Translated(run, title) + "\n\n");
      else if (heading.empty()) Write(MarkupText(run, title.c_str(), title.size()) + "\n");
      else Write("<" + heading + ">" + MarkupText(run, title.c_str(), title.size()) + "</" + heading + ">\n");
      Write(Translated(run, text));
      Write("\n");
    };
    unit(body, "BodyTitle", "BodyHdr", "h1");
    unit(iteration, "IterationTitle", "IterHdr", "h2");
    if (index >= count) EndAnswerUnits(run);
    return;
  }
  bool written = false;
  auto unit = [&](const std::string& text, const char* kind, const char* titleItem, const std::string& type) {
    if (text.empty()) return;
    const std::string title = Title(run, titleItem, "no-title");
    PutF(run,
         "%s{\"id\":\"%s-%ld-%ld-%s\", \"type\":\"%s\",\"parent_id\":\"\",\"title\":\"%s\",\"direction\":\"ltr\","
         "\"content\":[{\"media_type\":\"text/html\",\"text\":\"",
         written ? "," : "", run->unidText, index, count, kind, Json(type).c_str(),
         JsonText(run, title.c_str(), title.size()).c_str());
    Put(run, Json(Translated(run, text)));
    Put(run, "\"}]}");
    written = true;
  };
  unit(body, "m", "BodyTitle", "body");
  unit(iteration, "i", "IterationTitle", Heading(run, "IterHdr", "h2"));
  Put(run, "]}");
}

}  // namespace exporter
