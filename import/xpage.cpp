// The design elements an XPage's XML source uses (script libraries, file resources, forms,
// views, image resources, custom controls and the pages a control goes to), listed for the
// user or copied into another database. A copy never loses the destination's element before
// the new one is in: Overwrite=Yes removes the old element only after the copy succeeded.
#include "import/xpage.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "html/options.h"
#include "html/types.h"
#include "import/context.h"
#include "import/parse.h"
#include "import/queries.h"
#include "platform/database.h"
#include "platform/design.h"
#include "platform/log.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/builder_support.h"
#include "session/design.h"
#include "session/messages.h"
#include "tolva/rtitem.h"

using html::html_node;

namespace {

// The values index kKinds, so both must keep the same order.
enum Kind { kScript, kFileResource, kForm, kView, kImage, kControl };

// The missing text and the four in texts are formats with one %s for the name; found and absent
// are appended to the name as they stand.
struct KindTexts {
  const char* name;         // in a copied line
  const char* missing;      // logged when the source lacks it (null: nothing)
  const char* found;        // listing phrases
  const char* absent;
  // Resolve picks these by position, 0 to 3, so their order is fixed.
  const char* texts[4];     // not overwritten, deletion failed, copy failed, success
};

const KindTexts kKinds[] = {
    {"JS Script Library", nullptr, " exists", " does not exist in this database",
     {"JS Script Library '%s' exists - not overwritten.", "Attempt to overwrite JS Script Library '%s' - deletion failed.",
      "Attempt to overwrite JS Script Library '%s' - copy failed.", "Successfully overwrote JS Script Library '%s'."}},
    {"File resource", "Dependency file resource '%s' not found in source db", " exists",
     " does not exist in this database",
     {"File resource '%s' exists - not overwritten.", "Attempt to overwrite file resource '%s' - deletion failed.",
      "Attempt to overwrite file resource '%s' - copy failed.", "Successfully overwrote file resource '%s'."}},
    {"Form", "Dependency form '%s' not found in source db", " form exists", " form does not exist in this database",
     {"Form '%s' exists - not overwritten.", "Attempt to overwrite form '%s' - deletion failed.",
      "Attempt to overwrite form '%s' - copy failed.", "Successfully overwrote form '%s'."}},
    {"View", "Dependency view '%s' not found in source db", " view exists", " view does not exist in this database",
     {"View '%s' exists - not overwritten.", "Attempt to overwrite view '%s' - deletion failed.",
      "Attempt to overwrite view '%s' - copy failed.", "Successfully overwrote view '%s'."}},
    {"Image resource", "Dependency image resource '%s' not found in source db", " image resource exists",
     " image resource does not exist in this database",
     {"Image resource '%s' exists - not overwritten.", "Attempt to overwrite image resource '%s' - deletion failed.",
      "Attempt to overwrite image resource '%s' - copy failed.", "Successfully overwrote image resource '%s'."}},
    {"Custom Control", nullptr, " exists", " does not exist in this database",
     {"Custom Control '%s' exists - not overwritten.", "Attempt to overwrite Custom Control '%s' - deletion failed.",
      "Attempt to overwrite Custom Control '%s' - copy failed.", "Successfully overwrote Custom Control '%s'."}},
};

// What one run needs at each element. A target of 0 means listing only; otherwise sourceReplica,
// targetId and targetReplica must be set, because copying uses them. The pointers are borrowed
// from the caller and must last for the whole walk.
struct Walk {
  LSXLsiSession* session = nullptr;
  DBHANDLE source = 0;
  DBHANDLE target = 0;
  const DBREPLICAINFO* sourceReplica = nullptr;
  const TIMEDATE* targetId = nullptr;
  const DBREPLICAINFO* targetReplica = nullptr;
  bool overwrite = false;
  std::vector<std::string> exclude;  // names skipped, any case
};

// An empty name is never looked up. clientSide matters for script libraries alone, and id receives
// the note for the copy or deletion in Resolve.
bool Find(Walk& w, Kind kind, DBHANDLE db, const std::string& name, NOTEID* id, bool clientSide) {
  if (name.empty()) return false;
  switch (kind) {
    case kScript: return FindJavaScriptLibrary(w.session, db, name.c_str(), id, clientSide) != 0;
    case kFileResource: return FindFileResource(w.session, db, name.c_str(), id) != 0;
    case kForm: return FindFormNote(w.session, db, name.c_str(), id) != 0;
    case kView: return FindViewNote(w.session, db, name.c_str(), id) != 0;
    case kImage: return FindImageResource(w.session, db, name.c_str(), id, nullptr, nullptr) != 0;
    case kControl: return FindCustomControl(w.session, db, name.c_str(), id) != 0;
  }
  return false;
}

// The line holds 511 characters and a longer one is cut. The name is passed as an argument, so a
// percent sign in it is printed as it is.
std::string Format(const char* format, const std::string& name) {
  char line[512];
  std::snprintf(line, sizeof line, format, name.c_str());
  return line;
}

void Show(const std::string& line) { ShowUserMessage(line.c_str()); }

// Handles one named element from exclusion to message. Nothing is returned: a failed copy or
// deletion is logged and shown, and the walk goes on with the next element.
void Resolve(Walk& w, Kind kind, const std::string& name, bool clientSide) {
  // The comparison sees the name as the walk prepared it: a script without its ".jss", a custom
  // control with ".xsp" added.
  for (const std::string& e : w.exclude)
    if (strcasecmp(e.c_str(), name.c_str()) == 0) return;
  const KindTexts& t = kKinds[kind];
  NOTEID sourceId = 0;
  const bool inSource = Find(w, kind, w.source, name, &sourceId, clientSide);
  // Without a target the run only reports whether the source has the element.
  if (!w.target) {
    Show(name + (inSource ? t.found : t.absent));
    return;
  }
  if (!inSource) {
    // Scripts and custom controls have no text for this case and are passed over silently.
    if (t.missing) AddInLogMessageText("%s", NOERROR, Format(t.missing, name).c_str());
    return;
  }
  // The old note's id is taken before the copy; a search by name afterwards could find the new
  // note instead.
  NOTEID existing = 0;
  const bool inTarget = Find(w, kind, w.target, name, &existing, clientSide);
  std::string message;
  STATUS st = NOERROR;
  // The order of these branches carries the rule: the copy is tried first, and the deletion is
  // reached only when it succeeded and an old element exists. If that deletion fails, old and new
  // element are both in the target.
  if (inTarget && !w.overwrite) {
    message = Format(t.texts[0], name);
  } else if ((st = NSFDbCopyNote(w.source, &w.sourceReplica->ID, sourceId, w.target, w.targetId,
                                 &w.targetReplica->ID, 0, nullptr))) {
    // For a new element the name is built with its kind, giving "Attempt to copy Form 'Order' -
    // copy failed."; the overwrite text already names the kind.
    message = Format(inTarget ? t.texts[2] : "Attempt to copy %s - copy failed.", inTarget ? name : std::string(t.name) + " '" + name + "'");
  } else if (!inTarget) {
    message = std::string(t.name) + " '" + name + "' copied.";
  } else if ((st = NSFNoteDelete(w.target, existing, 1))) {
    message = Format(t.texts[1], name);
  } else {
    message = Format(t.texts[3], name);
  }
  // st is the error of the copy or the deletion, whichever failed, and NOERROR for an element
  // copied or left alone.
  AddInLogMessageText("%s", st, message.c_str());
  Show(message);
}

// A custom control's page: the first gotoPage attribute naming "/page".
void GotoPage(Walk& w, const html_node* node) {
  for (const html::html_attval* a = node->attributes; a; a = a->next) {
    // Attribute names are compared with case, and values without a leading "/" are passed over in
    // search of a later match.
    if (!a->attribute || std::strcmp(a->attribute, "gotoPage") != 0 || !a->value || a->value[0] != '/') continue;
    // The page is looked up without its slash, first as a custom control and then as an XPage. It
    // is only reported, also in a copying run, and the exclusion list is not consulted.
    const std::string page = a->value + 1;
    NOTEID id = 0;
    if (FindCustomControl(w.session, w.source, page.c_str(), &id))
      Show(page + " exists (cc via gotoPage)");
    else if (FindDesignResource(w.session, w.source, page.c_str(), &id))
      Show(page + " exists (xpage via gotoPage)");
    else
      Show(page + " does not exist in this database  (via gotoPage)");
    return;
  }
}

// The last qualifying value of the attribute (a leading "/" required and dropped when `slash`).
std::string LastValue(const html_node* node, const char* name, bool slash) {
  std::string value;
  for (const html::html_attval* a = node->attributes; a; a = a->next) {
    if (!a->attribute || std::strcmp(a->attribute, name) != 0 || !a->value) continue;
    // With slash, "/logo.gif" gives "logo.gif", while a value without the slash is ignored and
    // leaves an earlier one standing. No match at all gives an empty string.
    if (!slash) value = a->value;
    else if (a->value[0] == '/') value = a->value + 1;
  }
  return value;
}

// Visits siblings in the loop and children by recursion, so an element is resolved before those
// inside it. An element used twice is resolved twice.
void WalkXPage(Walk& w, const html_node* node) {
  for (const html_node* n = node; n; n = n->next) {
    if ((n->type == html::node_start || n->type == html::node_start_end) && n->element) {
      const std::string element = n->element;
      if (element == "xp:script") {
        std::string name = LastValue(n, "src", true);
        // "/util.jss" ends up as "util". The length test comes first so that the suffix pointer
        // stays inside the string, and a bare ".jss" is kept.
        if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".jss") == 0) name.resize(name.size() - 4);
        const std::string client = LastValue(n, "clientSide", false);
        // Just the exact lower-case "true" selects a client-side library.
        Resolve(w, kScript, name, client == "true");
      } else if (element == "xp:bundle") {
        Resolve(w, kFileResource, LastValue(n, "src", true), false);
      } else if (element == "xp:vuzodeDocument") {
        Resolve(w, kForm, LastValue(n, "formName", false), false);
      } else if (element == "xp:vuzodeView") {
        Resolve(w, kView, LastValue(n, "viewName", false), false);
      } else if (element == "xp:image") {
        Resolve(w, kImage, LastValue(n, "url", true), false);
      } else if (element.compare(0, 3, "xc:") == 0) {
        // The tag itself names the control: "xc:menu" is looked up as "menu.xsp".
        Resolve(w, kControl, element.substr(3) + ".xsp", false);
        GotoPage(w, n);
      }
    }
    if (n->content) WalkXPage(w, n->content);
  }
}

