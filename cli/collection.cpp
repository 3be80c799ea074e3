// tolva collection: builds a collection from one database and walks it.
//
//   tolva collection DB (--formula F | --view V [--key K] | --ft Q | --ids ID,ID,...)
//                    [--options "..."] [--sort OPTIONS]
//
// Prints one line per document, "noteid<TAB>UNID<TAB>category1 key<TAB>title key" (the note id
// in decimal; the keys of --sort, empty without), then "count=N" (the collection's count).
// --ids takes note ids as this command prints them, 0x-hexadecimal ids and UNIDs; each must
// name a document of DB. A formula that does not compile and a view that does not exist fail
// before anything is built (the library's builders answer only the count).
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/host.h"
#include "collections/collection.h"
#include "platform/notes.h"
#include "platform/status.h"
#include "session/charset.h"
#include "session/design.h"
#include "tolva/collection.h"
#include "tolva/session.h"

namespace {

struct Request {
  std::string db, formula, view, key, ft, options, sort;
  std::vector<std::string> ids;
  bool haveFormula = false, haveView = false, haveFt = false, haveIds = false, haveSort = false;
};

// Reads the arguments (UTF-8, turned into LMBCS here); false on a usage error.
bool Parse(const std::vector<std::string>& args, Request* r) {
  if (args.empty() || tolva_cli::IsOptionWord(args, 0)) return false;
  r->db = tolva_cli::DatabasePath(args[0]);
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!tolva_cli::IsOptionWord(args, i) || i + 1 >= args.size()) return false;
    const std::string v = LmbcsFromUtf8(args[++i]);
    if (a == "--formula") r->formula = v, r->haveFormula = true;
    else if (a == "--view") r->view = v, r->haveView = true;
    else if (a == "--key") r->key = v;
    else if (a == "--ft") r->ft = v, r->haveFt = true;
    else if (a == "--options") r->options = v;
    else if (a == "--sort") r->sort = v, r->haveSort = true;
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
  const int ways = r.haveFormula + r.haveView + r.haveFt + r.haveIds;
  if (ways == 0) return "--formula, --view, --ft or --ids names the documents";
  if (ways > 1) return "one of --formula, --view, --ft and --ids names the documents";
  if (!r.key.empty() && !r.haveView) return "--key needs --view";
  if (r.haveIds && r.ids.empty()) return "--ids names no note";
  return "";
}

int Run(const std::vector<std::string>& args);

const tolva_cli::Command kCommand = {
    "", "collection",
    "DB (--formula F | --view V [--key K] | --ft Q | --ids ID,ID,...) [--options \"...\"] "
    "[--sort OPTIONS]",
    "build a collection and walk it: noteid, UNID, category 1 key and title key per document",
    Run,
    "Options (--options \"Name=value ...\"): AllowBlanks=, Category1=, Category2=, Charset=, Filter=,\n"
    "ISODate=, LateBinding=, MaxToAdd=, MaxToInclude=, ReportInterval=, RestrictToCategory=,\n"
    "RestrictToForm=, SkipChecks=, SkipInitial=, SkipInvalid=.\n"
    "Sort (--sort \"Name=value ...\"): Cat1Sort=, Cat2Sort=, Category1=, Category2=, Sort=, Title=,\n"
    "TitleSort=.\n"};
const tolva_cli::CommandRegistrar kRegistrar(kCommand);

