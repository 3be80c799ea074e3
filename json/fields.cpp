// Labelled fields from JSON. A JSON description becomes a run of entries (a title and, beside
// or below it, a form field in a design element's body, or a value in a document) at the end
// of a chunk, laid out as lines, a horizontal table (one column per entry) or a vertical table
// (one row per entry).
//
// The description is a definition list (an array of field names, or of objects with
// "FieldName", "Text", formulas, choices...) or a record (an object whose members give the
// entries; with "AsObjectArray=Yes" an array of such objects, the further ones as further
// rows). The item's own variant takes definition lists only and always appends fields.
//
// The entries are made once, as one list, which both sizes the table and fills it.
#include <cjson/cJSON.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "json/builders.h"
#include "json/docs.h"
#include "json/text.h"
#include "json/view.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "session/memory.h"
#include "session/propstring.h"

namespace {

constexpr size_t kNameMax = 63;
constexpr WORD kFontMax = 63;
constexpr size_t kHorizontalMax = 20;
constexpr size_t kItemHorizontalMax = 10;
constexpr size_t kVerticalMax = 254;
constexpr WORD kRecordRowsMax = 200;
constexpr WORD kCurrentValueMax = 2048;

enum class Layout { List, Horizontal, Vertical };

// One label with its value, or one column or row of a table. The strings are copies of their own,
// but value points into the parsed cJSON tree, so an entry must not be used once Run has deleted
// that tree.
struct Entry {
  std::string fieldName, title;  // LMBCS
  std::string fieldType = "Text", editType = "Editable";
  std::string defaultFormula, translation, validation, choices, description;
  const cJSON* value = nullptr;  // a record's member; null for a definition entry
  std::string member;            // the record member (and sub-member) it shows, as received
  std::string subMember;
  bool placed = true;            // false: counted, but it takes no field (an empty cell)
  bool fromDefinition = false;
};

// The three pointers are borrowed from the caller's strings, which must stay alive until the
// placing is done. ReadOptions turns a null into an empty string, so the code below can pass them
// on without a test.
struct Options {
  Layout layout = Layout::List;
  std::string titleFont, valueFont;
  const char* properties = "";
  const char* col1 = "";
  const char* col2 = "";
};

std::string Lmbcs(const char* utf8, size_t limit) {
  // Conversion comes before the cut because the limit counts LMBCS bytes, and the converted text
  // can differ in length from the UTF-8 it came from.
  std::string s = LmbcsFromScript(utf8 ? utf8 : "");
  s.resize(LmbcsFitBytes(s, limit));
  return s;
}

std::string StringMember(const cJSON* object, const char* name) {
  const cJSON* m = JsonMemberNoCase(object, name);
  return cJSON_IsString(m) ? LmbcsFromScript(m->valuestring) : std::string();
}

std::string FirstStringMember(const cJSON* object, std::initializer_list<const char*> names) {
  // The order of the names is their priority. A member that is not a string is passed over, so a
  // numeric "DVFormula" still lets "formula" supply the text, while an empty string counts as
  // found and ends the search.
  for (const char* n : names) {
    const cJSON* m = JsonMemberNoCase(object, n);
    if (cJSON_IsString(m)) return LmbcsFromScript(m->valuestring);
  }
  return {};
}

// The item's short title rule: "_" and "$" as blanks, a blank before a capital after a small
// letter; nothing raised or dropped.
std::string ShortTitle(const std::string& name, size_t limit) {
  std::string title;
  // The test for a small letter looks at the source name, not at the title built so far, so a run
  // of capitals stays together: "orderID_2" becomes "order ID 2". The extra blank is added only
  // when the capital after it still fits within the limit.
  for (size_t i = 0; i < name.size() && title.size() < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '_' || c == '$') {
      title += ' ';
      continue;
    }
    if (c >= 'A' && c <= 'Z' && i > 0 && std::islower(static_cast<unsigned char>(name[i - 1])) &&
        title.size() + 1 < limit)
      title += ' ';
    title += static_cast<char>(c);
  }
  title.resize(LmbcsFitBytes(title, limit));
  return title;
}

