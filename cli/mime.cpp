// MIME export of one item from the command line.
//
//   tolva item export-mime DB NOTE ITEM OUT [--options "..."]
//       the item with its document as a mail (.eml, .mbox), a web archive (.mht), for any other
//       name the message with the web archive's headers and the attached files; standard
//       output ("<stdout>.eml"); JSON=Yes: the JSON form of the MIME tree
//   tolva item generate-mime DB NOTE ITEM [--part N] [--options "..."]
//       the message through a 64 KB buffer to standard output (N: one part of it)
//   tolva item convert-mime DB NOTE ITEM [--options "..."]
//       the item replaced by MIME part items in its note (Overwrite=No keeps an existing
//       item and fails), saved
//
// --options holds the MIME options and the rendering options together. Every command gives
// the message a plain-text part beside the HTML part (a web archive keeps its page alone).
// Failures print the status and the secondary code and exit 1; wrong usage exits 2.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/formats.h"
#include "cli/host.h"
#include "cli/item_access.h"
#include "convert/mime/export.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/loader.h"
#include "records/records.h"
#include "session/caches.h"
#include "session/propstring.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace tolva_cli {

namespace {

int ExportMime(const std::vector<std::string>& args);
int GenerateMime(const std::vector<std::string>& args);
int ConvertMime(const std::vector<std::string>& args);

const std::string kExportMimeDetails =
    "What OUT's ending writes:\n" + FormatLines("item export-mime") +
    "  any other ending: the message of a web archive's headers (no mail headers) with the page,\n"
    "  a plain-text part beside it and the document's attached files: multipart/mixed when it has\n"
    "  attached files, else multipart/alternative.\n\n" +
    "Options (--options \"Name=value ...\"): AjaxID=, AllFields=, AltMimeField=, AttachedFile=,\n"
    "CacheJournalHeader=, CVTB=, DefaultBCC=, Envelope=, EvalHandle=, ExpBlindCopyTo=, ExpCopyTo=,\n"
    "ExpDate=, ExpDeliveredDate=, ExpFrom=, ExpImportance=, ExpMimeOLE=, ExpMimeVer=, ExpReceived=,\n"
    "ExpSubject=, ExpTo=, ExpUnsent=, IncludeDrafts=, MimeTrack=, QuotedPrintable=, ResolveGroups=,\n"
    "ResolveINET=, SkipHTML=, UseAttachedFile=, UseAttachedImages=, UseCachedFile=, UseMailFields=,\n"
    "and the rendering options (`tolva render --help` lists them).\n"
    "Real mail headers need UseMailFields=Yes: without it From is a generated address and To is\n"
    "\"undisclosed-recipients:;\"; with it From, To, Cc, Bcc, the dates and the importance come from\n"
    "the document's mail items. ExpFrom=, ExpTo=, ExpCopyTo=, ExpSubject= and the other Exp options\n"
    "set a header outright.\n";
const Command kExportMime{"item", "export-mime", "DB NOTE ITEM OUT [--options \"...\"]",
                          "write an item with its document as a mail (.eml, .mbox) or a web "
                          "archive (.mht); JSON=Yes: the MIME tree as JSON",
                          ExportMime,
    kExportMimeDetails.c_str()};
const Command kGenerateMime{"item", "generate-mime", "DB NOTE ITEM [--part N] [--options \"...\"]",
                            "print an item's MIME message (N: one part of it) through the "
                            "caller-buffer road",
                            GenerateMime,
    "Options (--options \"Name=value ...\"): the MIME export's options (`tolva item export-mime --help`\n"
    "lists them).\n"};
const Command kConvertMime{"item", "convert-mime", "DB NOTE ITEM [--options \"...\"]",
                           "replace an item by its MIME form (part items) in its note, saved",
                           ConvertMime,
    "Options (--options \"Name=value ...\"): ForceSave=, Overwrite=, ProcName=, and the MIME export's\n"
    "options (`tolva item export-mime --help` lists them).\n"};
CommandRegistrar exportMimeCommand(kExportMime);
CommandRegistrar generateMimeCommand(kGenerateMime);
CommandRegistrar convertMimeCommand(kConvertMime);

constexpr DWORD kGenerateBuffer = 64 * 1024;

// The words after the fixed ones: --options, and --part where allowed. False with *why
// saying what it refuses ("" when the usage line says it).
bool ReadFlags(const std::vector<std::string>& args, size_t from, std::string* options, int* part,
               std::string* why = nullptr) {
  for (size_t i = from; i < args.size(); ++i) {
    if (i + 1 < args.size() && OptionIs(args, i, "--options")) {
      *options = args[++i];
    } else if (part && i + 1 < args.size() && OptionIs(args, i, "--part")) {
      char* end = nullptr;
      const std::string& text = args[++i];
      const long n = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || !end || *end || n < 0 || n > 65535) {
        if (why) *why = "--part is a part number 0-65535: '" + text + "'";
        return false;
      }
      *part = static_cast<int>(n);
    } else {
      return false;
    }
  }
  return true;
}

