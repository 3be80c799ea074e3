/*
 * Strips a note of the items that a form stored in it left behind. One Remover carries the note
 * and the first failure through every step, so a failed deletion does not end the work and its
 * status is answered at the end. The field lists are read first, because the fields can only be
 * found through them and $Fields itself is deleted further down. The Form item comes last.
 */
#include "convert/storedform.h"

#include <strings.h>

#include <string>

#include "platform/item.h"
#include "platform/status.h"
#include "session/propstring.h"

namespace {

constexpr WORD kFieldNameSize = 4095;

constexpr const char* kMailFields[] = {"Body",        "Subject",     "From",         "PostedDate",
                                       "SendTo",      "CopyTo",      "BlindCopyTo",  "EnterSendTo",
                                       "EnterCopyTo", "EnterBlindCopyTo", "Principal"};

// Deletions and their outcome: an absent item is no failure, the first real failure is kept.
class Remover {
 public:
  explicit Remover(NOTEHANDLE note) : note_(note) {}
  // True when the item was there and went.
  bool Delete(const std::string& name) {
    const STATUS st = NSFItemDelete(note_, name.c_str(), MAXWORD);
    // An absent item still answers false, which is what ends the numbered runs, but it leaves no
    // status behind.
    if (st && st != ERR_ITEM_NOT_FOUND) Fail(st);
    return st == NOERROR;
  }
  void Fail(STATUS st) {
    if (!first_) first_ = st;
  }
  STATUS status() const { return first_; }

 private:
  NOTEHANDLE note_;
  STATUS first_ = NOERROR;
};

bool IsMailField(const char* name) {
  for (const char* field : kMailFields)
    if (strcasecmp(name, field) == 0) return true;
  return false;
}

// Deletes the fields a field list names; answers the number of entries it had.
WORD RemoveListedFields(NOTEHANDLE note, const std::string& list, bool keepMail, Remover& r) {
  // The answer is the length of the list, not the number of deletions: a list whose fields are all
  // kept or already gone still counts, and the caller goes on to the next subform.
  const WORD count = NSFItemGetTextListEntries(note, list.c_str());
  for (WORD i = 0; i < count; ++i) {
    char field[kFieldNameSize + 1];
    NSFItemGetTextListEntry(note, list.c_str(), i, field, sizeof field);
    // A kept mail field keeps its "_O" item as well, since both deletions are skipped.
    if (!*field || (keepMail && IsMailField(field))) continue;
    r.Delete(field);
    r.Delete(std::string("$") + field + "_O");
  }
  return count;
}

// `base` + "_StoredSubform1", "2", ... until one is missing (at most 24).
void RemoveNumbered(const std::string& base, Remover& r) {
  // With 1, 2 and 4 present, 1 and 2 go, 3 is missed and 4 is not tried.
  for (int n = 1; n <= kStoredSubformsMax; ++n)
    if (!r.Delete(base + "_StoredSubform" + std::to_string(n))) break;
}

}  // namespace

STATUS RemoveStoredFormFields(LSXLsiSession*, NOTEHANDLE note, const char* options,
                              int keepMailFields) {
  if (!note) return ERR_NO_INPUT;
  if (!options) options = "";
  Remover r(note);
  char value[kPropertyValueSize];
  if (GetPropertyValue(options, "RemoveFields=", value) && strcasecmp(value, "Yes") == 0) {
    const bool keep = keepMailFields != 0;
    RemoveListedFields(note, "$Fields", keep, r);
    RemoveListedFields(note, "$Fields_StoredForm", keep, r);
    for (int n = 1; n <= kStoredSubformsMax; ++n)
      if (RemoveListedFields(note, "$Fields_StoredSubform" + std::to_string(n), keep, r) == 0) break;
  }

  r.Delete("$Body");
  RemoveNumbered("$Body", r);
  for (const char* name : {"$Body_StoredForm", "$StoredFormCRC", "$Info", "$Info_StoredForm"})
    r.Delete(name);
  RemoveNumbered("$Info", r);
  for (const char* base : {"$Comment", "$DesignerVersion", "$HTMLCode", "$$ScriptName"}) {
    r.Delete(std::string(base) + "_StoredForm");
    RemoveNumbered(base, r);
  }
  for (const char* name : {"$Flags", "$TITLE", "$Fields", "$$FormScript", "$Script", "$$Script_O",
                           "$$FormAction", "$ACTIONS", "$V5ACTIONS", "$$ScriptName"})
    r.Delete(name);

  // An empty Form= sets nothing. A failure here is answered only if no deletion failed before it.
  if (!NSFItemIsPresent(note, "Form", MAXWORD) && GetPropertyValue(options, "Form=", value) &&
      *value)
    if (STATUS st = NSFItemSetText(note, "Form", value, MAXWORD)) r.Fail(st);
  return r.status();
}