std::string FontOption(const char* properties, const char* first, const char* columnProperties,
                       const char* dflt) {
  // The fonts are tried from the most specific to the most general: the option named by first, the
  // column's own "TextFont=", the common "Font=", then the default. An empty value counts as not
  // given and lets the next source decide.
  char value[kFontMax + 1] = {};
  if (GetPropertyValueN(properties, first, value, kFontMax) && *value) return value;
  if (GetPropertyValueN(columnProperties, "TextFont=", value, kFontMax) && *value) return value;
  if (GetPropertyValueN(properties, "Font=", value, kFontMax) && *value) return value;
  return dflt;
}

Layout ReadLayout(const char* properties) {
  // A missing or empty option and "No" mean lines. Anything starting with "horiz" in any case
  // gives a horizontal table, and every other value, "Yes" included, gives a vertical one.
  char value[64] = {};
  if (!GetPropertyValueN(properties, "AsTable=", value, sizeof value - 1) || !*value ||
      strcasecmp(value, "No") == 0)
    return Layout::List;
  return strncasecmp(value, "horiz", 5) == 0 ? Layout::Horizontal : Layout::Vertical;
}

// --- entries ----------------------------------------------------------------------------------

void DefinitionEntries(const cJSON* list, bool shortTitles, std::vector<Entry>* out) {
  // Elements that are neither strings nor objects vanish, but an object without a string
  // "FieldName" is kept as an unplaced entry so that it holds its column or row. For example,
  // ["A", 5, {"Text":"x"}, "B"] gives three entries: A, an empty cell and B.
  for (const cJSON* e = list->child; e; e = e->next) {
    Entry entry;
    entry.fromDefinition = true;
    if (cJSON_IsString(e)) {
      entry.fieldName = Lmbcs(e->valuestring, kNameMax);
      entry.title = shortTitles ? ShortTitle(entry.fieldName, kNameMax)
                                : TitleFromName(entry.fieldName, kNameMax);
    } else if (cJSON_IsObject(e)) {
      const cJSON* name = JsonMemberNoCase(e, "FieldName");
      if (!cJSON_IsString(name)) {
        entry.placed = false;
      } else {
        entry.fieldName = Lmbcs(name->valuestring, kNameMax);
        const cJSON* text = JsonMemberNoCase(e, "Text");
        entry.title = cJSON_IsString(text) ? Lmbcs(text->valuestring, kNameMax)
                      : shortTitles      ? ShortTitle(entry.fieldName, kNameMax + 1)
                                         : TitleFromName(entry.fieldName, kNameMax);
        entry.defaultFormula = FirstStringMember(e, {"DVFormula", "formula", "defaultformula"});
        entry.translation = FirstStringMember(e, {"ITFormula", "inputtranslation"});
        entry.validation = FirstStringMember(e, {"IVFormula", "inputvalidation"});
        entry.choices = StringMember(e, "choices");
        const std::string editType = StringMember(e, "edittype");
        const std::string fieldType = StringMember(e, "fieldtype");
        // An absent or empty type leaves the defaults of Entry in force, "Editable" here and
        // "Text" for the field type.
        if (!editType.empty()) entry.editType = editType;
        if (!fieldType.empty()) entry.fieldType = fieldType;
        entry.description = StringMember(e, "description");
      }
    } else {
      continue;
    }
    out->push_back(std::move(entry));
  }
}

bool IsRichTyped(const cJSON* value) {
  // The kind is read from the object's own "type" member. A null value is allowed, since cJSON's
  // type tests answer false for it; ItemsEntries depends on this when a chosen member is missing.
  const cJSON* type = cJSON_IsObject(value) ? JsonMemberNoCase(value, "type") : nullptr;
  return cJSON_IsString(type) && (strcasecmp(type->valuestring, "richtext") == 0 ||
                                  strcasecmp(type->valuestring, "html") == 0 ||
                                  strcasecmp(type->valuestring, "multipart") == 0);
}

