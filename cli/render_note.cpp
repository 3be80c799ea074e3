// tolva item: documents rendered through their forms, design elements copied with what they
// depend on.
//
//   tolva item render-note DB NOTE ITEM DOC [FORM [PROPS]]
//       fills ITEM of NOTE with document DOC (of the same database) as it looks through FORM
//       (by default its own form) and saves NOTE.
//   tolva item copy-with-dependencies DB KIND NAME TARGET-DB [PROPS]
//       copies the design element NAME of KIND (form, subform, page, image, file, xpage,
//       control) into TARGET-DB with its dependencies (Overwrite=, Exclude=).
//   tolva item find-dependencies DB KIND NAME [PROPS]
//       reports the element's dependencies and prints the source database's theme.
//
// A NOTE or DOC is a note id (decimal as printed, or 0x-hexadecimal) or a 32-digit UNID. Each
// prints nothing on success but the theme find-dependencies reports; the design copy's
// progress lines show with -v.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/chunk_commands.h"
#include "cli/commands.h"
#include "cli/host.h"
#include "cli/item_access.h"
#include "item/rtitem.h"
#include "platform/notes.h"
#include "session/design.h"
#include "tolva/rtitem.h"

namespace tolva_cli {
namespace {

int RunRenderNote(const std::vector<std::string>& args);
int RunCopyWithDependencies(const std::vector<std::string>& args);
int RunFindDependencies(const std::vector<std::string>& args);

const Command kRenderNote{"item", "render-note", "DB NOTE ITEM DOC [FORM [PROPS]]",
                          "render document DOC through its form (or FORM) into ITEM of NOTE "
                          "and save it",
                          RunRenderNote,
    "FORM is a form of the database by name or alias; empty or left out, the document's own\n"
    "(its Form item, else the database's default form). PROPS: NativeRender=Yes renders through\n"
    "the run time (not available on this platform); FormulaTrue= names what the form's formulas\n"
    "take as true: New, Load, Calc, Mail, Save, Edit, This (several), All or None.\n"};
const Command kCopyWithDependencies{
    "item", "copy-with-dependencies", "DB KIND NAME TARGET-DB [PROPS]",
    "copy a design element (KIND: form, subform, page, image, file, xpage, control) into "
    "TARGET-DB with the elements and style sheets it uses",
    RunCopyWithDependencies,
    "TARGET-DB must exist (`tolva new` makes a database) and be no replica of DB. PROPS:\n"
    "Overwrite=Yes replaces an element of that name the target holds (without it, such an\n"
    "element is kept and the command fails), Exclude= names elements not to follow. -v shows\n"
    "the copy's steps.\n"};
const Command kFindDependencies{"item", "find-dependencies", "DB KIND NAME [PROPS]",
                                "report the design element's dependencies and its database's "
                                "theme",
                                RunFindDependencies,
    "Prints \"theme: NAME\" (empty when the database has none); the style sheets and elements\n"
    "found are reported on standard error. PROPS: Exclude= names elements not to follow.\n"};
CommandRegistrar renderNoteCommand(kRenderNote);
CommandRegistrar copyWithDependenciesCommand(kCopyWithDependencies);
CommandRegistrar findDependenciesCommand(kFindDependencies);

std::string Arg(const std::vector<std::string>& args, size_t at) {
  return at < args.size() ? ToLmbcs(args[at]) : std::string();
}

int Answer(WORD status, const std::string& what) { return status ? Failure(what, status) : 0; }

// Why a rendering found no form: FORM, or the document's Form item, names none of the
// database's forms ("" when it names one, or names none at all).
std::string MissingForm(LSXLsiSession* session, DBHANDLE db, NOTEHANDLE document, const std::string& form) {
  char name[64] = "";
  if (!form.empty())
    std::snprintf(name, sizeof name, "%s", form.c_str());
  else
    NSFItemGetText(document, "Form", name, sizeof name);
  NOTEID id = 0;
  if (!name[0] || FindFormNote(session, db, name, &id)) return "";
  return std::string("no form '") + ToUtf8(name) + "'" +
         (form.empty() ? " (the document's Form item names it)" : "");
}

int RunRenderNote(const std::vector<std::string>& args) {
  if (args.size() < 4 || args.size() > 6) return UsageError(kRenderNote);
  NoteRef doc;
  if (!ParseNoteRef(args[3], &doc)) return BadNoteRef("DOC", args[3]);
  const std::string form = Arg(args, 4), props = Arg(args, 5);
  if (args.size() > 5)
    if (int rc = CheckOptionString("render-note PROPS", args[5])) return rc;
  WORD status = 0;
  const int rc = WithConflictRetry("item render-note into note " + args[1] + " of " + args[0],
                                   [&]() {
    OpenedItem opened;
    if (int rc = OpenItem(args[0], args[1], args[2], &opened)) return rc;
    TolvaRTItem* item = opened.item.get();
    NOTEHANDLE document = 0;
    STATUS st = doc.byUnid ? NSFNoteOpenByUNID(item->hDb, &doc.unid, 0, &document)
                           : NSFNoteOpen(item->hDb, doc.id, 0, &document);
    if (st) return Failure("cannot open document " + doc.text + " in " + args[0], st);
    status = item->RenderNoteBackend(document, form.c_str(), props.c_str());
    const std::string missing =
        status == ERR_ITEM_NOT_FOUND ? MissingForm(opened.session.get(), item->hDb, document, form) : "";
    NSFNoteClose(document);
    if (!missing.empty())
      return Failure("rendering document " + args[3] + " of " + args[0] + ": " + missing + " in " +
                     args[0] + " (`tolva item create-design DB form NAME` makes one, or name another FORM)");
    if (!status) status = SaveItem(item, 0);
    return status == ERR_CONFLICT ? kConflict : 0;
  });
  if (rc) return rc;
  return Answer(status, "rendering document " + args[3] + " into item " + args[2] + " of note " +
                            args[1] + " in " + args[0] + " failed");
}

using Connector = WORD (TolvaRTItem::*)(const char*, const char*, const char*, const char*);
struct DesignKind {
  const char* word;
  Connector connect;
};
constexpr DesignKind kKinds[] = {{"form", &TolvaRTItem::ConnectForm},
                                 {"subform", &TolvaRTItem::ConnectSubform},
                                 {"page", &TolvaRTItem::ConnectPage},
                                 {"image", &TolvaRTItem::ConnectImageResource},
                                 {"file", &TolvaRTItem::ConnectFileResource},
                                 {"xpage", &TolvaRTItem::ConnectXPage},
                                 {"control", &TolvaRTItem::ConnectCustomControl}};

// The design element NAME of KIND in DB, through the kind's connector.
int OpenDesign(const std::vector<std::string>& args, OpenedItem* opened) {
  const DesignKind* kind = nullptr;
  for (const DesignKind& k : kKinds)
    if (args[1] == k.word) kind = &k;
  if (!kind) return Usage("KIND is form, subform, page, image, file, xpage or control");
  if (int rc = StartItem(opened)) return rc;
  const std::string db = DatabasePath(args[0]), name = Arg(args, 2);
  const WORD st = (opened->item.get()->*kind->connect)("", db.c_str(), name.c_str(), nullptr);
  if (st || !opened->item->IsConnected)
    return Failure("cannot open " + args[1] + " " + args[2] + " in " + args[0],
                   st ? st : ERR_NOT_FOUND);
  return 0;
}

int RunCopyWithDependencies(const std::vector<std::string>& args) {
  if (args.size() < 4 || args.size() > 5) return UsageError(kCopyWithDependencies);
  OpenedItem opened;
  if (int rc = OpenDesign(args, &opened)) return rc;
  const std::string target = DatabasePath(args[3]), props = Arg(args, 4);
  const std::string what = "copying " + args[1] + " " + args[2] + " of " + args[0] + " into " + args[3];
  const WORD status = opened.item->CopyWithDependencies("", target.c_str(), "", props.c_str());
  if (status) return Answer(status, what + " failed");
  // The copy keeps an element the target holds already unless told to replace it: asked to
  // copy, it copied nothing.
  if (MessageSeen("CwD: Step 13"))
    return Failure(what + ": the target holds " + args[1] + " " + args[2] +
                   " already; nothing copied (PROPS Overwrite=Yes replaces it)");
  return 0;
}

int RunFindDependencies(const std::vector<std::string>& args) {
  if (args.size() < 3 || args.size() > 4) return UsageError(kFindDependencies);
  OpenedItem opened;
  if (int rc = OpenDesign(args, &opened)) return rc;
  const std::string props = Arg(args, 3);
  const WORD status = opened.item->FindDependencies(props.c_str());
  if (!status) std::printf("theme: %s\n", ToUtf8(opened.session->returnBuffer).c_str());
  return Answer(status, "finding the dependencies of " + args[1] + " " + args[2] + " in " +
                            args[0] + " failed");
}

}  // namespace
}  // namespace tolva_cli
