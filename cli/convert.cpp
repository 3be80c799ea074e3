// Item exports from the command line: HTML (with the mail memo header), the in-note HTML
// targets, EPUB books and iCalendar.
//
//   tolva item export-html DB NOTE ITEM OUT --format XHTML|HTML|"Plain Text" [--memo]
//       [--options "..."]        the item rendered into OUT (UTF-8 unless Charset= says
//                                otherwise); --memo: the mail memo header above the body
//   tolva item convert-html DB NOTE ITEM [--field NAME] [--text] [--format F] [--options "..."]
//                                the rendering stored in the note (a rich-text item, text
//                                items with --text, or one raw record with CreateRTItem=No)
//   tolva item export-epub DB NOTE ITEM OUT.epub [--options "..."]
//   tolva item export-ics DB OUT.ics NOTE... [--item NAME] [--options "..."]
//                                one calendar of the notes' entries
//
// Failures print the status and the secondary code and exit 1; wrong usage exits 2.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <strings.h>
#include <vector>

#include "cli/commands.h"
#include "cli/formats.h"
#include "cli/host.h"
#include "cli/item_access.h"
#include "convert/calendar/ics.h"
#include "platform/files.h"
#include "platform/notes.h"
#include "records/describe.h"
#include "session/propstring.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace tolva_cli {

namespace {

int ExportHtml(const std::vector<std::string>& args);
int ConvertHtml(const std::vector<std::string>& args);
int ExportEpub(const std::vector<std::string>& args);
int ExportIcs(const std::vector<std::string>& args);

const std::string kExportHtmlUsage =
    "DB NOTE ITEM OUT --format " + FormatNames("item export-html", "|", true) + " [--memo] [--options \"...\"]";
const std::string kExportHtmlDetails = "Formats (--format):\n" + FormatLines("item export-html") +
                                      "\n"
                                      "Options (--options \"Name=value ...\"): EvalHandle=, PassthruHTML=, and the rendering options\n"
                                      "(`tolva render --help` lists them).\n";
const Command kExportHtml{
    "item", "export-html", kExportHtmlUsage.c_str(),
    "render an item into an HTML, XHTML or text file; --memo: the mail memo header above it",
    ExportHtml, kExportHtmlDetails.c_str()};
const Command kConvertHtml{
    "item", "convert-html",
    "DB NOTE ITEM [--field NAME] [--text] [--format F] [--options \"...\"]",
    "store an item's rendering in its note (a rich-text item, or text items with --text)",
    ConvertHtml,
    "Options (--options \"Name=value ...\"): EvalHandle=, Overwrite=, PassthruHTML=, and the rendering\n"
    "options (`tolva render --help` lists them).\n"};
const std::string kExportEpubDetails = "What it writes:\n" + FormatLines("item export-epub") +
                                      "\n"
                                      "Options (--options \"Name=value ...\"): BookProducedBy=, and the rendering options\n"
                                      "(`tolva render --help` lists them).\n";
const Command kExportEpub{"item", "export-epub", "DB NOTE ITEM OUT.epub [--options \"...\"]",
                          "write an item with its document as an EPUB book", ExportEpub,
                          kExportEpubDetails.c_str()};
const std::string kExportIcsDetails = "What it writes:\n" + FormatLines("item export-ics") +
                                     "\n"
                                     "Options (--options \"Name=value ...\"): ICSEscape=, ICSImages=, OutputAllToEvent=, and the\n"
                                     "rendering options (`tolva render --help` lists them).\n";
const Command kExportIcs{"item", "export-ics",
                         "DB OUT.ics NOTE... [--item NAME] [--options \"...\"]",
                         "write the calendar entries of the notes as one iCalendar file",
                         ExportIcs, kExportIcsDetails.c_str()};
CommandRegistrar exportHtmlCommand(kExportHtml);
CommandRegistrar convertHtmlCommand(kConvertHtml);
CommandRegistrar exportEpubCommand(kExportEpub);
CommandRegistrar exportIcsCommand(kExportIcs);

// convert-html stores what render writes: the same formats.
bool KnownFormat(const char* command, const std::string& f) { return FindFormat(command, f) != nullptr; }

std::string UnknownFormat(const char* command, const std::string& f) {
  return "unknown format '" + f + "' (" + FormatNames(command, ", ", true) + ")";
}

std::string WithUtf8(std::string options) {
  char probe[8];
  if (!GetPropertyValueN(options.c_str(), "Charset=", probe, 7))
    options = options.empty() ? "Charset=UTF-8" : options + " Charset=UTF-8";
  return options;
}

// Splits the words after the fixed ones into --name value pairs and flags.
struct Flags {
  std::string format, options, field, item;
  bool memo = false, text = false, formatGiven = false;
};
bool ReadFlags(const std::vector<std::string>& args, size_t from, Flags* f, bool allowMemo,
               bool allowField) {
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!IsOptionWord(args, i)) {
      return false;
    } else if (a == "--memo" && allowMemo) {
      f->memo = true;
    } else if (a == "--text" && allowField) {
      f->text = true;
    } else if (i + 1 < args.size() && a == "--format") {
      f->format = args[++i];
      f->formatGiven = true;
    } else if (i + 1 < args.size() && a == "--options") {
      f->options = args[++i];
    } else if (i + 1 < args.size() && a == "--field" && allowField) {
      f->field = args[++i];
    } else {
      return false;
    }
  }
  return true;
}