void TypeFromValue(Entry* e) {
  // Chooses the kind of field from the JSON value; other kinds keep the "Text" default. A boolean
  // gets the two choices and the default "false" whatever its own value is, because the field
  // describes the form and not this record.
  if (cJSON_IsBool(e->value)) {
    e->fieldType = "Radio button";
    e->choices = "true,false";
    e->defaultFormula = "\"false\"";
  } else if (cJSON_IsNumber(e->value)) {
    e->fieldType = "Number";
  } else if (IsRichTyped(e->value)) {
    e->fieldType = "Rich Text";
  }
}

Entry RecordEntry(const cJSON* member) {
  Entry e;
  e.fieldName = Lmbcs(member->string, kNameMax);
  e.title = TitleFromName(e.fieldName, kNameMax);
  e.value = member;
  // The name is kept uncut beside the shortened fieldName, because Horizontal looks up the same
  // member in the further records by it.
  e.member = member->string;
  TypeFromValue(&e);
  return e;
}

void RecordEntries(const cJSON* record, std::vector<Entry>* out) {
  for (const cJSON* m = record->child; m; m = m->next) {
    // The test for a name must come first, as RecordEntry reads member->string without checking
    // it. Members starting with "@" give no entry.
    if (!m->string || m->string[0] == '@') continue;
    if (!cJSON_IsObject(m)) {
      out->push_back(RecordEntry(m));
      continue;
    }
    // An object member is opened one level deep: its members become entries of their own, except
    // nested objects and "type". The entry for the object itself is used only if none of them
    // produced one, so {"type":"richtext"} alone still gives a Rich Text field.
    const Entry outer = RecordEntry(m);
    // One byte less than the full limit, so that some of the sub-member's name can still follow.
    // Member "Address" with "City" gives "Address.City"; a member name of 62 bytes leaves no room
    // for the dot and is followed directly by what fits of the sub-member's name.
    const std::string memberName = Lmbcs(m->string, kNameMax - 1);
    size_t made = 0;
    for (const cJSON* sub = m->child; sub; sub = sub->next) {
      if (!sub->string || cJSON_IsObject(sub) || strcasecmp(sub->string, "type") == 0) continue;
      Entry e;
      const std::string subName = LmbcsFromScript(sub->string);
      e.fieldName = memberName + (memberName.size() < kNameMax - 1 ? "." : "") + subName;
      e.fieldName.resize(LmbcsFitBytes(e.fieldName, kNameMax));
      std::string title = outer.title;
      // The bracket is opened only while the outer title is below 58 bytes, and closed only if the
      // cut left room for it. With the outer title "Address" and the sub-member "zipCode" the
      // result is "Address (zip Code)".
      if (title.size() < 58) title += " (";
      title += ShortTitle(subName, kNameMax);
      title.resize(LmbcsFitBytes(title, kNameMax - 1));
      if (title.size() < 62) title += ")";
      e.title = title;
      e.value = sub;
      e.member = m->string;
      e.subMember = sub->string;
      TypeFromValue(&e);
      out->push_back(std::move(e));
      ++made;
    }
    if (!made) out->push_back(outer);
  }
}

// "Items=": the chosen members, in the list's order, titled by the list.
void ItemsEntries(const cJSON* record, const char* items, size_t limit, std::vector<Entry>* out) {
  std::string list = items;
  size_t start = 0;
  // The bound is inclusive because start may stand just past a trailing comma; the empty part
  // found there is skipped like any other empty part. Reaching limit ends the reading, so surplus
  // names are not looked up at all.
  while (start <= list.size() && out->size() < limit) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string part = list.substr(start, end - start);
    start = end + 1;
    part.erase(0, part.find_first_not_of(' '));
    if (part.empty()) continue;
    // Text after the first "=" is the title, and without it the name serves. "Name=First name,
    // Total" gives the member Name titled from "First name", then Total titled from its own name,
    // the blank before it removed.
    const size_t eq = part.find('=');
    const std::string name = part.substr(0, eq);
    std::string titleText = eq == std::string::npos ? "" : part.substr(eq + 1);
    for (char& c : titleText) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (!std::isalnum(u) && c != ' ' && c != '_' && c != '-' && c != '(' && c != ')') c = ' ';
    }
    if (titleText.empty()) titleText = name;
    Entry e;
    e.fieldName = name.substr(0, LmbcsFitBytes(name, kNameMax));
    e.title = TitleFromName(titleText, kNameMax);
    e.member = ScriptFromLmbcs(name);
    e.value = JsonMemberNoCase(record, e.member.c_str());
    // A chosen member that the record lacks still takes its place in the table. In a horizontal
    // table its title is written too, and a further record that has the member can fill the
    // column.
    e.placed = e.value != nullptr;
    TypeFromValue(&e);
    out->push_back(std::move(e));
  }
}

