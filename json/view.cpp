// Views from JSON (see view.h): the columns are worked out here and the view note is written
// by the collections' view writer (CreateViewNote), which composes $Formula, $ViewFormat and
// $Collation from them.
#include "json/view.h"

#include <cjson/cJSON.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "collections/viewdesign.h"
#include "json/docs.h"
#include "json/text.h"
#include "platform/design.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "session/fontid.h"
#include "session/fonts.h"
#include "session/messages.h"
#include "session/propstring.h"

namespace {

// Limits in bytes, without a terminator: buffers filled up to kNameMax are declared one byte
// larger.
constexpr size_t kNameMax = 63;
constexpr size_t kConvertedMax = 131;
constexpr WORD kSorted = 0x0001;
constexpr WORD kCategorized = 0x0002;
constexpr WORD kBooleanFlags2 = 0x0082;
constexpr WORD kListSeparator = 0x3004;
constexpr WORD kTableFlags = 0x001A;

bool Lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool Upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool AlNum(unsigned char c) { return Lower(c) || Upper(c) || (c >= '0' && c <= '9'); }

std::string Cut(const std::string& text, size_t bytes) {
  return text.substr(0, LmbcsFitBytes(text, bytes));
}

// Changes a font in place. The current bytes are the starting point and the mask carries what the
// specification names, so the caller must fill in its default first. An empty specification, or
// one that ParseFontSpec rejects, leaves the font as it was.
void ApplyFont(const char* spec, BYTE font[4]) {
  if (!spec || !*spec) return;
  FontSpec s{};
  FontSpecMask m{};
  if (ParseFontSpec(spec, nullptr, nullptr, &s, nullptr, &m, nullptr)) return;
  FontId id = FontIdFromBytes(font);
  ApplyFontChange(&id, nullptr, nullptr, s, m);
  FontIdToBytes(id, font);
}

// The font option `first`, else "Font=".
std::string FontOption(const char* properties, const char* first) {
  // An option that is present but empty counts as absent, so the general "Font=" still applies.
  char value[kNameMax + 1] = {};
  if (GetPropertyValueN(properties, first, value, kNameMax) && *value) return value;
  if (GetPropertyValueN(properties, "Font=", value, kNameMax) && *value) return value;
  return "";
}

// Formula text of a quoted string: quotes and backslashes escaped.
std::string FormulaString(const std::string& text) {
  // A form named a"b becomes "a\"b", so a quote in the name cannot end the formula's literal
  // early.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One column together with the strings its def points into. The def holds raw pointers to their
// buffers, so a Column must stay at one address, with its strings unchanged, until the view note
// is written.
struct Column {
  std::string itemName, title, formula;
  ViewDefinitionColumn def{};
};

}  // namespace

// Walks the name character by character, with `read` counting characters and title.size() counting
// bytes; either one reaching the limit ends the loop. The first character has its own rules
// because it has no predecessor to compare with. "firstName" gives "F", then a blank is put in
// before "N" because "t" is small: "First Name".
std::string TitleFromName(const std::string& name, size_t limit) {
  std::string title;
  size_t read = 0;
  for (size_t i = 0; i < name.size() && read < limit && title.size() < limit; ++read) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // At least 1, so the loop advances even if no width is reported.
    const size_t width = std::max<size_t>(1, LmbcsCharBytes(
                                                 reinterpret_cast<const BYTE*>(name.data()) + i,
                                                 name.size() - i));
    if (i == 0) {
      const unsigned char next = name.size() > 1 ? static_cast<unsigned char>(name[1]) : 0;
      if (Lower(c)) title += Upper(next) ? char(c) : char(std::toupper(c));
      else if (c < 0x80 && !AlNum(c)) {
      } else title.append(name, i, width);
    } else if (c == '_' || c == '$') {
      title += ' ';
    } else {
      if (Upper(c) && Lower(static_cast<unsigned char>(name[i - 1])) && title.size() + 1 < limit)
        title += ' ';
      title.append(name, i, width);
    }
    i += width;
  }
  // The loop tests the size before appending, so a last multi-byte character can carry the title
  // past the limit.
  if (title.size() > limit) title.resize(LmbcsFitBytes(title, limit));
  // "total__c" has become "Total  c" here and is cut to "Total". A title of four bytes, such as "A
  // c", is kept whole.
  if (title.size() > 4) {
    const size_t n = title.size();
    if (title[n - 3] == ' ' && title[n - 2] == ' ' && (title[n - 1] == 'c' || title[n - 1] == 'C'))
      title.resize(n - 3);
  }
  return title;
}

