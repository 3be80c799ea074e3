// tolva item: documents rendered through their forms, design elements copied with what they
// depend on.
//
//   tolva item render-note DB NOTE ITEM DOC [FORM [PROPS]]
//       fills ITEM of NOTE with document DOC (of the same database) as it looks through FORM
//       (by default its own form), saves NOTE and prints the status.
//   tolva item copy-with-dependencies DB KIND NAME TARGET-DB [PROPS]
//       copies the design element NAME of KIND (form, subform, page, image, file, xpage,
//       control) into TARGET-DB with its dependencies (Overwrite=, Exclude=).
//   tolva item find-dependencies DB KIND NAME [PROPS]
//       reports the element's dependencies and prints the source database's theme.
//
// A NOTE or DOC is a note id (decimal as printed, or 0x-hexadecimal) or a 32-digit UNID; the
// progress lines go to stderr.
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
                          RunRenderNote};
const Command kCopyWithDependencies{
    "item", "copy-with-dependencies", "DB KIND NAME TARGET-DB [PROPS]",
    "copy a design element (KIND: form, subform, page, image, file, xpage, control) into "
    "TARGET-DB with the elements and style sheets it uses",
    RunCopyWithDependencies};
const Command kFindDependencies{"item", "find-dependencies", "DB KIND NAME [PROPS]",
                                "report the design element's dependencies and its database's "
                                "theme",
                                RunFindDependencies};
CommandRegistrar renderNoteCommand(kRenderNote);
CommandRegistrar copyWithDependenciesCommand(kCopyWithDependencies);
CommandRegistrar findDependenciesCommand(kFindDependencies);

std::string Arg(const std::vector<std::string>& args, size_t at) {
  return at < args.size() ? ToLmbcs(args[at]) : std::string();
}

int Answer(WORD status, const std::string& what) {
  std::printf("%u\n", unsigned(status));
  return status ? Failure(what, status) : 0;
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
                                   [&](bool again) {
    OpenedItem opened;
    if (int rc = OpenItem(args[0], args[1], args[2], &opened)) return rc;
    TolvaRTItem* item = opened.item.get();
    NOTEHANDLE document = 0;
    STATUS st = doc.byUnid ? NSFNoteOpenByUNID(item->hDb, &doc.unid, 0, &document)
                           : NSFNoteOpen(item->hDb, doc.id, 0, &document);
    if (st) return Failure("cannot open document " + doc.text + " in " + args[0], st);
    status = item->RenderNoteBackend(document, form.c_str(), props.c_str());
    if (!status) status = SaveItem(item, 0);
    NSFNoteClose(document);
    return status == ERR_CONFLICT && !again ? kConflict : 0;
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
  const std::string db = Arg(args, 0), name = Arg(args, 2);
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
  const std::string target = Arg(args, 3), props = Arg(args, 4);
  return Answer(opened.item->CopyWithDependencies("", target.c_str(), "", props.c_str()),
                "copying " + args[1] + " " + args[2] + " of " + args[0] + " into " + args[3] +
                    " failed");
}

int RunFindDependencies(const std::vector<std::string>& args) {
  if (args.size() < 3 || args.size() > 4) return UsageError(kFindDependencies);
  OpenedItem opened;
  if (int rc = OpenDesign(args, &opened)) return rc;
  const std::string props = Arg(args, 3);
  const WORD status = opened.item->FindDependencies(props.c_str());
  std::printf("theme: %s\n", ToUtf8(opened.session->returnBuffer).c_str());
  return Answer(status, "finding the dependencies of " + args[1] + " " + args[2] + " in " +
                            args[0] + " failed");
}

}  // namespace
}  // namespace tolva_cli