// --- placing ------------------------------------------------------------------------------------

struct Placer {
  // The item is what gets committed, and chunk is where lines and new tables are appended. Cells
  // are filled through a separate chunk that NewTable defines and its caller deletes.
  TolvaRTItem* item;
  TolvaRTChunk* chunk;
  const Options& options;
  bool fields;        // real fields (a design body, or the item's variant)
  bool itemVariant;   // the item's own variant: no fonts, no ":" in table titles, no new lines
  WORD first = 0;     // the first failing call's status

  // Keeps the first failure, since a later call may succeed or fail for another reason. The table
  // loops also test first and stop on it, so each status that matters has to pass through here.
  void Note(WORD st) {
    if (st && !first) first = st;
  }
  void Commit() {
    item->Commit();
    Note(item->status);
  }
  std::string ValueText(const Entry& e) const {
    // A definition carries no value of its own, so in a document the entry shows what the note's
    // item of that name holds now, several values joined by commas. Record entries use their JSON
    // value; null, arrays and objects give an empty text.
    if (e.fromDefinition) {
      char buffer[kCurrentValueMax + 1];
      const WORD n = NSFItemConvertToText(item->hNote, e.fieldName.c_str(), buffer,
                                          sizeof buffer, ',');
      return std::string(buffer, n);
    }
    const cJSON* v = e.value;
    if (cJSON_IsFalse(v)) return "False";
    if (cJSON_IsTrue(v)) return "True";
    if (cJSON_IsNumber(v)) return NumberText(v->valuedouble);
    if (cJSON_IsString(v)) return LmbcsFromScript(v->valuestring);
    return "";
  }
  // The field or value of an entry at the end of `target`.
  void Place(TolvaRTChunk* target, const Entry& e) {
    if (!e.placed) return;
    // A null font is passed for the item's variant, which leaves the font options unused there.
    const char* font = itemVariant ? nullptr : options.valueFont.c_str();
    if (fields) {
      // Optional parts that are empty are passed as null with length 0. Both the answer of the
      // call and the Status left on the chunk are noted, and the answer takes precedence if the
      // two differ.
      Note(target->AppendField(
          e.fieldName.c_str(), e.fieldType.c_str(), e.editType.c_str(),
          e.defaultFormula.empty() ? nullptr : e.defaultFormula.c_str(),
          static_cast<WORD>(e.defaultFormula.size()),
          e.translation.empty() ? nullptr : e.translation.c_str(),
          static_cast<WORD>(e.translation.size()),
          e.validation.empty() ? nullptr : e.validation.c_str(),
          static_cast<WORD>(e.validation.size()), font,
          e.choices.empty() ? nullptr : e.choices.c_str(), static_cast<WORD>(e.choices.size()),
          e.description.empty() ? nullptr : e.description.c_str(), options.col2));
      Note(target->Status);
      return;
    }
    const std::string text = ValueText(e);
    // An empty value appends nothing, so in a list the label stands alone on its line.
    if (!text.empty()) {
      Note(target->AppendText(text.c_str(), static_cast<WORD>(text.size()), font));
      Note(target->Status);
    }
  }
  void List(const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
      if (!e.placed) continue;
      // Booleans read as questions, "Active? True", and other values as "Total: 5". The item's
      // variant uses ": " throughout; its definition entries have no JSON value to test anyway.
      const std::string label = e.title + (itemVariant || !cJSON_IsBool(e.value) ? ": " : "? ");
      Note(chunk->AppendText(label.c_str(), static_cast<WORD>(label.size()),
                             itemVariant ? nullptr : options.titleFont.c_str()));
      Place(chunk, e);
      if (!itemVariant) Note(chunk->AppendNewLines(1, 0));
      Commit();
    }
  }

  TolvaRTChunk* NewTable(WORD columns, const std::vector<const char*>& columnTexts) {
    // The table starts with a single row, and the callers append the others. A null answer means
    // that the reason is already in first, so they can simply return.
    Note(chunk->AppendTable(1, columns, 0, options.properties, columnTexts.data(),
                            static_cast<int>(columnTexts.size())));
    if (first) return nullptr;
    Commit();
    TolvaRTChunk* table = item->DefineChunk("Table 1");
    if (!table) {
      Note(ERR_FAILURE);
      return nullptr;
    }
    table->GetLastTarget();
    return table;
  }

  void SetCell(TolvaRTChunk* table, const std::string& cell, std::string text, const char* font) {
    // An empty text leaves the cell untouched; this covers entries without a title and further
    // records that lack a member.
    if (text.empty()) return;
    Note(table->SetTextValue(cell.c_str(), text.data(), static_cast<WORD>(text.size()), font));
  }

  void InCell(TolvaRTChunk* table, const std::string& cell, const Entry& e) {
    if (!e.placed) return;
    // Place appends at the end of its target, so the table chunk must first be narrowed to the
    // cell. ZoomOut has to follow before the next cell can be named from the whole table. Unplaced
    // entries return earlier and leave their cell empty.
    if (!table->ZoomIn(cell.c_str())) {
      Note(ERR_FAILURE);
      return;
    }
    Place(table, e);
    table->ZoomOut();
  }

  void Horizontal(const std::vector<Entry>& entries, const std::vector<const cJSON*>& rows) {
    const WORD n = static_cast<WORD>(entries.size());
    // The same properties are repeated for each column, because the table calls take one text per
    // column: col1 for the title row, col2 for the value rows.
    std::vector<const char*> col1(n, options.col1), col2(n, options.col2);
    TolvaRTChunk* table = NewTable(n, col1);
    if (!table) return;
    // Row 2 has to exist and be committed before the loop below addresses its cells. Titles go to
    // row 1 and fields or values to row 2, so the first record is already shown when the further
    // ones start.
    Note(table->AppendRow(0, 1, col2.data(), n));
    Commit();
    const char* titleFont = itemVariant ? nullptr : options.titleFont.c_str();
    for (WORD c = 1; c <= n && !first; ++c) {
      const Entry& e = entries[c - 1];
      SetCell(table, "Row 1; Column " + std::to_string(c), e.title, titleFont);
      InCell(table, "Row 2; Column " + std::to_string(c), e);
    }
    Commit();
    // Further records of an array, one row each, their values found by the entries' names.
    WORD row = 2;
    for (const cJSON* record : rows) {
      // The title row and the first record count towards the limit: row starts at 2 and appending
      // stops at 200, which leaves room for at most 198 further records. The rest are left out
      // without an error.
      if (first || row >= kRecordRowsMax) break;
      Note(table->AppendRow(0, 2, col2.data(), n));
      ++row;
      for (WORD c = 1; c <= n && !first; ++c) {
        const Entry& e = entries[c - 1];
        const cJSON* v = JsonMemberNoCase(record, e.member.c_str());
        if (!e.subMember.empty()) v = JsonMemberNoCase(v, e.subMember.c_str());
        // A copy of the entry with its value replaced lets ValueText format further records just
        // like the first one. For an entry made from a sub-member, the lookup goes through the
        // outer member and then the sub-member.
        Entry shown = e;
        shown.value = v;
        SetCell(table, "Row " + std::to_string(row) + "; Column " + std::to_string(c),
                ValueText(shown), options.valueFont.c_str());
      }
      Commit();
    }
    // NewTable hands over ownership of this chunk. There is no return between the null test and
    // this line, so new code must not leave early without the delete.
    delete table;
  }

  void Vertical(const std::vector<Entry>& entries) {
    const WORD n = static_cast<WORD>(entries.size());
    const std::vector<const char*> columns = {options.col1, options.col2};
    TolvaRTChunk* table = NewTable(2, columns);
    if (!table) return;
    const char* titleFont = itemVariant ? nullptr : options.titleFont.c_str();
    for (WORD r = 1; r <= n && !first; ++r) {
      const Entry& e = entries[r - 1];
      // The table begins with one row, so each pass but the last appends the row that the next
      // pass will fill. With three entries, rows are appended at r = 1 and r = 2, giving three
      // rows and no empty one at the end.
      if (r < n) {
        Note(table->AppendRow(0, 1, columns.data(), 2));
        Commit();
      }
      std::string title = e.title;
      // The mark goes here without a trailing blank, as the value stands in a cell of its own:
      // "Active?" or "Total:".
      if (!itemVariant && e.placed) title += cJSON_IsBool(e.value) ? "?" : ":";
      if (e.placed) SetCell(table, "Row " + std::to_string(r) + "; Column 1", title, titleFont);
      InCell(table, "Row " + std::to_string(r) + "; Column 2", e);
      Commit();
    }
    delete table;
  }
};

