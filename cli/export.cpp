// tolva export: a collection written as CSV, JSON, XML, RSS or an HTML view table, or its
// documents as an EPUB book, a web archive, HTML pages or mail files (cli/export_docs.h).
//
//   tolva export DB (--formula F | --view V [--key K] | --ids ID,ID,...)
//                --format csv|json|xml|rss|html [--items A,B,...] [--linked L,...]
//                [--out FILE] [--options "Name=value ..."]
//
// The collection is built as `tolva collection` builds it. csv, json and xml call ExportToCSV,
// ExportToJSON and ExportToXML (rss adds XMLFormat=RSS to the options, CSV FieldTitles=Yes
// unless the options name it); html calls ExportToHTMLView with the view V (--items '*' or no
// --items: the view's columns). Without --out the output goes to standard output through the
// collection's ActOnText event. The formula, view and --ids (note ids as tolva prints them,
// 0x-hexadecimal, UNIDs) are checked as `tolva collection` checks them; the folders above
// FILE are made when missing. Exit 0 on success; else one line on standard error with the
// status and secondary code and exit 1 (an existing FILE is replaced only by a whole export);
// 2 for wrong usage.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/export_docs.h"
#include "cli/formats.h"
#include "cli/host.h"
#include "platform/notes.h"
#include "session/propstring.h"
#include "tolva/collection.h"
#include "tolva/session.h"

namespace {

struct Request {
  std::string db, formula, view, key, format, items, linked, out, options, givenOptions;
  std::vector<std::string> ids;
  bool haveFormula = false, haveView = false, haveIds = false, haveItems = false, haveOut = false;
};

bool Parse(const std::vector<std::string>& args, Request* r) {
  if (args.empty() || tolva_cli::IsOptionWord(args, 0)) return false;
  r->db = tolva_cli::DatabasePath(args[0]);
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!tolva_cli::IsOptionWord(args, i) || i + 1 >= args.size()) return false;
    const std::string raw = args[++i];
    const std::string v = LmbcsFromUtf8(raw);
    if (a == "--formula") r->formula = v, r->haveFormula = true;
    else if (a == "--view") r->view = v, r->haveView = true;
    else if (a == "--key") r->key = v;
    else if (a == "--format") r->format = raw;
    else if (a == "--items") r->items = v, r->haveItems = true;
    else if (a == "--linked") r->linked = v;
    else if (a == "--out") r->out = raw, r->haveOut = true;
    else if (a == "--options") r->options = tolva_cli::OptionsToLmbcs(raw), r->givenOptions = raw;
    else if (a == "--ids") {
      r->haveIds = true;
      tolva_cli::AppendIdList(v, &r->ids);
    } else {
      return false;
    }
  }
  return true;
}

// What the words ask that cannot be done, "" when nothing.
std::string Refusal(const Request& r) {
  if (r.format.empty()) return "--format is missing";
  if (!tolva_cli::FindFormat("export", r.format))
    return "unknown format '" + r.format + "' (" + tolva_cli::FormatNames("export", ", ") + ")";
  const int ways = r.haveFormula + r.haveView + r.haveIds;
  if (ways == 0) return "--formula, --view or --ids names the documents";
  if (ways > 1) return "one of --formula, --view and --ids names the documents";
  if (!r.key.empty() && !r.haveView) return "--key needs --view";
  if (r.haveIds && r.ids.empty()) return "--ids names no note";
  if (r.format == "html" && !r.haveView && !r.haveItems) return "--format html needs --view or --items";
  if (tolva_cli::IsDocumentFormat(r.format) && !r.haveOut) return "--format " + r.format + " needs --out FILE";
  return "";
}

int Run(const std::vector<std::string>& args);

// A book is one file: UseSubdirectory=, which puts each document's file in a folder of its
// own, has nothing to place in it. Given, it is taken, and said to be ignored, in place of the
// note that the command does not read it. UniqueIDFormula= does name something in a book: the
// page of each chapter inside it.
void NoteBookIgnores(const std::string& options) {
  char value[8];
  if (GetPropertyValueN(options.c_str(), "UseSubdirectory=", value, sizeof value - 1))
    std::fprintf(stderr, "tolva: export --options: 'UseSubdirectory' names a folder per document, and a book is "
                 "one file; ignored\n");
}

const std::string kUsage = "DB (--formula F | --view V [--key K] | --ids ID,...) --format " +
                           tolva_cli::FormatNames("export", "|") +
                           " [--items A,B,...] [--linked L,...] [--out FILE] [--options \"Name=value ...\"]";
