// The database object.
#include "collections/database.h"

#include <cjson/cJSON.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "collections/collection.h"
#include "platform/database.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "session/notesaccess.h"
#include "session/properties.h"
#include "session/propstring.h"
#include "tolva/collection.h"
#include "tolva/database.h"
#include "tolva/document.h"
#include "zip/package.h"

namespace {

// Opens a database and answers for it: text properties, JSON imports and updates, sums over JSON
// values, and one open document at a time. The handle stays 0 after a failed open, so the methods
// that need it test it first. A JSON import or update sorts the source type into a kind, loads the
// session's package, then hands the work to a function installed in gCollectionHooks. Property
// text is built in the session's return buffer and turned into UTF-8 there, so the next property
// read overwrites it. The calculation needs no open database.
constexpr WORD kIdDefaultForm = 2901;
constexpr WORD kIdFilePath = 2902;
constexpr WORD kIdServer = 2903;
constexpr WORD kIdTitle = 2904;
constexpr WORD kIdDefaultView = 2905;

// Searches receive only the table's address, so the row with the null name must stay last to mark
// the end.
const PropertyAccessDef kDatabaseProperties[] = {
    {"DefaultForm", 0x0500, 0, kIdDefaultForm, 0, 0, 1, 0, 1},
    {"DefaultView", 0x0500, 0, kIdDefaultView, 0, 0, 1, 0, 1},
    {"FilePath", 0x0500, 0, kIdFilePath, 0, 0, 1, 0, 1},
    {"Server", 0x0500, 0, kIdServer, 0, 0, 1, 0, 1},
    {"Title", 0x0500, 0, kIdTitle, 0, 0, 1, 0, 1},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};

void CopyField(char* dest, size_t size, const char* text) {
  std::snprintf(dest, size, "%s", text ? text : "");
}

}  // namespace

// Kinds 0 (NONE) and 2 (URL) are recognised but carry no source to work on, so the JSON methods
// stop at them without an error.
bool IsKindWithSource(int kind) { return kind == 1 || kind == 3 || kind == 4; }

// Case does not matter, and a missing type counts as FILE. Only the first two letters decide kind
// 3, so "IN" and "Inline" both give it.
int SourceKind(const char* type) {
  if (!type || !*type) return 1;
  if (strcasecmp(type, "URL") == 0) return 2;
  if (strcasecmp(type, "FILE") == 0) return 1;
  if (strcasecmp(type, "BodyContext") == 0) return 4;
  if (strncasecmp(type, "IN", 2) == 0) return 3;
  if (strcasecmp(type, "NONE") == 0) return 0;
  return kSourceRefused;
}

// Expects `length` bytes of LMBCS already in the session's return buffer and replaces them with
// the UTF-8 form. The result is the byte count without the terminator. A `size` of 0 gives 0 and
// leaves the return buffer empty.
WORD AnswerPropertyText(LSXLsiSession* s, WORD length, char* buffer, WORD size) {
  if (length >= sizeof s->returnBuffer) length = sizeof s->returnBuffer - 1;
  s->returnBuffer[length] = 0;
  // The conversion goes into a string of its own, which is why the return buffer can be
  // overwritten below.
  std::string utf8 = Utf8FromLmbcs(std::string_view(s->returnBuffer, length));
  // Whole UTF-8 characters, at most size - 1 bytes.
  size_t n = utf8.size();
  const size_t room = size ? size - 1u : 0;
  if (n > room) {
    // Steps back while the first byte cut off is a continuation byte. With the bytes 61 C3 A9 and
    // size 3, room is 2; byte 2 is A9, so n drops to 1, where C3 begins a character, and only the
    // 61 is kept.
    n = room;
    while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
  }
  if (n >= sizeof s->returnBuffer) n = sizeof s->returnBuffer - 1;
  std::memcpy(s->returnBuffer, utf8.data(), n);
  s->returnBuffer[n] = 0;
  s->returnLength = static_cast<WORD>(n);
  // The caller may pass the session's own buffer, which already holds the answer and needs no
  // second copy.
  if (buffer && size && buffer != s->returnBuffer) {
    std::memcpy(buffer, utf8.data(), n);
    buffer[n] = 0;
  }
  return static_cast<WORD>(n);
}