// The array or object the path reaches; nested arrays are entered at their first element.
const cJSON* Description(const cJSON* root, const char* properties) {
  // The "AsObjectArray=" option and the kind of description are judged on what this returns, not
  // on the root. [["A","B"]] ends at ["A","B"], and an empty array stops the descent because it
  // has no child.
  const cJSON* at = FollowChildOf(root, properties, true);
  while (cJSON_IsArray(at) && cJSON_IsArray(at->child)) at = at->child;
  return at;
}

void AppendFieldsFromJSON(TolvaRTChunk* chunk, const cJSON* root, const Options& options,
                          bool itemVariant) {
  TolvaRTItem* item = chunk->item;
  // An item that is not connected or an empty JSON value ends the call with nothing appended and
  // the status still 0.
  if (!item || !item->IsConnected || !item->state) return;
  if ((!cJSON_IsArray(root) && !cJSON_IsObject(root)) || !root->child) return;
  const cJSON* at = itemVariant ? root : Description(root, options.properties);
  char scratch[16];
  const bool objectArray =
      !itemVariant && GetPropertyYesNo(options.properties, "AsObjectArray=", scratch, false);
  // Tables have a fixed maximum of entries, with a lower one for horizontal tables of the item's
  // variant; lines have none. The limit is applied before the table is made, so it is sized and
  // filled from the same shortened list.
  size_t limit = options.layout == Layout::Horizontal
                     ? (itemVariant ? kItemHorizontalMax : kHorizontalMax)
                 : options.layout == Layout::Vertical ? kVerticalMax
                                                      : SIZE_MAX;
  std::vector<Entry> entries;
  std::vector<const cJSON*> furtherRecords;
  const cJSON* record = nullptr;
  // An array is read as definitions unless "AsObjectArray=Yes" is set and its first element is an
  // object. So [{"Name":"x"}] without the option is a definition lacking "FieldName", and with it
  // a record with the member Name.
  if (cJSON_IsArray(at) && !(objectArray && cJSON_IsObject(at->child))) {
    DefinitionEntries(at, itemVariant, &entries);
  } else if (itemVariant) {
    return;  // the item's variant takes arrays only
  } else {
    // If the path led nowhere, at is null here and the test on the next line ends the call.
    record = cJSON_IsArray(at) ? at->child : at;
    if (!cJSON_IsObject(record)) return;
    if (cJSON_IsArray(at))
      for (const cJSON* r = record->next; r; r = r->next)
        if (cJSON_IsObject(r)) furtherRecords.push_back(r);
    char items[4096] = {};
    if (options.layout != Layout::List && GetPropertyValue(options.properties, "Items=", items) &&
        *items)
      ItemsEntries(record, items, limit, &entries);
    else
      RecordEntries(record, &entries);
  }
  if (entries.size() > limit) entries.resize(limit);
  if (entries.empty()) return;

  // Real fields are placed in a design body and for the item's variant; otherwise the entries show
  // their values as text.
  Placer placer{item, chunk, options, itemVariant || item->state->designBody != 0, itemVariant};
  switch (options.layout) {
    case Layout::List:
      placer.List(entries);
      break;
    case Layout::Horizontal:
      // Further records are passed only when values are shown. Lines and vertical tables show the
      // first record alone.
      placer.Horizontal(entries, placer.fields ? std::vector<const cJSON*>{} : furtherRecords);
      break;
    case Layout::Vertical:
      placer.Vertical(entries);
      break;
  }
  // The chunk's Status may by now reflect a later call, so the first failure is written over it.
  // Without a failure it is left as the last call set it.
  if (placer.first) chunk->Status = placer.first;
}