// Refuses an existing name, picks the sample's members, builds a linked list of column definitions
// and hands it to CreateViewNote. Nothing is written to the database before the columns are
// complete.
STATUS CreateViewFromJSON(LSXLsiSession* session, DBHANDLE database, const char* viewName,
                          cJSON* tree, const char* properties) {
  if (!database || !tree || !viewName) return ERR_FAILURE;
  NOTEID existing = 0;
  if (NIFFindDesignNoteExt(database, viewName, NOTE_CLASS_VIEW, "-G40n^", &existing, 0) ==
          NOERROR ||
      NIFFindDesignNote(database, viewName, NOTE_CLASS_VIEW, &existing) == NOERROR) {
    ShowUserMessageF(session, "View '%s' already exists. To overwrite, delete existing view first.",
                     viewName);
    return ERR_BAD_ARG;
  }

  char key[kNameMax + 1] = {};
  GetPropertyValueN(properties, "Key=", key, kNameMax);
  std::string keyName = key;  // options are LMBCS already
  char scratch[32];
  const DWORD cats = GetPropertyLong(properties, "Cats=", scratch, 0, 0xFFFF, 0);

  const cJSON* sample = FollowChildOf(tree, properties, false);
  // An array whose first element is not an object stays as it is, and the view then gets no
  // columns.
  if (cJSON_IsArray(sample) && cJSON_IsObject(sample->child)) sample = sample->child;
  std::vector<const cJSON*> members;
  if (cJSON_IsObject(sample))
    for (const cJSON* m = sample->child; m; m = m->next)
      if (m->string && m->string[0] != '@' && !cJSON_IsObject(m) && !cJSON_IsNull(m))
        members.push_back(m);
  const size_t count = members.size();

  BYTE columnFont[4] = {1, 0, 0, 10};
  ApplyFont(FontOption(properties, "ColumnFont=").c_str(), columnFont);
  ViewDefinition view{};
  view.tableFormat.version = 1;
  view.tableFormat.flags = kTableFlags;
  view.tableFormat2.length = 38;
  view.tableFormat2.backgroundColor = 1;
  const BYTE titleFont[4] = {1, 1, 0, 10};
  std::memcpy(view.tableFormat2.titleFont, titleFont, 4);
  ApplyFont(FontOption(properties, "TitleFont=").c_str(), view.tableFormat2.titleFont);
  const BYTE totalsFont[4] = {1, 0, 0, 10};
  std::memcpy(view.tableFormat2.totalsFont, totalsFont, 4);

  // Held by pointer because growing the vector would otherwise move the Columns and break the
  // links and string pointers in their defs.
  std::vector<std::unique_ptr<Column>> columns;
  for (size_t i = 0; i < count; ++i) {
    const cJSON* m = members[i];
    auto c = std::make_unique<Column>();
    const std::string converted = Cut(LmbcsFromScript(m->string), kConvertedMax);
    c->itemName = Cut(converted, kNameMax);
    if (c->itemName.empty()) c->itemName = "Item" + std::to_string(i + 1);
    c->formula = Cut(converted, kNameMax);
    c->title = TitleFromName(converted, kNameMax);
    // Without "Key=", the first column's name becomes the key before the comparison below, so that
    // column is the sorted one. The comparison ignores case.
    if (keyName.empty()) keyName = c->itemName;
    VIEW_COLUMN_FORMAT& f = c->def.format;
    f.signature = 0x4356;
    const bool sorted = strcasecmp(c->itemName.c_str(), keyName.c_str()) == 0;
    if (sorted) f.flags1 |= kSorted;
    const bool categorized = sorted && cats >= 1;
    if (categorized) {
      f.flags1 |= kCategorized;
      // Cleared before the width and title size are worked out, so a category column counts as
      // untitled and cannot ask for a second header line.
      c->title.clear();
    }
    if (count >= 6 && c->title.size() >= 15) view.tableFormat2.headerLineCount = 2;
    size_t shown = c->title.size();
    if (cJSON_IsString(m)) shown = std::max(shown, std::strlen(m->valuestring));
    // Width is 8 per byte of the longer of title and sample string, and at least 64: 10 bytes give
    // 80. With six or more columns it stops at 112, that is 14 bytes; otherwise the cap only keeps
    // the value within a WORD.
    f.displayWidth = categorized ? 4
                     : shown <= 8 ? 64
                                  : static_cast<WORD>(std::min<size_t>(
                                        shown * 8, count >= 6 ? 112 : 0xFFFF));
    std::memcpy(f.fontId, columnFont, 4);
    if (cJSON_IsBool(m)) f.flags2 = kBooleanFlags2;
    if (cJSON_IsNumber(m)) {
      const BYTE numberFormat[4] = {2, 0, 1, 0};
      std::memcpy(f.numberFormat, numberFormat, 4);
    }
    f.dataType = cJSON_IsNumber(m) ? 0 : 2;
    f.listSeparator = kListSeparator;
    f.titleSize = static_cast<WORD>(c->title.size());
    // Taken only now that the three strings have their final content, since a later change could
    // move their buffers.
    c->def.title = c->title.data();
    c->def.itemName = c->itemName.data();
    c->def.formula = c->formula.data();
    // The address stays good after the move below: only the owning pointer changes hands, not the
    // Column.
    if (!columns.empty()) columns.back()->def.next = &c->def;
    columns.push_back(std::move(c));
  }
  view.firstColumn = columns.empty() ? nullptr : &columns.front()->def;

  std::string title = viewName;
  view.title = title.data();
  char form[4096] = {};
  std::string selection;
  if (GetPropertyValue(properties, "Form=", form) && *form)
    selection = "SELECT Form = " + FormulaString(form);
  view.selection = selection.data();

  NOTEHANDLE note = 0;
  if (STATUS st = NSFNoteCreate(database, &note)) return st;
  const STATUS st = CreateViewNote(note, &view);
  // Closed before the status is looked at, so the handle is released on failure as well.
  NSFNoteClose(note);
  if (st) {
    if (st == ERR_NOT_FIT)
      ShowUserMessageF(session, "View '%s': its %zu columns do not fit a view format", viewName,
                       count);
    return st;
  }
  // Reached only once the view note has been written.
  RefreshDesignCollection(database);
  return 0;
}