int ExportHtml(const std::vector<std::string>& args) {
  if (args.size() < 4) return UsageError(kExportHtml);
  Flags f;
  f.format = "HTML";
  if (!ReadFlags(args, 4, &f, true, false)) return UsageError(kExportHtml);
  if (!f.formatGiven) return UsageError(kExportHtml, "--format names the page's format");
  if (!KnownFormat("item export-html", f.format))
    return UsageError(kExportHtml, UnknownFormat("item export-html", f.format));
  const bool plain = strcasecmp(f.format.c_str(), "Plain Text") == 0;
  if (f.memo && plain) return Usage("item export-html: --memo needs HTML or XHTML");
  const std::string& out = args[3];
  const bool device = IsDevice(out);
  // The page and its pictures go where a link at OUT leads, together.
  const std::string written = WrittenPath(out);
  // A page's pictures go into a folder named after it without its extension: a page without
  // one would be that folder.
  const std::string base = std::filesystem::path(out).filename().string();
  if (!plain && !device && base.find('.') == std::string::npos)
    return Failure("cannot write " + out + ": an HTML page's name needs an extension (" + out +
                   ".html): its pictures go into a folder of its name without one");
  OutputPlace place;
  if (int rc = place.File(out)) return rc;
  // Its pictures and attachments go beside it (into a scratch folder, dropped, for a device),
  // and go again when the export fails.
  std::optional<ScratchFolder> scratch;
  std::string extra;
  char probe[8];
  if (device && !GetPropertyValueN(f.options.c_str(), "BasePathname=", probe, 7)) {
    const std::string& side = scratch.emplace().path();
    const char quote = ChooseQuoteChar(side.c_str(), static_cast<WORD>(side.size()));
    extra = std::string(" BasePathname=") + quote + side + quote;
  } else if (!device) {
    const std::string parent = std::filesystem::path(written).parent_path().string();
    if (int rc = place.Folder(parent.empty() ? "." : parent)) return rc;
  }
  OpenedItem opened;
  if (int rc = OpenItem(args[0], args[1], args[2], &opened)) return rc;
  TolvaRTItem& item = *opened.item;
  const std::string what = "the export of " + ItemName(args[0], args[1], args[2]) + " to " + out;
  const std::string options = OptionsToLmbcs(WithUtf8(f.options) + extra);
  item.ExportToHTML(written.c_str(), f.format.c_str(), options.c_str(),
                    static_cast<WORD>(options.size()), nullptr);
  if (item.status) return ItemFailed(what, item);
  if (!f.memo) return place.Done(0);
  // The memo header goes right after the page's body tag; a message's HTML part may be a
  // fragment without one: the header then opens it. A page that cannot take it goes again
  // with everything the export wrote (the place's run; a page it replaced comes back).
  std::ifstream in(out, std::ios::binary);
  std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  size_t body = page.find("<body");
  if (body != std::string::npos) body = page.find('>', body);
  if (body == std::string::npos) {
    if (page.find("<html") != std::string::npos || page.find("<HTML") != std::string::npos)
      return Failure(what + ": the page has no body to put the memo header in");
    body = static_cast<size_t>(-1);  // the header goes in front
  }
  std::vector<char> header(256 * 1024, 0);
  if (WORD st = item.WrapMailFields(written.c_str(), header.data(), static_cast<DWORD>(header.size()),
                                    nullptr, 0))
    return Failure(what + ": the memo header cannot be made", st);
  page.insert(body + 1, header.data());
  // The header's spacer picture comes from the database's design when it has one; else a
  // transparent pixel stands in, so that the page refers to no missing file.
  if (!device) {
    const std::string parent = std::filesystem::path(written).parent_path().string();
    const std::string spacer = JoinPath(parent.empty() ? "." : parent, "spacer.gif");
    static const unsigned char kPixel[] = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
        0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    if (page.find("spacer.gif") != std::string::npos && access(spacer.c_str(), F_OK) != 0)
      if (WriteFileReplacing(spacer, kPixel, sizeof kPixel)) return FileFailure(spacer, LastFileFault().error);
  }
  ReplacingFile file;
  if (file.Open(out) || file.Write(page.data(), page.size()) || file.Commit())
    return FileFailure(out, file.Error());
  return place.Done(0);
}