// {"@parser":{"@error":"<the text from where the parser stopped>"}} in tracked memory.
char* ParserAnswer(LSXLsiSession* session, const char* json) {
  // cJSON keeps this position in global state for the latest parse, so it has to be read before
  // anything else is parsed. A pointer outside json is replaced by the end of the text, which
  // makes the reported rest empty.
  const char* at = cJSON_GetErrorPtr();
  const size_t length = std::strlen(json);
  if (!at || at < json || at > json + length) at = json + length;
  AddInLogMessageText("JSON parse error '%s' in %s", ERR_FAILURE, at, json);
  std::string answer = "{\"@parser\":{\"@error\":";
  AppendJsonString(answer, at);
  answer += "}}";
  char* out = static_cast<char*>(TOLVA_ALLOC(session, static_cast<DWORD>(answer.size() + 1), 0));
  // If the allocation fails the answer is null, just as after a successful run, but Run has
  // already set the chunk's Status to ERR_FAILURE, which tells the two apart.
  if (out) std::memcpy(out, answer.c_str(), answer.size() + 1);
  return out;
}

Options ReadOptions(const char* properties, const char* col1, const char* col2) {
  Options o;
  o.properties = properties ? properties : "";
  o.col1 = col1 ? col1 : "";
  o.col2 = col2 ? col2 : "";
  // The layout must be known first, because the default fonts differ between tables and lines.
  o.layout = ReadLayout(o.properties);
  const bool table = o.layout != Layout::List;
  o.titleFont = FontOption(o.properties, "TitleFont=", o.col1, table ? "Bold 10pt" : "Plain 10pt");
  o.valueFont =
      FontOption(o.properties, "ColumnFont=", o.col2, table ? "-Bold 10pt" : "Plain 10pt");
  return o;
}

