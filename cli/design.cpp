// tolva item create-design: a design element that carries rich text, made in a database (or
// an existing one overwritten or refilled), through the session's Create methods.
//
//   tolva item create-design DB KIND NAME [PROPS]
//       KIND: form, subform, page, field (a shared field), image (an image resource), file
//       (a file resource); prints the element's note id. PROPS: Overwrite=Yes,
//       BackgroundColor=, URLEncode=Yes, SourceFile=FILE (the picture or file that fills an
//       image or file resource), OverrideSave=Yes; PROPS without "=" is the source file and
//       overwrites.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/host.h"
#include "cli/item_access.h"
#include "item/rtitem.h"
#include "platform/notes.h"
#include "session/propstring.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace tolva_cli {
namespace {

int RunCreateDesign(const std::vector<std::string>& args);

const Command kCreateDesign{
    "item", "create-design", "DB KIND NAME [PROPS]",
    "create a design element (KIND: form, subform, page, field, image, file), or overwrite or "
    "refill one; print its note id",
    RunCreateDesign,
    "PROPS: Overwrite=Yes (an existing element is made anew; else it is kept and only an image\n"
    "or file resource's content replaced), SourceFile=FILE (the picture of an image resource, the\n"
    "content of a file resource), URLEncode=Yes (\\ / blank : in NAME become / + _),\n"
    "BackgroundColor=COLOR (the page colour of a form, subform, page or shared field),\n"
    "OverrideSave=Yes (a file resource's content is not saved). PROPS without \"=\" is the\n"
    "source file and overwrites. A picture or file that cannot be read fails the command and\n"
    "leaves the database as it was.\n"};
CommandRegistrar createDesignCommand(kCreateDesign);

struct KindWord {
  const char* word;
  const char* kind;  // the library's kind name
};
constexpr KindWord kKinds[] = {{"form", "Form"},       {"subform", "Subform"},
                               {"page", "Page"},       {"field", "Shared Field"},
                               {"image", "Image Resource"}, {"file", "File Resource"}};

int RunCreateDesign(const std::vector<std::string>& args) {
  if (args.size() < 3 || args.size() > 4) return UsageError(kCreateDesign);
  const KindWord* kind = nullptr;
  for (const KindWord& k : kKinds)
    if (args[1] == k.word) kind = &k;
  if (!kind) return Usage("KIND is form, subform, page, field, image or file, not '" + args[1] + "'");
  const std::string given = args.size() > 3 ? args[3] : std::string();
  // A PROPS without "=" is the file itself; a property string is checked as one.
  std::string source;
  if (!given.empty() && given.find('=') == std::string::npos) {
    source = given;
  } else if (!given.empty()) {
    if (int rc = CheckOptionString("create-design PROPS", given)) return rc;
    std::vector<char> value(kPropertyValueSize);
    const std::string props = ToLmbcs(given);
    if (GetPropertyValue(props.c_str(), "SourceFile=", value.data()) && value[0])
      source = Utf8FromLmbcs(value.data());
  }
  if (!source.empty())
    if (int rc = CheckInputFile(source)) return rc;
  OpenedItem opened;
  if (int rc = StartItem(&opened)) return rc;
  const std::string db = DatabasePath(args[0]), props = ToLmbcs(given);
  // The database first, so that a missing one is named with its own reason.
  DBHANDLE handle = 0;
  if (STATUS st = NSFDbOpen(db.c_str(), &handle)) return Failure("database " + args[0], st);
  NSFDbClose(handle);
  const std::string name = ToLmbcs(args[2]);
  // An element that is overwritten or refilled is saved unforced: when another writer changed
  // it meanwhile, the command runs once more on the element as it is then.
  return WithConflictRetry("create-design of " + args[1] + " " + args[2] + " in " + args[0], [&]() {
    std::unique_ptr<TolvaRTItem> item(CreateDesignElementSaving(
        opened.session.get(), kind->kind, "", db.c_str(), name.c_str(), props.c_str(), 0));
    if (!item) {
      // The library's status where it says why (a read-only database); otherwise a picture the
      // library cannot read (invalid data here is the picture's, the database opened above),
      // which leaves the database as it was.
      const STATUS why = opened.session->status;
      if (why == ERR_CONFLICT) return kConflict;
      const bool picture = !source.empty() && args[1] == "image" &&
                           (!StatusHint(why) || why == ERR_INVALID_DATA);
      return Failure("cannot create " + args[1] + " " + args[2] + " in " + args[0] +
                         (source.empty() ? "" : " from " + source),
                     why ? why : ERR_FAILURE,
                     picture ? "the picture could not be read whole (a missing, empty, cut or "
                               "damaged file); nothing was changed"
                             : nullptr);
    }
    SavedChange(args[1] + " " + args[2] + " (note " + std::to_string(item->noteId) + ") in " + args[0]);
    std::printf("%lu\n", static_cast<unsigned long>(item->noteId));
    return kExitSuccess;
  });
}

}  // namespace
}  // namespace tolva_cli