int ConvertHtml(const std::vector<std::string>& args) {
  if (args.size() < 3) return UsageError(kConvertHtml);
  Flags f;
  f.format = "HTML";
  if (!ReadFlags(args, 3, &f, false, true)) return UsageError(kConvertHtml);
  if (!KnownFormat("render", f.format)) return UsageError(kConvertHtml, UnknownFormat("render", f.format));
  const std::string field = ToLmbcs(f.field.empty() ? args[2] : f.field);
  const std::string options = OptionsToLmbcs(f.options);
  // Saved unforced: when another writer changed the note meanwhile, the conversion runs once
  // more on the note as it is then.
  return WithConflictRetry("the HTML conversion of " + ItemName(args[0], args[1], args[2]), [&]() {
    OpenedItem opened;
    if (int rc = OpenItem(args[0], args[1], args[2], &opened)) return rc;
    TolvaRTItem& item = *opened.item;
    if (f.text)
      item.ConvertToHTMLText(field.c_str(), f.format.c_str(), options.c_str(),
                             static_cast<WORD>(options.size()), nullptr);
    else
      item.ConvertToHTML(field.c_str(), f.format.c_str(), options.c_str(),
                         static_cast<WORD>(options.size()), nullptr);
    // The conversions' own answer for a target that is there already: without --field the
    // target is the item itself, so say how to go on.
    constexpr WORD kTargetExists = 260;
    if (item.status == kTargetExists)
      return Failure("the HTML conversion of " + ItemName(args[0], args[1], args[2]) + " failed: item " +
                     (f.field.empty() ? args[2] : f.field) +
                     " exists (Overwrite=Yes in --options replaces it; --field names another item)");
    if (item.status)
      return ItemFailed("the HTML conversion of " + ItemName(args[0], args[1], args[2]), item);
    return SaveAnswer(NSFNoteUpdate(item.hNote, 0), "saving note " + args[1] + " of " + args[0]);
  });
}

int ExportEpub(const std::vector<std::string>& args) {
  if (args.size() < 4) return UsageError(kExportEpub);
  Flags f;
  if (!ReadFlags(args, 4, &f, false, false) || f.formatGiven) return UsageError(kExportEpub);
  OutputPlace place;
  if (int rc = place.File(args[3])) return rc;
  OpenedItem opened;
  if (int rc = OpenItem(args[0], args[1], args[2], &opened)) return rc;
  const std::string options = OptionsToLmbcs(f.options);
  opened.item->ExportToEPub(args[3].c_str(), "XHTML", options.c_str(),
                            static_cast<WORD>(options.size()), nullptr);
  if (opened.item->status)
    return ItemFailed("the EPUB export of " + ItemName(args[0], args[1], args[2]) + " to " + args[3],
                      *opened.item);
  return place.Done(0);
}