// A non-null path selects the file, otherwise the text is parsed. The status tells of parsing
// alone, since Resolve keeps its own failures to the log and the messages.
STATUS ParseAndWalk(Walk& w, const char* xml, DWORD length, const char* path) {
  ImportContext im;
  im.session = w.session;
  im.resource_db = w.source;
  STATUS st = path ? ParseXmlFile(path, "indent", &im) : ParseXmlText(xml, length, "indent", &im);
  if (!st) {
    // Source with parse errors is not walked at all, so nothing is copied from a half-understood
    // tree, and the caller gets ERR_FAILURE.
    const bool clean = im.lexer && im.lexer->errors == 0;
    if (clean && im.document) WalkXPage(w, im.document);
    if (!clean) st = ERR_FAILURE;
  }
  // Reached after success and failure alike, and only after the walk, which reads names and
  // attributes straight from the tree.
  ReleaseImportParse(&im);
  html::FreeHtmlParser();
  return st;
}

}  // namespace

// Returns 1 when a note is found and 0 otherwise; id may be null and is left untouched when
// nothing is found.
int FindDesignResource(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  NOTEID found = 0;
  if (!name || !*name || NIFFindDesignNoteExt(db, name, NOTE_CLASS_FORM, "*gK", &found, 0) != NOERROR) return 0;
  if (id) *id = found;
  return 1;
}