int ExportMime(const std::vector<std::string>& args) {
  std::string options;
  if (args.size() < 4 || !ReadFlags(args, 4, &options, nullptr)) return UsageError(kExportMime);
  if (int rc = CheckOptionString("export-mime --options", options)) return rc;
  // "<stdout>.eml" and the like go to standard output: no file, no folder.
  const bool toStdout = args[3].rfind("<stdout>.", 0) == 0;
  OutputPlace place;
  if (!toStdout)
    if (int rc = place.File(args[3])) return rc;
  OpenedItem opened;
  if (int rc = OpenItem(args[0], args[1], args[2], &opened)) return rc;
  TolvaRTItem& item = *opened.item;
  const std::string lmbcs = ToLmbcs(options);
  item.ExportToMIME(args[3].c_str(), nullptr, kDefaultTextPartHeader, "HTML", lmbcs.c_str(),
                    static_cast<WORD>(lmbcs.size()), lmbcs.c_str(), static_cast<WORD>(lmbcs.size()),
                    nullptr);
  if (item.status)
    return ItemFailed("the MIME export of " + ItemName(args[0], args[1], args[2]) + " to " + args[3],
                      item);
  return place.Done(0);
}

int GenerateMime(const std::vector<std::string>& args) {
  std::string options;
  int part = 0;
  std::string why;
  if (args.size() < 3 || !ReadFlags(args, 3, &options, &part, &why)) return UsageError(kGenerateMime, why);
  if (int rc = CheckOptionString("generate-mime --options", options)) return rc;
  OpenedItem opened;
  if (int rc = OpenItem(args[0], args[1], args[2], &opened)) return rc;
  TolvaRTItem& item = *opened.item;
  const std::string lmbcs = ToLmbcs(options);
  std::vector<char> buffer(kGenerateBuffer, 0);
  DWORD length = kGenerateBuffer;
  // No callback: the text collects in the session cache "ActOnText", written out at the end.
  item.GenerateMIMEForRTItem(part, nullptr, kDefaultTextPartHeader, "HTML", lmbcs.c_str(),
                             static_cast<WORD>(lmbcs.size()), lmbcs.c_str(),
                             static_cast<WORD>(lmbcs.size()), buffer.data(), &length, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr);
  if (item.status)
    return ItemFailed("the MIME message of " + ItemName(args[0], args[1], args[2]), item);
  // The message's lines end CR LF, as in every mail file the host writes.
  if (WriteCacheEntriesToMailFile(opened.session.get(), item.hNote, stdout, kActOnTextCache))
    return StandardOutputFailure();
  return 0;
}

int ConvertMime(const std::vector<std::string>& args) {
  std::string options;
  if (args.size() < 3 || !ReadFlags(args, 3, &options, nullptr)) return UsageError(kConvertMime);
  if (int rc = CheckOptionString("convert-mime --options", options)) return rc;
  std::string lmbcs = ToLmbcs(options);
  char probe[8];
  if (!GetPropertyValueN(lmbcs.c_str(), "Overwrite=", probe, 7))
    lmbcs = lmbcs.empty() ? "Overwrite=Yes" : lmbcs + " Overwrite=Yes";
  // The note is saved here, unforced, not by the conversion (which forces its save): when
  // another writer changed the note meanwhile, the conversion runs once more on the note as it
  // is then.
  if (!GetPropertyValueN(lmbcs.c_str(), "OverrideSave=", probe, 7)) lmbcs += " OverrideSave=Yes";
  const std::string name = ToLmbcs(args[2]);
  return WithConflictRetry("the MIME conversion of " + ItemName(args[0], args[1], args[2]), [&]() {
    OpenedItem opened;
    if (int rc = OpenItem(args[0], args[1], args[2], &opened)) return rc;
    TolvaRTItem& item = *opened.item;
    // A body that does not load whole (its stored value cut short) would be replaced by the
    // part that loaded: the rest would be lost for good.
    if (RecordList* list = LoadRichTextRecords(&item, nullptr, 0, nullptr, 0)) {
      const bool cut = RecordListIncomplete(list);
      FreeRecordList(opened.session.get(), list);
      if (cut)
        return Failure("the MIME conversion of " + ItemName(args[0], args[1], args[2]) + ": item " + args[2] +
                           " did not load whole (its stored value is cut short); nothing changed",
                       ERR_RECORD_SHORT);
    }
    item.ConvertToMIME(name.c_str(), nullptr, kDefaultTextPartHeader, "HTML", lmbcs.c_str(),
                       static_cast<WORD>(lmbcs.size()), lmbcs.c_str(), static_cast<WORD>(lmbcs.size()),
                       nullptr);
    // The conversion's answer for MIME items of that name that Overwrite=No keeps.
    constexpr WORD kTargetExists = 260;
    if (item.status == kTargetExists)
      return Failure("the MIME conversion of " + ItemName(args[0], args[1], args[2]) + ": item " + args[2] +
                     " is there, and Overwrite=No keeps it; nothing changed (the MIME items take its "
                     "name: leave Overwrite= out, or give Overwrite=Yes)");
    if (item.status)
      return ItemFailed("the MIME conversion of " + ItemName(args[0], args[1], args[2]), item);
    return SaveAnswer(NSFNoteUpdate(item.hNote, 0), "saving note " + args[1] + " of " + args[0]);
  });
}

}  // namespace
}  // namespace tolva_cli