int ExportIcs(const std::vector<std::string>& args) {
  if (args.size() < 3) return UsageError(kExportIcs);
  std::string itemName = "Body", options;
  std::vector<std::string> notes;
  for (size_t i = 2; i < args.size(); ++i) {
    if (OptionIs(args, i, "--item") && i + 1 < args.size()) itemName = args[++i];
    else if (OptionIs(args, i, "--options") && i + 1 < args.size()) options = args[++i];
    else if (IsOptionWord(args, i)) return UsageError(kExportIcs);
    else notes.push_back(args[i]);
  }
  if (notes.empty()) return UsageError(kExportIcs);
  const std::string& out = args[1];
  OutputPlace place;
  if (int rc = place.File(out)) return rc;
  OpenedItem opened;
  if (int rc = StartItem(&opened)) return rc;
  std::vector<std::unique_ptr<TolvaRTItem>> items;
  for (const std::string& note : notes) {
    NoteRef ref;
    if (!ParseNoteRef(note, &ref)) return BadNoteRef("NOTE", note);
    auto item = std::make_unique<TolvaRTItem>(opened.session.get());
    const std::string name = ToLmbcs(itemName);
    // A calendar entry may have no rich text: the item is made (in memory) when missing.
    const std::string path = DatabasePath(args[0]);
    const WORD st = ref.byUnid ? item->Connect("", path.c_str(), &ref.unid, name.c_str(), 1, nullptr)
                               : item->Connect("", path.c_str(), ref.id, name.c_str(), 1, nullptr);
    if (st || !item->IsConnected) {
      // Which of the two is missing: the database or the note.
      DBHANDLE db = 0;
      STATUS why = NSFDbOpen(path.c_str(), &db);
      if (why) return Failure("cannot open database " + args[0], why);
      NOTEID id = 0;
      why = FindNote(db, ref, &id);
      NSFDbClose(db);
      return Failure("cannot open " + NoteName(ref) + " in " + args[0],
                     why ? why : st ? st : ERR_FAILURE);
    }
    items.push_back(std::move(item));
  }
  // The calendar replaces OUT only when whole.
  ReplacingFile file;
  if (file.Open(out)) return FileFailure(out, file.Error());
  RecordingStream stream(file.Descriptor());
  if (!stream.Stream()) return FileFailure(out, errno);
  // One zone list for the whole calendar: each zone is defined once.
  timezone_ics_info* zones = nullptr;
  for (auto& item : items) AddTimeZoneOfNote(opened.session.get(), item->hNote, &zones);
  const std::string lmbcsOptions = ToLmbcs(options);
  int first = 1;
  int rc = 0;
  for (size_t i = 0; i < items.size() && rc == 0; ++i) {
    items[i]->GenerateICSForRTItem(nullptr, lmbcsOptions.c_str(),
                                   static_cast<WORD>(lmbcsOptions.size()), nullptr, 0, nullptr,
                                   nullptr, stream.Stream(), &first, zones, i + 1 == items.size());
    // A write to OUT that failed is told as such, not as the calendar's status.
    if (items[i]->status) {
      if (int error = stream.Finish()) rc = FileFailure(out, error);
    }
    if (items[i]->status && !rc)
      rc = ItemFailed("the calendar export of note " + notes[i] + " in " + args[0], *items[i]);
  }
  FreeTimeZoneList(opened.session.get(), zones);
  if (rc == 0)
    if (int error = stream.Finish()) rc = FileFailure(out, error);
  if (rc == 0 && file.Commit()) rc = FileFailure(out, file.Error());
  return place.Done(rc);
}

}  // namespace
}  // namespace tolva_cli