STATUS ProcessXMLBuffer(LSXLsiSession* session, DBHANDLE source, DBHANDLE destination,
                        const DBREPLICAINFO* sourceReplica, const TIMEDATE* destinationId,
                        const DBREPLICAINFO* destinationReplica, const char* xml, DWORD length,
                        const char* properties) {
  // Resolve reads through both replica pointers when it copies, so a destination without them is
  // refused before parsing.
  if (destination && (!destinationId || !destinationReplica || !sourceReplica)) return ERR_FAILURE;
  Walk w;
  w.session = session;
  w.source = source;
  w.target = destination;
  w.sourceReplica = sourceReplica;
  w.targetId = destinationId;
  w.targetReplica = destinationReplica;
  PropertyReader p(properties);
  w.overwrite = destination && p.Is("Overwrite=", "Yes");
  if (const char* exclude = p.Get("Exclude=")) {
    std::string list = exclude;
    size_t at = 0;
    // The bound includes the list's end; the last piece sets at to one past it, which ends the
    // loop. "a, ,b c" yields "a" and "b c": outer blanks go, inner ones stay and empty pieces are
    // dropped.
    while (at <= list.size()) {
      size_t comma = list.find(',', at);
      if (comma == std::string::npos) comma = list.size();
      std::string name = list.substr(at, comma - at);
      while (!name.empty() && name.front() == ' ') name.erase(0, 1);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      if (!name.empty()) w.exclude.push_back(name);
      at = comma + 1;
    }
  }
  return ParseAndWalk(w, xml ? xml : "", length, nullptr);
}

// The target stays 0, so a file is only listed, never copied, and the properties have no effect.
STATUS ProcessXMLFile(LSXLsiSession* session, DBHANDLE source, const char* path, const char* properties) {
  Walk w;
  w.session = session;
  w.source = source;
  (void)properties;
  // A null path becomes an empty one, because a null would make ParseAndWalk parse the text
  // argument instead.
  return ParseAndWalk(w, nullptr, 0, path ? path : "");
}