char* Run(TolvaRTChunk* chunk, const char* json, const char* properties, const char* col1,
          const char* col2, bool itemVariant) {
  cJSON* root = cJSON_Parse(json);
  if (!root) {
    chunk->Status = ERR_FAILURE;
    return ParserAnswer(chunk->session, json);
  }
  chunk->Status = 0;
  AppendFieldsFromJSON(chunk, root, ReadOptions(properties, col1, col2), itemVariant);
  // The tree is deleted only after placing has finished, since the entries and the list of further
  // records point into it.
  cJSON_Delete(root);
  return nullptr;
}

}  // namespace

char* ChunkAppendFieldsWithJSON(TolvaRTChunk* chunk, const char* json, const char* properties,
                                const char* col1Properties, const char* col2Properties) {
  // With no text or no item state there is nothing to do, and the chunk's Status is left
  // untouched.
  if (!json || !*json || !chunk->item || !chunk->item->state) return nullptr;
  return Run(chunk, json, properties, col1Properties, col2Properties, false);
}

char* ItemAppendFieldsWithJSON(TolvaRTItem* item, const char* json, const char* properties,
                               const char* col1Properties, const char* col2Properties) {
  item->status = 0;
  if (!json || !*json) return nullptr;
  // The chunk is made on first use and stays with the item, so later calls append through the same
  // one.
  if (!item->chunk && item->IsConnected) item->chunk = item->DefineChunk("Everything");
  if (!item->chunk) return nullptr;
  char* answer = Run(item->chunk, json, properties, col1Properties, col2Properties, true);
  item->status = item->chunk->Status;
  return answer;
}
