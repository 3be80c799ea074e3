// The opening text of each format (the CSV header row, the JSON object or array, the XML
// declaration with its root and group elements or the RSS channel head, the HTML page head
// and table) and the closing text that matches it at the end of the run.
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "collections/entries.h"
#include "export/run.h"
#include "export/texts.h"
#include "platform/log.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "render/charsets.h"
#include "session/messages.h"
#include "session/propstring.h"
#include "session/session.h"

namespace exporter {

namespace {

// Puts the text around an export's rows: WritePrologue picks one opening by format before the
// first row, and WriteClosing writes the matching end after the last. The two halves meet only in
// the shared run. The openings store objectName and groupTag there, and the closing reads them
// back and tests flavour and single again, so none of these may change in between. The CSV header
// also settles which rich-text columns are left out and keeps a copy of the head in headerRow.
constexpr const char* kDefaultObjectName = "quarn-results";
constexpr const char* kRssContentModule = "http://purl.org/rss/1.0/modules/content/";

// A name of the JSON object or of an XML element made from an option: letters, digits (not
// first) and "-" (not first) are kept, at most 63 characters; nothing else is.
std::string CleanName(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size() && out.size() < 63; ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    // Bytes from 0x80 up count as letters, so the bytes of a multi-byte character are kept; the 63
    // limit therefore counts bytes, not characters.
    const bool letter = std::isalpha(c) || c >= 0x80;
    const bool digit = std::isdigit(c) != 0;
    // Skips everything before the first letter: "2-a b" loses "2" and "-" here and the space
    // below, giving "ab". A value without a letter gives an empty name, which the callers replace
    // by a default.
    if (out.empty() && !letter) continue;
    if (letter || digit || c == '-') out += static_cast<char>(c);
  }
  return out;
}

// A CSV title (already escaped as HTML text): quoted when the separator, a quote or a line
// feed is in it.
std::string CsvTitle(ExportRun* run, const std::string& title) {
  if (title.find_first_of("\"\n\r") == std::string::npos &&
      title.find(run->separator) == std::string::npos)
    return title;
  std::string out = "\"";
  for (char c : title) {
    // A quote inside a quoted title is doubled, so a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void WriteCsvHeader(ExportRun* run) {
  const ExportFieldTable* t = run->table;
  // Filled before the test for titles, so the flags are also set for a resumed run or one without
  // a title row.
  run->omitted.assign(t->counts[kMainRows], false);
  if (!t->richTextItems)
    for (WORD k = 0; k < t->counts[kMainRows]; ++k)
      run->omitted[k] = (t->rows[kMainRows][k].flags & kRichText) != 0;
  if (run->fieldTitles && !run->haveResume) {
    std::vector<std::string> titles;
    const Repetition& rep = run->repeat;
    // These titles must keep the order of the csv text that ChunkInfo, ItemInfo and AttachmentInfo
    // build for each row, because WriteRow puts that text first. MD5 follows ATTCOUNT just as the
    // digest follows the count.
    if (rep.info && rep.kind == RepeatKind::kChunk) titles.insert(titles.end(), {"RTFIELD", "CHUNK"});
    if (rep.info && rep.kind == RepeatKind::kItem) titles.push_back("ITEMPOS");
    if (rep.info && rep.kind == RepeatKind::kAttachment) titles.insert(titles.end(), {"ATTNAME", "ATTPOS", "ATTCOUNT"});
    if (rep.info && rep.hash && rep.kind == RepeatKind::kAttachment) titles.push_back("MD5");
    // An attachment run gets the UNID title even when includeUnid is off.
    if (run->includeUnid || rep.kind == RepeatKind::kAttachment) titles.push_back("UNID");
    if (run->includeParentUnid) titles.push_back("PARENTUNID");
    if (!run->linkExtension.empty() || !run->linkBase.empty()) titles.push_back("LINKPATH");
    for (WORD s : {kMainRows, kLinkRows})
      for (WORD k = 0; k < t->counts[s]; ++k) {
        // omitted has one flag for each Main row only, so the section is tested before the flag is
        // read; a link row's index could lie outside it.
        if (s == kMainRows && run->omitted[k]) continue;
        // A row kept in the document has no column.
        if (t->rows[s][k].flags & kStoreInNote) continue;
        const char* key = t->rows[s][k].Key();
        titles.push_back(CsvTitle(run, MarkupText(run, key, std::strlen(key))));
      }
    std::string line;
    for (size_t k = 0; k < titles.size(); ++k) line += (k ? run->separator : "") + titles[k];
    // With no titles at all, not even an empty line is written.
    if (!titles.empty()) line += "\n";
    Put(run, line);
  }
  // The head of the output (header lines, byte-order mark, titles) starts every further file.
  if (!run->haveResume && run->pos > 0) run->headerRow.assign(run->block, run->pos);
}

void WriteJsonOpening(ExportRun* run) {
  const std::string cleaned = CleanName(OptionText(run, "ObjectName="));
  run->objectName = cleaned.empty() ? kDefaultObjectName : cleaned;
  const Flavour f = run->flavour;
  // A single document in these two flavours stands bare, without array or wrapper. WriteClosing
  // repeats this test and then adds no bracket.
  if ((f == Flavour::kSalesforce || f == Flavour::kVuzode) && run->single) return;
  // These flavours are a plain array without a name, ended by "]" in WriteClosing. Mongo and
  // Watson get the array even for a single document.
  if (f == Flavour::kVuzode || f == Flavour::kMongo || f == Flavour::kSalesforce || f == Flavour::kWatson) {
    Put(run, "[\n");
    return;
  }
  if (run->single) {
    // Leaves one brace open with the document as the member's value; WriteClosing ends it with "
    // }".
    PutF(run, "{\"%s\":", run->objectName.c_str());
    return;
  }
  // The array is named by what its rows stand for.
  const RepeatKind kind = run->repeat.kind;
  // Opens one object and one array, which WriteClosing ends with "] }".
  if (f == Flavour::kCloud) {
    Put(run, kind == RepeatKind::kChunk        ? "{\"chunks\":["
             : kind == RepeatKind::kItem       ? "{ \"docs-by-item\":["
             : kind == RepeatKind::kAttachment ? "{ \"docs-by-attachment\":["
                                               : "{\"docs\":[");
  } else {
    // Opens two objects and an array, such as {"quarn-results": { "documents":[ by default.
    // WriteClosing ends the array, adds Count and closes both braces.
    PutF(run, "{\"%s\": {\n %s", run->objectName.c_str(),
         kind == RepeatKind::kChunk        ? "\"chunks\":["
         : kind == RepeatKind::kItem       ? "\"items\":["
         : kind == RepeatKind::kAttachment ? "\"attachments\":["
                                           : "\"documents\":[");
  }
  HandOnDocument(run);
}

void WriteXmlOpening(ExportRun* run) {
  if (run->writeDeclaration) Put(run, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  const std::string cleaned = CleanName(OptionText(run, "ObjectName="));
  // RSS is chosen only when no usable ObjectName is given; a name of its own makes the output
  // ordinary XML even if XMLFormat= asks for RSS.
  if (cleaned.empty() && FindNoCase(OptionText(run, "XMLFormat=").c_str(), "RSS")) {
    run->objectName = "rss";
    run->objectArgs = std::string("xmlns:content=\"") + kRssContentModule + "\" version=\"2.0\"";
    run->groupTag = "channel";
    run->docTag = "item";
    run->rss = true;
    // The same date form that the channel's pubDate is converted with below.
    run->dateFormat = 99;
    run->includeUnid = false;
  } else {
    run->objectName = cleaned.empty() ? kDefaultObjectName : cleaned;
    // The group and each row are named by what a row stands for.
    const RepeatKind kind = run->repeat.kind;
    const bool chunks = kind == RepeatKind::kChunk, items = kind == RepeatKind::kItem;
    const std::string group = CleanName(OptionText(run, "GroupTag="));
    run->groupTag = !group.empty() ? group
                    : chunks       ? "chunks"
                    : items        ? "iterations"
                    : kind == RepeatKind::kAttachment ? "attachments"
                                                      : "documents";
    // Unlike the names, this text is not passed through CleanName; it goes into the root tag as
    // given.
    run->objectArgs = OptionText(run, "ObjectArgs=", 127);
    const std::string doc = CleanName(OptionText(run, "DocTag="));
    // Attachment rows have no tag of their own: by default their group is "attachments" but each
    // row is a "document".
    run->docTag = !doc.empty() ? doc : chunks ? "chunk" : items ? "iteration" : "document";
  }
  // The names are set before this return, so they are there for a single document too, though no
  // root or group is written. WriteClosing leaves out the end tags under the same condition.
  if (run->single) return;
  PutF(run, "<%s%s%s>\n", run->objectName.c_str(), run->objectArgs.empty() ? "" : " ",
       run->objectArgs.c_str());
  if (HasIndexedProperty(run->index, "ObjectExtra=")) Put(run, OptionText(run, "ObjectExtra="));
  if (!run->groupTag.empty()) {
    PutF(run, "<%s>\n", run->groupTag.c_str());
    if (HasIndexedProperty(run->index, "GroupExtra=")) Put(run, OptionText(run, "GroupExtra="));
  }
  // Comes after the group tag, so that the date and generator stand inside the channel element.
  if (run->rss) {
    // An RSS date is the RFC 822 form or nothing.
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    const std::string date = ConvertedTimeText(now, 99);
    if (!date.empty()) PutF(run, "<pubDate>%s</pubDate>\n", date.c_str());
    PutF(run, "<generator>%s</generator>\n", MarkupText(run, gShortBanner, std::strlen(gShortBanner)).c_str());
  }
  HandOnDocument(run);
}

void WriteViewOpening(ExportRun* run) {
  run->view.embedded = GetIndexedPropertyYesNo(run->index, "EmbeddedView=", nullptr, false);
  // An embedded view is only the table, to be placed in a page that exists already; otherwise the
  // page head comes first.
  if (!run->view.embedded) {
    const std::string given = OptionText(run, "Charset=");
    // The 5 is the length of the default "UTF-8" and must change with it.
    const std::string charset = MarkupText(run, given.empty() ? "UTF-8" : given.c_str(),
                                           given.empty() ? 5 : given.size());
    Put(run, "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<html><head>");
    PutF(run, "<meta http-equiv=\"content-type\" content=\"text/html; charset=%s\">", charset.c_str());
    const std::string& name = run->view.name;
    // An empty name, or one of 200 bytes or more, gets the general title and no heading.
    if (!name.empty() && name.size() < 200) {
      const std::string title = MarkupText(run, name.c_str(), name.size());
      PutF(run, "<title>%s (view)</title></head><body style=\"font-family:Arial,sans-serif;\">"
                "<h3 style=\"border-bottom: 1px solid #00AA00;\">%s</h3>",
           title.c_str(), title.c_str());
    } else {
      Put(run, "<title>Document View</title></head><body>");
    }
  }
  Put(run, "<table style=\"border:none;padding:0;border-spacing:0;width:100%;border-collapse:collapse;\">");
  HandOnDocument(run);
}

}  // namespace

void WritePrologue(ExportRun* run) {
  if (run->csv()) WriteCsvHeader(run);
  else if (run->json()) WriteJsonOpening(run);
  else if (run->viewFormat()) WriteViewOpening(run);
  else WriteXmlOpening(run);
}

void WriteClosing(ExportRun* run) {
  TolvaCollection* c = run->collection;
  run->closing = true;
  if (run->viewFormat()) CloseViewTable(run);
  // The flag is cleared once the reader is closed, so a second pass through here would not close
  // it again.
  if (run->view.fromView) {
    CloseViewEntries(&run->view.reader);
    run->view.fromView = false;
  }
  if (run->reportInterval > 0) {
    // A null word means no restriction is in force, and the shorter message is used.
    if (const char* word = RestrictionWord(run))
      ShowAndLog(run, NOERROR, "%ld of %ld rows in view, %ld documents processed. %ld rows written to %s (only those matching %s).",
                 static_cast<long>(run->documentsReached), static_cast<long>(c->Count),
                 static_cast<long>(c->EntriesProcessed), static_cast<long>(run->rowsWritten),
                 run->FormatName(), word);
    else
      ShowAndLog(run, NOERROR, "%ld of %ld processed. %ld rows written to %s",
                 static_cast<long>(run->documentsReached), static_cast<long>(c->Count),
                 static_cast<long>(run->rowsWritten), run->FormatName());
  }
  if (!run->files.IsOpen() && run->outputToEvent && run->pos > 0 &&
      (run->pieceSize == 0 || run->pos >= run->pieceSize))
    HandOnFinal(run);
  if (run->json()) {
    if (run->pretty) Put(run, "\n");
    const Flavour f = run->flavour;
    // These branches test flavour and single in step with WriteJsonOpening; a change to one side
    // needs the same change on the other.
    if ((f == Flavour::kVuzode || f == Flavour::kSalesforce) && run->single) {
      if (c->EntriesProcessed == 0) Put(run, "{}");  // no document: an empty object
    } else if (f == Flavour::kVuzode || f == Flavour::kMongo || f == Flavour::kSalesforce ||
               f == Flavour::kWatson) {
      Put(run, "]");
    } else if (f == Flavour::kCloud) {
      Put(run, "] }");
    } else if (!run->single) {
      // A chunk repetition counts its rows, every other run its documents.
      const DWORD count = run->repeat.kind == RepeatKind::kChunk ? run->rowsWritten : c->EntriesProcessed;
      // After three documents this writes "Count":3 behind the array, then the two braces for the
      // named object and the outer one.
      PutF(run, "],\n \"Count\":%ld\n}}", static_cast<long>(count));
    } else {
      // The opening left a member without a value, so with no document an empty object fills it:
      // {"quarn-results":{} }.
      Put(run, c->EntriesProcessed == 0 ? "{} }" : " }");
    }
  } else if (run->xml() && !run->single) {
    // The group ends before the root, the reverse of the order in which they were opened.
    if (!run->groupTag.empty()) PutF(run, "</%s>\n", run->groupTag.c_str());
    PutF(run, "</%s>\n", run->objectName.c_str());
  }
  // Must follow the last Put, so that the closing text is part of what is handed on.
  HandOnFinal(run);
  if (run->debugLevel > 0) {
    if (run->havePath) ShowAndLog(run, NOERROR, "Finished with %s file '%s'.", run->FormatName(), run->path.c_str());
    else ShowAndLog(run, NOERROR, "Finished generating %s stream.", run->FormatName());
  }
  if (c->exportLogFile) {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    const std::string when = ConvertedTimeText(now, 99);
    // If the time cannot be turned into text, the completion is still logged, without it.
    if (!when.empty())
      LogLine(run, "--------------------------------------------------\nCompleted processing: %s\n", when.c_str());
    else
      LogLine(run, "--------------------------------------------------\nCompleted processing\n");
  }
}

}  // namespace exporter