const std::string kDetails = "Formats (--format):\n" + tolva_cli::FormatLines("export") + "\n" +
    "Options (--options \"Name=value ...\"): AddBOM=, AjaxID=, AllItems=, Cloudant=,\n"
    "CSVFieldSizeLimit=, DirectHandle=, DirectPrint=, DocExtra=, DocTag=, EmbeddedView=,\n"
    "ExcludeUNIDs=, FieldTitles=, GroupExtra=, GroupTag=, HREFBase=, IncludeHash=, IncludeLink=,\n"
    "IncludeNoAttachments=, IncludeParentUNID=, IncludeRelated=, IncludeRepeatInfo=, IncludeUNID=,\n"
    "JSONFormat=, LinkExtension=, Logging=, MaxRowsPerFile=, MongoDB=, ObjectArgs=, ObjectExtra=,\n"
    "ObjectName=, OutputAllToEvent=, Permalink=, PermalinkBase=, PrettyPrint=,\n"
    "RaiseErrorOnBufferLimit=, RaiseErrorOnFieldSizeLimit=, RepeatAtLeastOnce=, RepeatBody=,\n"
    "RepeatBy=, RepeatChunk=, RepeatChunkSelection=, RepeatItems=, RestrictRelatedToForm=,\n"
    "RestrictToCategory=, ResumeAfterUNID=, RichTextEvent=, RichTextFields=, RTFieldsToFiles=,\n"
    "Salesforce=, SeparateListEntries=, Separator=, Single=, SkipAttachmentOnlyFields=, SkipDoctype=,\n"
    "SkipExtracts=, SystemFields=, UseCDATA=, Vuzode=, VuzodeMetadata=, Watson=, XMLFormat=.\n"
    "For the documents (epub, mht, html-files, eml): DataImages=, IncludeTOC=, NativeRender=,\n"
    "RenderWithForm=, Threadmap=, TOCTitle= (with contents pages); epub also BookProducedBy=,\n"
    "EPubImageFolder=, TitlePage=, TOCPositionAfter=, UseTheme=; mht, html-files and eml also\n"
    "Capsule= (mht: Yes unless given), CollectionPrefix=, ExcludeUNIDs=, Logging=, OutputAllToEvent=,\n"
    "ResumeAfterUNID=, UniqueIDFormula= and UseSubdirectory= (these two name a file per document:\n"
    "a capsule names none; epub, one book, names its chapters' pages by UniqueIDFormula=, takes\n"
    "UseSubdirectory= and says it ignores it, and reads none of the others).\n"
    "Also the collection's options (`tolva collection --help` lists them), the rendering options\n"
    "(`tolva render --help` lists them), and for eml the MIME export's options\n"
    "(`tolva item export-mime --help` lists them).\n";
const tolva_cli::Command kCommand = {
    "", "export", kUsage.c_str(),
    "export a collection as CSV, JSON, XML, RSS 2.0 or an HTML view table (standard output "
    "without --out), or its documents as an EPUB book, a web archive (one .mht), HTML pages "
    "(XHTML for an .xhtml FILE) or mail files (--out required)",
    Run, kDetails.c_str()};
const tolva_cli::CommandRegistrar kRegistrar(kCommand);