int RefuseReadOnlyText(LSXLsiSession* session, const PropertyAccessDef* table, const char* name,
                       const char* value) {
  // A null value with "=" in the name answers 1 although nothing is stored, so 1 is no proof of a
  // change. With a value the answer is 0, and only a name found in the table is reported through
  // RefusePropertySet.
  if (!value) return name && std::strchr(name, '=') ? 1 : 0;
  if (const PropertyAccessDef* row = FindPropertyRow(table, name)) RefusePropertySet(session, row);
  return 0;
}

TolvaDatabase::TolvaDatabase(LSXLsiSession* s, const char* serverName, const char* pathName) {
  status = 0;
  error = 0;
  session = s;
  collection = nullptr;
  document = nullptr;
  server[0] = 0;
  path[0] = 0;
  database = 0;
  spare = 0;
  if (serverName) CopyField(server, sizeof server, serverName);
  // Without a path nothing is opened. The object still exists with handle 0, so its creator has to
  // look at status.
  if (!pathName) {
    status = ERR_FAILURE;
    return;
  }
  CopyField(path, sizeof path, pathName);
  status = OpenDatabaseByName(session, nullptr, path, &database);
  if (status) database = 0;
}

TolvaDatabase::~TolvaDatabase() {
  // The document and the collection work on this database, so both go before its handle is closed.
  delete collection;
  collection = nullptr;
  delete document;
  document = nullptr;
  if (database) NSFDbClose(database);
  database = 0;
}

WORD TolvaDatabase::GetPropertyText(const char* name, char* buffer, WORD size) {
  // Emptied before the look-up, so an unknown name leaves the caller an empty text and not old
  // bytes.
  if (buffer && size) buffer[0] = 0;
  const PropertyAccessDef* row = FindPropertyRow(kDatabaseProperties, name);
  if (!row || !session) return 0;
  char* answer = session->returnBuffer;
  answer[0] = 0;
  session->returnLength = 0;
  switch (row->propertyId) {
    case kIdDefaultForm:
      if (database) GetDefaultFormTitle(database, answer);
      break;
    case kIdFilePath:
      CopyField(answer, sizeof session->returnBuffer, path);
      break;
    case kIdServer:
      CopyField(answer, sizeof session->returnBuffer, server);
      break;
    case kIdTitle:
      if (database) {
        char info[NSF_INFO_SIZE] = {};
        // If the information cannot be read the answer stays the empty string set above.
        if (NSFDbInfoGet(database, info) == NOERROR) NSFDbInfoParse(info, INFOPARSE_TITLE, answer, 128);
      }
      break;
    default:
      break;
  }
  return AnswerPropertyText(session, static_cast<WORD>(std::strlen(answer)), buffer, size);
}

double TolvaDatabase::GetPropertyNumber(const char* name) {
  (void)name;
  return 0;
}

int TolvaDatabase::SetPropertyText(const char* name, const char* value, WORD length) {
  (void)length;
  return RefuseReadOnlyText(session, kDatabaseProperties, name, value);
}

WORD TolvaDatabase::SetPropertyNumber(const char* name, double value) {
  (void)name;
  (void)value;
  return 0;
}

DWORD TolvaDatabase::AddDocsWithJSON(const char* sourceType, const char* source,
                                     const char* properties) {
  const int kind = SourceKind(sourceType);
  // These early returns leave status as the previous call set it; it is cleared only once the type
  // is accepted and the database is open.
  if (kind == kSourceRefused || !database) return 0;
  status = 0;
  LoadSessionPackage(session, properties);
  if (!IsKindWithSource(kind)) return 0;
  char key[64] = {};
  const bool haveKey = GetPropertyValueN(properties, "Key=", key, sizeof key - 1);
  DWORD count = 0;
  int parseFailed = 0;
  // Without "Key=" the hook receives null, which it can tell apart from a key that is present but
  // empty. A count of 0 can mean an error or simply no documents, and status tells which.
  status = gCollectionHooks.addDocsFromJSON
               ? gCollectionHooks.addDocsFromJSON(session, database, static_cast<WORD>(kind), source,
                                                  haveKey ? key : nullptr, properties, &count,
                                                  &parseFailed)
               : ERR_NOT_SUPPORTED;
  return count;
}

