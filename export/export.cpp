// The exporter's driver: the options of a run read once, in a fixed order, into its settings;
// the output, the log, the field table and the view set up; then the prologue, the document
// loop and the closing. Every exit returns what the run took.
#include "export/export.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <sys/stat.h>

#include "collections/collection.h"
#include "collections/entries.h"
#include "export/docrun.h"
#include "export/formulas.h"
#include "export/texts.h"
#include "export/run.h"
#include "platform/database.h"
#include "platform/files.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "render/charsets.h"
#include "session/design.h"
#include "session/memory.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "session/session.h"

namespace {
ExportProgressFunction gProgress = nullptr;
}  // namespace

void SetExportProgress(ExportProgressFunction function) { gProgress = function; }

void ReportExportProgress(unsigned long done, unsigned long total) {
  if (gProgress) gProgress(done, total < done ? done : total);
}

void InstallExportHooks() {
  gCollectionHooks.saveAsIter = exporter::SaveAsIter;
  gCollectionHooks.saveAsMIME = SaveAsMIMEDocuments;
  gCollectionHooks.saveAsEPub = SaveAsEPubBook;
}

namespace exporter {

bool OptionValue(ExportRun* run, const char* name, std::string* value, WORD limit) {
  std::string buffer(static_cast<size_t>(limit) + 1, '\0');
  if (!GetIndexedPropertyValueN(run->index.names, run->index.lengths, run->index.count, name,
                                buffer.data(), limit))
    return false;
  buffer.resize(std::strlen(buffer.c_str()));
  *value = buffer;
  return true;
}

std::string OptionText(ExportRun* run, const char* name, WORD limit) {
  std::string value;
  OptionValue(run, name, &value, limit);
  return value;
}

namespace {

constexpr const char* kDashes = "--------------------------------------------------";
constexpr WORD kCharsetUtf8 = 171;
constexpr WORD kCharsetLatin1 = 32;

// --- options ----------------------------------------------------------------------------------

bool Has(ExportRun* run, const char* name) { return HasIndexedProperty(run->index, name); }

bool YesNo(ExportRun* run, const char* name, bool dflt) {
  char scratch[16];
  return GetIndexedPropertyYesNo(run->index, name, scratch, dflt);
}
// The option's value is this word (any case).
bool IsWord(ExportRun* run, const char* name, const char* word) {
  std::string v;
  return OptionValue(run, name, &v, 10) && strcasecmp(v.c_str(), word) == 0;
}
bool Contains(const std::string& text, const char* word) {
  return FindNoCase(text.c_str(), word) != nullptr;
}
bool BeginsNoCase(const std::string& text, const char* word) {
  return strncasecmp(text.c_str(), word, std::strlen(word)) == 0;
}
long Number(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

// A UNID from a text that begins with 32 hexadecimal digits.
bool ReadUnid(std::string text, UNIVERSALNOTEID* unid) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return false;
  text = text.substr(first);
  if (text.size() < 32) return false;
  for (size_t k = 0; k < 32; ++k)
    if (!std::isxdigit(static_cast<unsigned char>(text[k]))) return false;
  return ParseUNIDText(unid, text.substr(0, 32).c_str(), false, false, false) != 0;
}

// --- failures of the set-up -----------------------------------------------------------------------

// The message of a set-up failure: shown, written to the Notes log, and after a line of dashes
// to the export log.
void SetUpFailure(ExportRun* run, STATUS logStatus, const std::string& message,
                  const std::string& logText) {
  ShowAndLog(run, logStatus, "%s", message.c_str());
  LogLine(run, "%s\n%s\n", kDashes, logText.c_str());
}

std::string WithPath(ExportRun* run, const char* withPath, const char* without) {
  char text[4200];
  if (run->havePath) std::snprintf(text, sizeof text, withPath, run->FormatName(), run->path.c_str());
  else std::snprintf(text, sizeof text, without, run->FormatName());
  return text;
}

// --- steps ------------------------------------------------------------------------------------------

// "DirectHandle=" and the "Fmt" item of its note. False (status 1028) for a handle that is
// not a note open in this process.
bool ReadDefinitionNote(ExportRun* run) {
  std::string text;
  if (!OptionValue(run, "DirectHandle=", &text, 20)) return true;
  const unsigned long handle = std::strtoul(text.c_str(), nullptr, 10);
  if (handle == 0) return true;
  NOTEID id = 0;
  if (handle > 0xFFFFFFFFul ||
      NSFNoteGetInfo(static_cast<NOTEHANDLE>(handle), _NOTE_ID, &id) != NOERROR) {
    run->collection->status = ERR_BAD_ARG;
    return false;
  }
  run->noteHandle = static_cast<NOTEHANDLE>(handle);
  char fmt[64] = "";
  NSFItemGetText(run->noteHandle, "Fmt", fmt, sizeof fmt);
  const std::string f(fmt);
  if (f.empty()) return true;
  if (BeginsNoCase(f, "JSON")) run->format = kExportJSON;
  else if (BeginsNoCase(f, "XML")) run->format = kExportXML;
  else if (BeginsNoCase(f, "CSV")) run->format = kExportCSV;
  if (Contains(f, "HTML") && !Contains(f, "with")) {
    run->format |= kExportHTML;
  } else if (Contains(f, "plain")) {
    if (!Contains(f, "with")) run->format |= kExportText;
    run->plainText = true;
  }
  return true;
}

void ReadExcludesAndResume(ExportRun* run) {
  std::string list;
  if (OptionValue(run, "ExcludeUNIDs=", &list)) {
    size_t from = 0;
    while (from <= list.size() && run->exclude.size() < 50) {
      const size_t comma = list.find(',', from);
      UNIVERSALNOTEID u;
      if (ReadUnid(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from), &u))
        run->exclude.push_back(u);
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  }
  std::string resume;
  if (OptionValue(run, "ResumeAfterUNID=", &resume)) run->haveResume = ReadUnid(resume, &run->resumeAfter);
}

void ReadOutputFolder(ExportRun* run) {
  if (run->toFile && run->havePath) {
    // Files written beside the export go into its folder (the current one for a bare name).
    const size_t slash = run->path.find_last_of("\\/");
    run->outputFolder = slash != std::string::npos ? run->path.substr(0, slash + 1) : "./";
  } else if (run->toFile) {
    run->path = run->csv() ? "export.csv" : run->json() ? "export.json"
                : run->xml() ? "export.xml" : "export.txt";
    run->havePath = true;
  }
  if (run->outputFolder.empty()) run->outputFolder = WorkingFolder();
}

void ReadFlavour(ExportRun* run) {
  std::string format;
  if (run->json() && OptionValue(run, "JSONFormat=", &format) && !format.empty()) {
    if (Contains(format, "Cloud")) run->flavour = Flavour::kCloud;
    else if (Contains(format, "Vuzode") || Contains(format, "Note")) run->flavour = Flavour::kVuzode;
    else if (Contains(format, "salesforce")) run->flavour = Flavour::kSalesforce;
    else if (Contains(format, "mongo")) run->flavour = Flavour::kMongo;
    else if (Contains(format, "watson")) run->flavour = Flavour::kWatson;
  } else if (run->json() && run->haveUnid) {
    run->flavour = Flavour::kVuzode;
  } else if (run->xml() && IsWord(run, "VuzodeMetadata=", "Yes")) {
    run->metadata = run->includeUnid = run->includeParentUnid = true;
  }
  if (run->json() && run->flavour == Flavour::kNone) {
    const struct {
      const char* option;
      Flavour flavour;
    } kSwitches[] = {{"Cloudant=", Flavour::kCloud},     {"Vuzode=", Flavour::kVuzode},
                     {"MongoDB=", Flavour::kMongo},      {"Salesforce=", Flavour::kSalesforce},
                     {"Watson=", Flavour::kWatson}};
    for (const auto& s : kSwitches)
      if (IsWord(run, s.option, "Yes")) {
        run->flavour = s.flavour;
        break;
      }
  }
  if (run->flavour == Flavour::kVuzode) {
    const bool off = IsWord(run, "VuzodeMetadata=", "No");
    run->metadata = run->includeUnid = run->includeParentUnid = run->skipEmptyParent = !off;
  }
  if (run->flavour == Flavour::kSalesforce) {
    std::string item;
    if (OptionValue(run, "SalesforceIDItem=", &item, 35) && !item.empty()) run->salesforceIdItem = item;
  }
}

void ReadCharset(ExportRun* run) {
  std::string name;
  if (run->json()) {
    run->charset = kCharsetUtf8;
  } else if (OptionValue(run, "Charset=", &name) && !name.empty() && strcasecmp(name.c_str(), "XHTML") != 0) {
    run->charset = CharsetIdFromName(name.c_str(), kCharsetLatin1);
    run->charsetNamed = true;
    run->charsetText = name;
  } else {
    // XML, CSV and the view: UTF-8 (the Notes character set itself is no output set).
    run->charset = kCharsetUtf8;
  }
  if (run->session->globals) {
    run->savedOutputCharset = run->session->globals->outputCharsetTable;
    run->session->globals->outputCharsetTable = run->charset;
  }
}

// Whether `path` (through links) is a device or a pipe (/dev/null): written where it is, with
// no folder beside it.
bool IsDeviceTarget(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

void BuildRenderOptions(ExportRun* run) {
  std::string prefix;
  if (!(run->format & (kExportHTML | kExportText))) {
    if (run->xml())
      prefix = "XML='Yes' UseXMLEntities='yes' Generation='whole' AllowRemoteImages='yes' ";
    else if (run->json()) prefix = "JSON='Yes' ";
    else if (run->csv()) prefix = "CSV='Yes' ";
  }
  std::string text = run->options;
  // A device (/dev/null) has no folder beside it: its pictures are links, as on standard output.
  if (run->toFile && run->havePath && !IsDeviceTarget(run->path)) {
    // The attachment folder beside the output: its name without the extension, "_files".
    const size_t slash = run->path.find_last_of("\\/");
    const size_t dot = run->path.rfind('.');
    const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? run->path.substr(0, dot)
                                 : run->path;
    std::string folder = stem + "_files";
    if (folder.size() > 2047) folder.resize(2047);
    // The folder is made when the first file goes into it (by the renderer or the field
    // pages), so an export that writes none leaves none behind.
    run->attachmentDir = folder;
    const bool md5 = IsWord(run, "MD5AsName=", "Yes");
    // Pictures and files go into the side folder (by their digest into the export's folder),
    // those of each document under its UNID: two documents' "notes.txt" stay two files.
    const std::string& files = md5 ? run->outputFolder : folder;
    text += " AttachmentHandling='DISK' ImageHandling='DISK' AttachmentDirectory='" + files + "' ImageDirectory='" +
            files + "'" + (md5 ? " DefaultURLDirectory=''" : " ImageUNIDAsPrefix='Yes' AttachmentUNIDAsPrefix='Yes'");
    // They are linked by the folder they lie in, as seen from the export's file and from a
    // field's page in the side folder; other links (to documents) keep their own form.
    const size_t last = folder.find_last_of("\\/");
    const std::string side = last == std::string::npos ? folder : folder.substr(last + 1);
    const bool urlsGiven = Has(run, "DefaultURLDirectory=") || Has(run, "ImageURLDirectory=") ||
                           Has(run, "AttachmentURLDirectory=");
    auto urls = [&](const std::string& dir) {
      return urlsGiven ? std::string() : " ImageURLDirectory='" + dir + "' AttachmentURLDirectory='" + dir + "'";
    };
    run->sidePageOptions = text + urls(md5 ? ".." : "");
    if (!md5) text += urls(side);
    text += " ";
  } else {
    std::string dir;
    if (!(OptionValue(run, "AttachmentDirectory=", &dir, 2047) && !dir.empty()))
      if (!(OptionValue(run, "ImageDirectory=", &dir, 2047) && !dir.empty())) dir.clear();
    run->attachmentDir = dir;
  }
  // Rich-text values are rendered without the format's own encoding: the exporter escapes
  // what arrives for its place (one JSON string, one CSV field, CDATA), in the run's set.
  char charset[40];
  std::snprintf(charset, sizeof charset, " CharsetNum=%u", static_cast<unsigned>(run->charset));
  run->fileOptions = text + charset + " AddNewlines='No'";
  if (!run->sidePageOptions.empty()) run->sidePageOptions += std::string(charset) + " AddNewlines='No'";
  if (run->csv() || run->xml()) text += " Generation='Fragment'";
  text += " AddNewlines='No'";
  run->valueOptions = text + charset;
  run->renderOptions = prefix + text;
  if (!run->attachmentDir.empty() && run->attachmentDir.back() != '/' &&
      run->attachmentDir.back() != '\\')
    run->attachmentDir += '/';
}

// The export log beside the output file.
void OpenExportLog(ExportRun* run) {
  TolvaCollection* c = run->collection;
  std::string logging;
  if (!OptionValue(run, "Logging=", &logging) || logging.empty() || strcasecmp(logging.c_str(), "None") == 0)
    return;
  c->exportLogLevel = Contains(logging, "Error") ? 1 : 2;
  const size_t slash = run->path.find_last_of("\\/");
  const size_t dot = run->path.rfind('.');
  const std::string logPath =
      (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? run->path.substr(0, dot)
                                                                                : run->path) +
      ".log";
  c->exportLogFile = std::fopen(logPath.c_str(), run->haveResume ? "a" : "w");
  if (!c->exportLogFile) {
    ShowAndLog(run, ERR_FAILURE, "Failed to open log file '%s' for %s", logPath.c_str(),
               run->FormatName());
    return;
  }
  ShowUserMessageF(run->session, run->haveResume ? "Re-Opened log file '%s' for %s"
                                                 : "Opened log file '%s' for %s",
                   logPath.c_str(), run->FormatName());
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  const std::string when = ConvertedTimeText(now, 99);
  if (!when.empty())
    LogLine(run, "Opened log file '%s' for export to %s at %s\n%s\n", logPath.c_str(),
            run->FormatName(), when.c_str(), kDashes);
  else
    LogLine(run, "Opened log file '%s' for export to %s\n%s\n", logPath.c_str(), run->FormatName(),
            kDashes);
}

// Opens the output file. False (status 263) when it cannot be made.
bool OpenOutput(ExportRun* run) {
  if (Has(run, "MaxRowsPerFile=")) run->maxRowsPerFile = static_cast<DWORD>(Number(OptionText(run, "MaxRowsPerFile=")));
  if (run->debugLevel > 0) {
    if (run->havePath) ShowAndLog(run, NOERROR, "Opening %s file '%s'...", run->FormatName(), run->path.c_str());
    else ShowAndLog(run, NOERROR, "Generating %s stream...", run->FormatName());
  }
  if (!run->toFile) return true;
  ShowUserMessageF(run->session, "Exporting %s file to '%s'...", run->FormatName(), run->path.c_str());
  if (run->files.Open(run->path, run->haveResume) != NOERROR) {
    char message[4200];
    std::snprintf(message, sizeof message, "Failed to open %s file '%s'", run->FormatName(),
                  run->path.c_str());
    SetUpFailure(run, ERR_FAILURE, message, message);
    run->collection->status = ERR_MEMORY;
    return false;
  }
  if (run->debugLevel > 0)
    ShowAndLog(run, NOERROR, "Open %s file '%s' successfully", run->FormatName(), run->path.c_str());
  return true;
}

bool TakeBlock(ExportRun* run) {
  if (run->callerBuffer) {
    run->block = run->callerBuffer;
  } else {
    run->blockRecord = TOLVA_ALLOC_BLOCK(run->session, kBlockSize, 1);
    if (!run->blockRecord) {
      run->collection->status = ERR_MEMORY;
      return false;
    }
    run->block = static_cast<char*>(run->blockRecord->data);
  }
  // A caller's buffer begins as empty text; the run appends after what it finds there.
  run->pos = strnlen(run->block, kBlockSize - kClosingRoom - 1);
  return true;
}

// A header value of "DirectPrint=" (a file name): no line breaks or quotes to end the line.
std::string HeaderValue(const std::string& value) {
  std::string out;
  for (char c : value)
    if (c != '\r' && c != '\n' && c != '"') out += c;
  return out;
}

void WriteOutputHead(ExportRun* run) {
  std::string sep;
  if (run->csv() && OptionValue(run, "Separator=", &sep) && !sep.empty()) {
    if (strcasecmp(sep.c_str(), "comma") == 0) run->separator = ",";
    else if (strcasecmp(sep.c_str(), "caret") == 0) run->separator = "^";
    else if (strcasecmp(sep.c_str(), "tab") == 0) run->separator = "\t";
    else run->separator = sep.substr(0, 11);
  }
  std::string print;
  if (OptionValue(run, "DirectPrint=", &print) && !print.empty()) {
    const std::string name = HeaderValue(print);
    if (run->json()) PutF(run, "Content-Type: application/json\r\n\r\n");
    else if (run->xml()) PutF(run, "Content-Type: text/xml\r\n\r\n");
    else
      PutF(run, "Content-Type: %s; name=\"%s\"\r\nContent-Disposition: attachment; filename=\"%s\"\r\n\r\n",
           run->csv() ? "text/csv" : "text/html", name.c_str(), name.c_str());
  }
  if (run->csv() && run->addBom) Put(run, "\xEF\xBB\xBF", 3);
  run->pretty = !run->xml() && !run->viewFormat() && IsWord(run, "PrettyPrint=", "Yes");
  run->indent = run->pretty ? "\n    " : "";
}

// The database of the first document. False when the run ends here.
bool OpenRunDatabase(ExportRun* run) {
  TolvaCollection* c = run->collection;
  if (!c->firstEntry) {
    if (run->debugLevel > 0)
      ShowAndLog(run, NOERROR, "%s", WithPath(run, "No documents selected for %s file '%s'",
                                              "No documents selected for %s file").c_str());
    return true;  // an empty collection gives the format's empty document
  }
  c->GetAvailableDatabase(&c->firstEntry->link.replicaId, 0);
  const WORD slot = c->currentSlot;
  if (slot < kPoolArraySlots && c->handles[slot]) {
    run->database = c->handles[slot];
    return true;
  }
  if (slot >= kPoolArraySlots || !c->filePaths[slot] || !*c->filePaths[slot]) {
    const std::string m = WithPath(run, "Failed to create %s file '%s' - missing filepath",
                                   "Failed to create %s file - missing filepath");
    SetUpFailure(run, ERR_FAILURE, m, m);
    c->status = ERR_MEMORY;
    return false;
  }
  char net[MAXPATH_NET];
  STATUS st = OSPathNetConstruct(nullptr, c->serverNames[slot], c->filePaths[slot], net);
  DBHANDLE db = 0;
  if (!st) st = OpenDatabaseByName(run->session, "", net, &db);
  if (st) {
    SetUpFailure(run, st, WithPath(run, "Error opening database for %s file '%s'",
                                   "Error opening database for %s file"),
                 "Database handle is NULL");
    c->status = st;
    return false;
  }
  c->handles[slot] = db;  // the pool keeps it
  run->database = db;
  return true;
}

void ReadRelatedOptions(ExportRun* run) {
  std::string related = OptionText(run, "IncludeRelated=");
  std::string form = OptionText(run, "RestrictRelatedToForm=", 131);
  if (run->noteHandle) {
    char text[65] = "";
    if (NSFItemGetText(run->noteHandle, "IterType", text, sizeof text) > 0) related = text;
    if (NSFItemGetText(run->noteHandle, "IterForm", text, sizeof text) > 0) form = text;
  }
  if (!related.empty()) {
    run->repeatAtLeastOnce = true;
    if (Contains(related, "Parent")) run->includeParent = true;
    if (Contains(related, "Response")) run->includeResponses = true;
    run->relatedForm = form;
  }
  std::string repeat;
  if (OptionValue(run, "RepeatBy=", &repeat)) {
    run->relatedForm = form;
    // The kinds that repeat rows belong to the repetition; responses are gathered here.
    if (!Contains(repeat, "Chunk") && !Contains(repeat, "Item") && Contains(repeat, "Response"))
      run->includeResponses = true;
  }
  std::string event;
  run->richTextEvent = OptionValue(run, "RichTextEvent=", &event) && strcasecmp(event.c_str(), "No") != 0;
  std::string pieces;
  if (OptionValue(run, "OutputToEvent=", &pieces, 10)) {
    if (strcasecmp(pieces.c_str(), "Yes") == 0) {
      run->outputToEvent = true;
    } else {
      const WORD n = static_cast<WORD>(std::strtoul(pieces.c_str(), nullptr, 10));
      if (n) {
        run->outputToEvent = true;
        run->pieceSize = n < 2048 ? 2048 : n > 64382 ? 64382 : n;
      }
    }
  }
  std::string interval;
  if (OptionValue(run, "ReportInterval=", &interval)) {
    const long n = Number(interval);
    run->reportInterval = n > 0 ? static_cast<DWORD>(n) : 0;
    if (run->viewFormat() && (run->reportInterval < 100 || run->reportInterval > run->collection->MaxToAdd))
      run->reportInterval = 0;
  }
}

void ReadLastSwitches(ExportRun* run) {
  if (run->json() && !run->single) run->includeUnid = true;
  else if (!run->metadata) run->includeUnid = false;
  if (IsWord(run, "IncludeUNID=", "Yes")) run->includeUnid = true;
  else if (IsWord(run, "IncludeUNID=", "No")) run->includeUnid = false;
  if (!run->metadata) run->includeParentUnid = false;
  std::string parent;
  if (OptionValue(run, "IncludeParentUNID=", &parent, 10)) run->includeParentUnid = strcasecmp(parent.c_str(), "Yes") == 0;
  std::string rt;
  if (OptionValue(run, "RTFieldsToFiles=", &rt) && !rt.empty() && strcasecmp(rt.c_str(), "No") != 0) {
    run->rtFieldsToFiles = rt;  // each field's page makes its folder when written
  }
  std::string link;
  if (OptionValue(run, "IncludeLink=", &link) && !link.empty()) {
    run->linkExtension = (link[0] == '.' ? "" : ".") + link.substr(0, 10);
    run->linkBase = OptionText(run, "LinkURLDirectory=", 132);
  } else if (run->viewFormat()) {
    std::string base;
    if (OptionValue(run, "HREFBase=", &base, 254) && !base.empty()) {
      if (base.back() != '/') base += '/';
      run->linkBase = base;
    }
  }
  run->hrefBaseGiven = Has(run, "HREFBase=");
  std::string skip;
  run->skipExtracts = !(OptionValue(run, "SkipExtracts=", &skip, 10) && strcasecmp(skip.c_str(), "No") == 0);
  run->useCdata = run->xml() && YesNo(run, "UseCDATA=", true);
  run->allItems = run->csv() || run->viewFormat() || IsWord(run, "AllItems=", "Yes");
  run->fieldTitles = IsWord(run, "FieldTitles=", "Yes");
}

// Releases what the run holds; commits or discards its files.
void Finish(ExportRun* run, bool commit) {
  TolvaCollection* c = run->collection;
  ReleaseView(run);
  if (run->snapshot) {
    NSFDbReadSnapshot(run->database, FALSE);
    run->snapshot = false;
  }
  if (run->table) {
    DestroyFieldTable(run->table);
    run->table = nullptr;
  }
  // A file beside the output that was not written fails the whole run: the output would name
  // it. Then nothing is committed and the files the run made go again.
  if (run->fileFault || run->documentFault) commit = false;
  if (run->files.IsOpen() || commit) {
    if (commit) {
      if (!run->files.Commit() || run->fileFailed) {
        c->status = ERR_FILE;
        const FileFault fault = LastFileFault();
        if (fault.error)
          ShowAndLog(run, ERR_FILE, "Failed to write %s file '%s': %s", run->FormatName(), fault.path.c_str(),
                     std::strerror(fault.error));
        else
          ShowAndLog(run, ERR_FILE, "Failed to write %s file '%s'", run->FormatName(), run->path.c_str());
      } else {
        run->madeFiles.Keep();
      }
    } else {
      run->files.Discard();
    }
  }
  run->files.Discard();
  if (c->exportLogFile) {
    std::fclose(c->exportLogFile);
    c->exportLogFile = nullptr;
  }
  if (run->blockRecord) {
    ReleaseBlock(run->session, run->blockRecord);
    run->blockRecord = nullptr;
  }
  if (run->session->globals) run->session->globals->outputCharsetTable = run->savedOutputCharset;
}

// --- field table ------------------------------------------------------------------------------------

// The item scan: the item names of the first documents (or, with a list, the typing of its rows).
bool ScanDocuments(ExportRun* run) {
  TolvaCollection* c = run->collection;
  const bool collect = !run->haveItemList && !run->noteHandle;
  DWORD seen = 0, read = 0;
  tolva_collection* first = c->firstEntry ? c->firstEntry->FetchNext(1, 1) : nullptr;
  for (tolva_collection* e = first; e; e = e->FetchNext(0, 1)) {
    if (!c->GetAvailableDatabase(&e->link.replicaId, 1) || !c->handles[c->currentSlot]) continue;
    bool excluded = false;
    for (const UNIVERSALNOTEID& u : run->exclude)
      excluded = excluded || std::memcmp(&u, &e->link.noteUnid, sizeof u) == 0;
    if (excluded) continue;
    if (read >= 100 || (run->single && read >= 1) || seen > 10000) break;
    ++seen;
    const DBHANDLE db = c->handles[c->currentSlot];
    NOTEID id = 0;
    NOTEHANDLE note = 0;
    if (NSFDbGetNoteInfoByUNID(db, &e->link.noteUnid, &id, nullptr, nullptr, nullptr) != NOERROR ||
        NSFNoteOpenExt(db, id, 0x2000000, &note) != NOERROR)
      continue;
    bool take = true;
    if (const ViewNavigationState* vs = e->ViewState(); vs && vs->form[0]) {
      char form[64] = "";
      NSFItemGetText(note, "Form", form, sizeof form);
      take = std::strlen(form) == std::strlen(vs->form) && strcasecmp(form, vs->form) == 0;
    }
    if (take) {
      STATUS st = NOERROR;
      if (collect) st = NSFItemScan(note, CollectItemName, run->table);
      else MarkRichTextItems(note, run->table);
      ++read;
      if (st == ERR_MEMORY) {
        NSFNoteClose(note);
        c->status = ERR_MEMORY;
        return false;
      }
    }
    NSFNoteClose(note);
  }
  if (run->reportInterval && seen % run->reportInterval == 0) {
    const tolva_collection* f = c->firstEntry;
    const ViewNavigationState* vs = f ? f->ViewState() : nullptr;
    if (seen % 1000 == 0 && vs && (vs->key[0] || vs->form[0]))
      ShowUserMessageF(run->session, "%ld of %ld rows in view, %ld documents processed, %ld rows written (only those matching %s).",
                       static_cast<long>(seen), static_cast<long>(c->Count), static_cast<long>(read), 0L,
                       vs->key[0] ? "key" : "form");
    else
      ShowUserMessageF(run->session, "%ld of %ld documents, %ld checked, %ld rows written.",
                       static_cast<long>(seen), static_cast<long>(c->Count), static_cast<long>(read), 0L);
  }
  const ViewNavigationState* vs = c->firstEntry ? c->firstEntry->ViewState() : nullptr;
  if (!first || (vs && vs->form[0] && read == 0)) {
    const std::string m = WithPath(run, "No documents found to add to %s file '%s'",
                                   "No documents found to add to %s file");
    ShowAndLog(run, ERR_FAILURE, "%s", m.c_str());
    LogLine(run, "%s\n", m.c_str());
    c->status = ERR_ITEM_NOT_FOUND;
    return false;
  }
  return true;
}

bool SetUpFields(ExportRun* run) {
  TolvaCollection* c = run->collection;
  run->table = NewFieldTable(run->session, run->format);
  if (!run->table) {
    c->status = ERR_MEMORY;
    return false;
  }
  run->table->systemItems = YesNo(run, "SystemFields=", false) ? 1 : 0;
  run->table->richTextItems = YesNo(run, "RichTextFields=", true) ? 1 : 0;
  ExportFieldTable* t = run->table;
  if (run->noteHandle) {
    const char* prefixes[4] = {"Main", "Prnt", "Resp", "Link"};
    for (WORD s = 0; s < 4; ++s)
      LoadItemDefinitions(run->session, run->noteHandle, prefixes[s], 1, 20, run->format,
                          &t->counts[s], t->rows[s]);
  } else if (run->haveItemList) {
    STATUS st = ParseItemList(run->session, run->format, run->itemList.c_str(), &t->counts[kMainRows],
                              t->rows[kMainRows], &t->systemItems);
    if (st && st != ERR_BAD_ARG) {
      if (st == ERR_FAILURE && run->session->textSlot2[0] && std::strncmp(run->session->textSlot2, "Identifer", 9) == 0)
        ShowUserMessage(run->session->textSlot2);
      LogLine(run, "%s\n%s\n", kDashes, "Error with item parsing.");
      c->status = st;
      return false;
    }
    if (run->viewFormat() && !run->secondList.empty()) {
      SetUpView(run);
      run->secondList.clear();
    }
    if (!run->secondList.empty()) {
      st = ParseItemList(run->session, run->format, run->secondList.c_str(), &t->counts[kLinkRows],
                         t->rows[kLinkRows], nullptr);
      if (st && st != ERR_BAD_ARG) {
        LogLine(run, "%s\n%s\n", kDashes, "Error with linked item parsing.");
        c->status = st;
        return false;
      }
    }
  }
  // The item scan: without a list (with a definition note only when no list was passed at
  // all), or for a view entry that reads its view with a form restriction.
  const bool noList = run->noteHandle ? run->itemListNull : !run->haveItemList;
  const tolva_collection* first = c->firstEntry ? c->firstEntry->FetchNext(1, 1) : nullptr;
  const ViewNavigationState* vs = first ? first->ViewState() : nullptr;
  const bool restricted = !run->haveUnid && vs && vs->form[0];
  if (!c->firstEntry) return true;  // nothing to scan: the empty document follows
  if (noList || restricted) return ScanDocuments(run);
  return true;
}

}  // namespace


// --- the run ---------------------------------------------------------------------------------------

void SaveAsIter(TolvaCollection* collection, const char* path, const char* format,
                const char* itemList, const char* linkedOrView, WORD exportFormat,
                const char* options, WORD optionsLength, char* output, int toFile,
                const UNIVERSALNOTEID* unid, QueryLinkDataCallback queryLinkData,
                ActOnTextCallback actOnText) {
  if (!collection || !collection->session) return;
  auto owned = std::make_unique<ExportRun>();
  ExportRun* run = owned.get();
  TolvaCollection* c = collection;
  run->collection = c;
  run->session = c->session;
  run->havePath = path && *path;
  if (run->havePath) run->path = path;
  run->toFile = toFile != 0;
  run->richTextFormat = format ? format : "XHTML";
  run->itemListNull = itemList == nullptr;
  if (itemList) run->itemList = itemList;
  run->haveItemList = itemList && *itemList && std::strcmp(itemList, "*") != 0;
  if (linkedOrView) run->secondList = linkedOrView;
  run->format = exportFormat;
  if (options) run->options.assign(options, optionsLength ? strnlen(options, optionsLength) : std::strlen(options));
  run->callerBuffer = output;
  if (unid) {
    run->haveUnid = true;
    run->unid = *unid;
  }

  // A file failure of the run is told with the path and reason recorded where it happened.
  ClearFileFault();
  // 1. Debug level, counters, options index.
  run->debugLevel = RefreshTraceLevel(run->session);
  c->EntriesProcessed = 0;
  IndexProperties(run->options.c_str(), run->indexStore);
  run->index = run->indexStore.view();
  // 3. The definition note.
  if (!ReadDefinitionNote(run)) return;
  // 4. Sort.
  if (YesNo(run, "Sort=", false)) c->SortCollection(nullptr, nullptr, nullptr, run->options.c_str());
  // 5, 6. Excluded documents, resumption.
  ReadExcludesAndResume(run);
  // 7. Callbacks.
  if (queryLinkData) c->QueryLinkData = queryLinkData;
  if (actOnText) c->ActOnText = actOnText;
  run->actOnText = c->ActOnText ? c->ActOnText : StoreActOnText;
  // 8. Output folder and default name. 9. The start time.
  ReadOutputFolder(run);
  OSCurrentTIMEDATE(&run->runStart);
  run->intervalStart = run->documentStart = run->runStart;
  // 10. Flavour. 11. List entries, folders.
  ReadFlavour(run);
  run->separateListEntries = run->xml() && YesNo(run, "SeparateListEntries=", true);
  run->unidAsFolder = YesNo(run, "UNIDAsFolder=", true);
  // 12. One object.
  run->single = run->flavour == Flavour::kVuzode || run->haveUnid;
  if (run->json() && run->flavour != Flavour::kCloud) {
    if (IsWord(run, "Single=", "Yes")) run->single = true;
    else if (IsWord(run, "Single=", "No")) run->single = false;
  }
  // 13. Dates, the XML declaration.
  std::string iso;
  if (OptionValue(run, "ISODate=", &iso, 10)) {
    char* end = nullptr;
    const long code = std::strtol(iso.c_str(), &end, 10);
    run->dateFormat = end != iso.c_str() && code >= 0 && code <= 7 ? static_cast<WORD>(code) : 0;
  }
  std::string skip;
  run->writeDeclaration = !(OptionValue(run, "SkipDoctype=", &skip, 10) && strcasecmp(skip.c_str(), "No") != 0);
  // 15. Character set. 16. Byte-order mark.
  ReadCharset(run);
  if (run->csv()) run->addBom = YesNo(run, "AddBOM=", run->charsetNamed && run->charset == kCharsetUtf8);
  // 14, 17. Rendering options and the attachment folder.
  BuildRenderOptions(run);
  // 18. Log, output file. 19. Block. 20. Head lines.
  if (run->toFile) OpenExportLog(run);
  if (!OpenOutput(run) || !TakeBlock(run)) {
    Finish(run, false);
    return;
  }
  WriteOutputHead(run);
  // 21. Database.
  if (!OpenRunDatabase(run)) {
    Finish(run, false);
    return;
  }
  // 22. Related documents, repetition, events, progress.
  ReadRelatedOptions(run);
  ReadRepetitionOptions(run);
  // 23. Field table, view, item scan.
  if (!SetUpFields(run)) {
    Finish(run, false);
    return;
  }
  // 24. The remaining switches.
  ReadLastSwitches(run);
  // 25. Prologue. 26. The view's columns. 27. The documents.
  WritePrologue(run);
  if (run->viewFormat()) SetUpViewColumns(run);
  RunDocuments(run);
  Finish(run, true);
}

}  // namespace exporter