int Run(const std::vector<std::string>& args) {
  Request r;
  if (!Parse(args, &r)) return tolva_cli::UsageError(kCommand);
  if (const std::string why = Refusal(r); !why.empty()) return tolva_cli::UsageError(kCommand, why);
  r.format = tolva_cli::FindFormat("export", r.format)->name;
  if (int rc = tolva_cli::CheckOptionString("export --options", r.givenOptions)) return rc;
  // Pages and mails are written one per document beside FILE, named after it: a device
  // (/dev/null) has no folder for them.
  if (r.haveOut && (r.format == "html-files" || r.format == "eml") && tolva_cli::IsDevice(r.out))
    return tolva_cli::Failure("cannot write " + r.out + ": " + r.format + " writes a file per document "
                              "beside FILE, named after it, and a device has no folder for them");
  tolva_cli::OutputPlace place;
  if (r.haveOut)
    if (int rc = place.File(r.out)) return rc;
  if (STATUS s = NotesInit(nullptr)) return tolva_cli::Failure("start-up failed", s);
  int rc = 0;
  {
    std::vector<std::string> ids;
    // The ids' build runs on the database the check opened (one open for the command).
    DBHANDLE checked = 0;
    rc = tolva_cli::CheckCollectionSource(args[0], r.db, r.haveFormula ? &r.formula : nullptr,
                                          r.haveView ? &r.view : nullptr,
                                          r.haveIds ? &r.ids : nullptr, &ids,
                                          r.haveIds ? &checked : nullptr);
    LSXLsiSession session;
    TolvaCollection c(&session);
    if (rc) {
    } else if (r.haveFormula) {
      c.AddByFormula("", r.db.c_str(), r.formula.c_str(), r.options.c_str());
    } else if (r.haveView) {
      c.AddByView("", r.db.c_str(), r.view.c_str(), r.key.c_str(), r.options.c_str());
    } else {
      std::vector<const char*> names;
      for (const std::string& id : ids) names.push_back(id.c_str());
      c.AddDocsInternal(checked, names.data(), names.size());
      NSFDbClose(checked);
    }
    if (rc) {
    } else if (c.status) {
      rc = tolva_cli::Failure("the collection of " + args[0] + " could not be built", c.status);
    } else if (tolva_cli::IsDocumentFormat(r.format) && c.Count == 0) {
      // The documents' formats have nothing to write for an empty collection.
      rc = tolva_cli::Failure("the " + r.format + " export of " + args[0] +
                              ": the collection holds no document; nothing written");
    } else {
      std::string options = r.options;
      if (r.format == "rss") options += " XMLFormat=RSS";
      if (r.format == "csv" && !FindNoCase(options.c_str(), "FieldTitles=")) options += " FieldTitles=Yes";
      if (!r.haveOut) options = tolva_cli::StreamedExportOptions(options);
      const std::string items = r.haveItems && r.items != "*" ? r.items : "";
      const char* list = items.empty() ? nullptr : items.c_str();
      const char* linked = r.linked.empty() ? nullptr : r.linked.c_str();
      const WORD length = static_cast<WORD>(options.size() > 0xFFFF ? 0xFFFF : options.size());
      // Through a link at FILE: the files an export writes beside it go beside its file.
      const std::string written = r.haveOut ? tolva_cli::WrittenPath(r.out) : std::string();
      const char* path = r.haveOut ? written.c_str() : nullptr;
      int answer = 0;
      // A long run shows how far it got on a terminal; the line goes before any of ours.
      std::optional<tolva_cli::TerminalProgress> progress;
      progress.emplace("export " + r.format);
      if (tolva_cli::IsDocumentFormat(r.format)) {
        answer = tolva_cli::ExportDocuments(&c, r.format, written, r.options);
      } else if (r.format == "html") {
        const char* view = r.haveView ? r.view.c_str() : nullptr;
        if (r.haveOut) {
          answer = c.ExportToHTMLView(path, "HTML", 0, view, items.c_str(), options.c_str(), length);
        } else {
          std::vector<char> buffer(65406, 0);
          c.GenerateHTMLView("HTML", 0, view, items.c_str(), options.c_str(), length, buffer.data(),
                             tolva_cli::WriteToStandardOutput);
          answer = c.status == 0;
        }
      } else if (r.haveOut) {
        if (r.format == "csv")
          answer = c.ExportToCSV(path, "XHTML", list, linked, options.c_str(), length, nullptr);
        else if (r.format == "json")
          answer = c.ExportToJSON(path, "XHTML", list, linked, options.c_str(), length, nullptr);
        else
          answer = c.ExportToXML(path, "XHTML", list, linked, options.c_str(), length, nullptr);
      } else {
        std::vector<char> buffer(65406, 0);
        const auto out = tolva_cli::WriteToStandardOutput;
        if (r.format == "csv")
          c.GenerateCSV("XHTML", list, linked, options.c_str(), length, buffer.data(), nullptr, out);
        else if (r.format == "json")
          c.GenerateJSON("XHTML", list, linked, options.c_str(), length, buffer.data(), nullptr, out);
        else
          c.GenerateXML("XHTML", list, linked, options.c_str(), length, buffer.data(), nullptr, out);
        answer = c.status == 0;
      }
      progress.reset();
      std::fflush(stdout);
      if (answer == 1 && c.error == tolva_cli::kBlockLimitReached)
        rc = tolva_cli::CutExportFailure("the " + r.format + " export of " + args[0], c);
      else if (answer != 1)
        rc = tolva_cli::Failure("the " + r.format + " export of " + args[0] +
                                    (r.haveOut ? " to " + r.out + " failed (" + r.out +
                                                     " left as it was)"
                                               : " failed"),
                                c.status ? c.status : ERR_FAILURE, c.error, "");
    }
  }
  NotesTerm();
  if (rc == 0 && r.format == "epub") NoteBookIgnores(r.options);
  return place.Done(rc);
}

}  // namespace