int TolvaDatabase::AddViewWithJSON(const char* viewName, const char* sourceType,
                                   const char* source, const char* properties) {
  const int kind = SourceKind(sourceType);
  if (kind == kSourceRefused || !source || !*source || !database) return 0;
  status = 0;
  LoadSessionPackage(session, properties);
  if (!IsKindWithSource(kind)) return 0;
  cJSON* tree = cJSON_Parse(source);
  // Text that is not JSON answers 0 while status is still 0, so the return value is what shows
  // this failure.
  if (!tree) return 0;
  status = gCollectionHooks.createViewFromJSON
               ? gCollectionHooks.createViewFromJSON(session, database, viewName, tree, properties)
               : ERR_NOT_SUPPORTED;
  // The tree belongs to this method for the whole call, so the hook must neither free it nor keep
  // pointers into it.
  cJSON_Delete(tree);
  return status == 0 ? 1 : 0;
}

namespace {

// The decimal number a text begins with (blanks first allowed): digits with an optional sign,
// point, fraction and exponent; 0 when the text does not begin with one. Words such as "nan"
// and "inf" and hexadecimal forms are no decimal numbers, so they count as 0 too.
double LeadingDecimal(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  // Counts digits on both sides of the point, so "5." and ".5" are numbers while "-" and "." have
  // none and give 0.
  size_t digits = 0;
  while (*p >= '0' && *p <= '9') ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
  }
  if (digits == 0) return 0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    // An "e" belongs to the number only if a digit follows it, after a sign or directly. "12e" and
    // "12em" therefore both give 12.
    if (*q >= '0' && *q <= '9') {
      while (*q >= '0' && *q <= '9') ++q;
      p = q;
    }
  }
  // Only the decimal form found above is converted; the point is always ".".
  std::string number(start, p);
  const size_t point = number.find('.');
  if (point != std::string::npos) {
    // strtod expects the decimal point of the current locale. Where that is a comma, "1.5" is
    // rewritten as "1,5"; unchanged, it would be read as 1.
    const char* local = std::localeconv()->decimal_point;
    if (local && *local && *local != '.') number.replace(point, 1, local);
  }
  return std::strtod(number.c_str(), nullptr);
}

// The calculation behind both CalculateFromJSON methods. `arraysOfObjects`: a root array
// gives values only when its first element is an object (the database object's rule); else a
// root array without an item name gives every element (the session's).
DWORD CalculateValues(const char* sourceType, const char* source, const char* item, double* sum,
                      double* average, double* maximum, double* minimum, const char* properties,
                      bool arraysOfObjects) {
  // A refused type returns before the outputs are cleared, so they keep the caller's values. A
  // missing type is accepted.
  if (sourceType && *sourceType && SourceKind(sourceType) == kSourceRefused) return ERR_BAD_ARG;
  // Set first, so that unreadable JSON or a source without values leaves zeros. Each output
  // pointer may be null.
  for (double* out : {sum, average, maximum, minimum})
    if (out) *out = 0;
  cJSON* root = source ? cJSON_Parse(source) : nullptr;
  if (!root) return 0;
  char scratch[16];
  const bool skipInvalid = GetPropertyYesNo(properties, "SkipInvalid=", scratch, false);
  const bool byItem = item && *item;
  // With an item name the objects of a root array whose first element is an object, or the
  // root object alone, are searched; without, the elements of such an array (or of any root
  // array, unless `arraysOfObjects`), or the root object itself. Any other root gives none.
  const cJSON* first = nullptr;
  if (cJSON_IsArray(root) && (cJSON_IsObject(root->child) || (!arraysOfObjects && !byItem))) first = root->child;
  else if (cJSON_IsObject(root)) first = root;
  DWORD count = 0;
  double total = 0, high = 0, low = 0;
  // A root object is a list of one: the loop ends after it, while array elements are followed
  // through their links.
  for (const cJSON* e = first; e; e = e == root ? nullptr : e->next) {
    const cJSON* v = e;
    if (byItem) {
      if (!cJSON_IsObject(e)) continue;
      v = nullptr;
      // Names are compared without regard to case and the first match wins, so a repeated member
      // later in the object is ignored.
      for (const cJSON* m = e->child; m; m = m->next)
        if (m->string && strcasecmp(m->string, item) == 0) {
          v = m;
          break;
        }
      // An object without the item is left out of the count, so it does not pull the average down.
      if (!v) continue;
    }
    // The test is on the JSON type, so SkipInvalid also drops a string such as "20". Without it,
    // strings give their leading number and other values count as 0. The session's calculation on
    // [10,"20",null] gives count 3, sum 30, average 10, maximum 20 and minimum 0; with
    // SkipInvalid, count 1 and 10 for all four.
    if (!cJSON_IsNumber(v) && skipInvalid) continue;
    double x = 0;
    if (cJSON_IsNumber(v)) x = v->valuedouble;
    else if (cJSON_IsString(v) && v->valuestring && *v->valuestring) x = LeadingDecimal(v->valuestring);
    // Maximum and minimum start at the first value used.
    if (count == 0 || x > high) high = x;
    if (count == 0 || x < low) low = x;
    total += x;
    ++count;
  }
  // The values met are pointers into the tree, but only plain numbers are used from here on, so it
  // can go now.
  cJSON_Delete(root);
  if (sum) *sum = total;
  // With no values the average keeps the 0 set at the start instead of dividing by zero.
  if (average && count) *average = total / count;
  if (maximum) *maximum = high;
  if (minimum) *minimum = low;
  return count;
}

}  // namespace