int Run(const std::vector<std::string>& args) {
  Request r;
  if (!Parse(args, &r)) return tolva_cli::UsageError(kCommand);
  if (const std::string why = Refusal(r); !why.empty()) return tolva_cli::UsageError(kCommand, why);
  const std::string options = Utf8FromLmbcs(r.options), sort = Utf8FromLmbcs(r.sort);
  if (int rc = tolva_cli::CheckOptionString("collection --options", options)) return rc;
  if (int rc = tolva_cli::CheckOptionString("collection --sort", sort)) return rc;
  if (STATUS s = NotesInit(nullptr)) return tolva_cli::Failure("start-up failed", s);
  int rc = 0;
  {
    std::vector<std::string> ids;
    // A formula's or the ids' build runs on the database the check opened (one open for the
    // command).
    DBHANDLE checked = 0;
    rc = tolva_cli::CheckCollectionSource(args[0], r.db, r.haveFormula ? &r.formula : nullptr,
                                          r.haveView ? &r.view : nullptr,
                                          r.haveIds ? &r.ids : nullptr, &ids,
                                          r.haveFormula || r.haveIds ? &checked : nullptr);
    LSXLsiSession session;
    TolvaCollection c(&session);
    const char* opts = r.options.c_str();
    if (rc) {
    } else if (r.haveFormula) {
      c.AddByFormulaInternal(checked, r.formula.c_str(), opts);
      NSFDbClose(checked);  // the collection keeps a handle of its own
    } else if (r.haveView) {
      c.AddByView("", r.db.c_str(), r.view.c_str(), r.key.c_str(), opts);
    } else if (r.haveFt) {
      c.AddByFTSearch("", r.db.c_str(), r.ft.c_str(), opts);
    } else {
      std::vector<const char*> names;
      for (const std::string& id : ids) names.push_back(id.c_str());
      c.AddDocsInternal(checked, names.data(), names.size());
      NSFDbClose(checked);
    }
    if (rc) {
    } else if (c.status) {
      rc = tolva_cli::Failure("building the collection from " + args[0] + " failed", c.status);
    } else if (r.haveSort && !c.SortCollection(nullptr, nullptr, nullptr, r.sort.c_str())) {
      // The library's message says why (a formula that does not compile, an unknown name).
      rc = tolva_cli::LibraryFailure("the collection could not be sorted by '" + sort + "'");
    }
    // The lines go out once the walk is whole: a document that cannot be read fails the
    // command, and no list stops short of it.
    std::string lines;
    if (rc == 0 && c.firstEntry) {
      // The note ids of a database's entries are looked up in one read transaction, not one
      // per entry.
      DBHANDLE scoped = 0;
      std::optional<DbReadScope> read;
      for (tolva_collection* e = c.firstEntry->FetchNext(1, 1); e && rc == 0; e = e->FetchNext(0, 1)) {
        const UNIVERSALNOTEID unid = e->link.noteUnid;
        if (unid.File.Innards[0] == 0 && unid.Note.Innards[0] == 0) continue;  // a category row
        char text[33];
        UNIDText(unid, text);
        // A search knew the note id: with one database in the pool it is the one to print.
        NOTEID id = c.slotCount == 1 ? e->noteId : 0;
        if (id == 0 && c.GetAvailableDatabase(&e->link.replicaId, 1) && c.handles[c.currentSlot]) {
          const DBHANDLE db = c.handles[c.currentSlot];
          if (db != scoped) {
            read.reset();
            read.emplace(db);
            scoped = db;
          }
          const STATUS st = NSFDbGetNoteInfoByUNID(db, &unid, &id, nullptr, nullptr, nullptr);
          if (st == ERR_NOTE_NOT_FOUND) continue;  // deleted since the view was read
          if (st) {
            rc = tolva_cli::UnreadableNote(args[0], text, st);
            break;
          }
        }
        const EntrySortKey* k = e->SortKey();
        // Keys are kept in the set they were made in; both keys of an entry share it.
        const std::string category =
            k && k->group ? Utf8FromLmbcs(KeyLmbcs(k->group->category1, k->titleKeyCharset)) : "";
        const std::string title = k ? Utf8FromLmbcs(KeyLmbcs(k->titleKey, k->titleKeyCharset)) : "";
        lines += std::to_string(id) + "\t" + text + "\t" + category + "\t" + title + "\n";
      }
    }
    if (rc == 0) std::printf("%scount=%lu\n", lines.c_str(), static_cast<unsigned long>(c.Count));
  }
  NotesTerm();
  return rc;
}

}  // namespace