// Accepts an array of bare values when no item is named: [1,2,3] gives count 3 and sum 6.
DWORD CalculateJSONValues(const char* sourceType, const char* source, const char* item,
                          double* sum, double* average, double* maximum, double* minimum,
                          const char* properties) {
  return CalculateValues(sourceType, source, item, sum, average, maximum, minimum, properties, false);
}

// Here [1,2,3] gives count 0, because its first element is no object. With an item name the two
// calculations behave alike.
DWORD TolvaDatabase::CalculateFromJSON(const char* sourceType, const char* source,
                                       const char* item, double* sum, double* average,
                                       double* maximum, double* minimum,
                                       const char* properties) {
  return CalculateValues(sourceType, source, item, sum, average, maximum, minimum, properties, true);
}

WORD TolvaDatabase::UpdateWithJSON(const char* sourceType, const char* source,
                                   const char* properties) {
  const int kind = SourceKind(sourceType);
  if (kind == kSourceRefused) return ERR_BAD_ARG;
  status = 0;
  // Tries again when the constructor's open failed. The new handle stays with the object and is
  // closed by the destructor; a second failure is returned without being put into status.
  if (!database) {
    DBHANDLE db = 0;
    if (STATUS s = OpenDatabaseByName(session, server, path, &db)) return s;
    database = db;
  }
  LoadSessionPackage(session, properties);
  if (IsKindWithSource(kind)) {
    char key[65] = {};
    const bool haveKey = GetPropertyValueN(properties, "Key=", key, sizeof key - 1);
    int parseFailed = 0;
    status = gCollectionHooks.updateDocsFromJSON
                 ? gCollectionHooks.updateDocsFromJSON(session, database, static_cast<WORD>(kind),
                                                       source, haveKey ? key : nullptr, properties,
                                                       &parseFailed)
                 : ERR_NOT_SUPPORTED;
  }
  return status;
}

// One document object is reused for note after note, so a pointer to it shows the new note after
// the next call, and a note handle taken earlier must not be used any longer.
WORD TolvaDatabase::OpenNote(const UNIVERSALNOTEID* unid) {
  if (!document) {
    document = new (std::nothrow) TolvaDocument(session, this, unid);
    if (!document) return ERR_MEMORY;
  } else {
    document->OpenNote(unid);
  }
  // The note handle decides success; the document's status is passed on only when there is no
  // note.
  return document->note ? 0 : document->status;
}

WORD TolvaDatabase::CloseNote() {
  // Deleting a null pointer does nothing, so closing twice, or with no note open, also answers 0.
  delete document;
  document = nullptr;
  return 0;
}

// The document keeps ownership of the handle: callers must not close it, and it ends with
// CloseNote or the database object.
NOTEHANDLE TolvaDatabase::CurrentNoteHandle() { return document ? document->note : 0; }
