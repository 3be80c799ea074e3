/*
 * Turns parsed JSON values into texts, flags and numbers for script methods. The getters take a
 * value through TakeValue and convert it with AsText or AsNumber, which hand formula objects to
 * Evaluate; the integer getters add a range check in WholeNumber. ArgReader sits on top: its
 * constructor chooses between reading by name and by position, and Prepare must run once before
 * each read, as it sets the label and object rule that the getters find in the shared ArgState.
 * The first failure stays in that state, and ArgReader then treats later parameters as absent, so
 * callers can read everything and check once at the end.
 */
#include "json/params.h"

#include <cjson/cJSON.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <strings.h>

#include "json/formula.h"
#include "json/tables.h"
#include "json/text.h"
#include "platform/status.h"

namespace {

// Extra room after a properties text read by name, for pairs appended in place.
constexpr size_t kPropertiesRoom = 132;
// Room of a formula result read as a number.
constexpr WORD kNumberTextRoom = 21;
// Size of the adapters' work buffer (the session's returnBuffer less its last byte).
constexpr WORD kWorkSize = kSessionReturnBufferSize - 1;

// Only the first member decides: {"@evaluate": "x", "a": 1} is a formula, {"a": 1, "@evaluate":
// "x"} is an ordinary object.
bool IsFormula(const cJSON* v) {
  return cJSON_IsObject(v) && v->child && v->child->string &&
         std::strcmp(v->child->string, "@evaluate") == 0;
}

// The value a read consumes, the cursor moved as the read goes.
const cJSON* TakeValue(const cJSON** cursor, const char* name) {
  if (!cursor || !*cursor) return nullptr;
  const cJSON* current = *cursor;
  // A formula object is itself a value, so it is not searched for the name but consumed below like
  // a positional value. A missing member gives null, which the getters treat as absent.
  if (name && cJSON_IsObject(current) && !IsFormula(current))
    return cJSON_GetObjectItem(current, name);
  // Only an array that carries a member name is entered; an array that is an element of another
  // array has none and is taken whole. For "params": [1, 2] the first read returns 1 and leaves
  // the cursor on 2; an empty array leaves it null, so later reads find nothing.
  if (cJSON_IsArray(current) && current->string) {
    // The request's own parameters ("params", or the short form's member): entered.
    const cJSON* first = current->child;
    *cursor = first ? first->next : nullptr;
    return first;
  }
  *cursor = current->next;
  return current;
}

std::string Label(const ArgState* state) {
  return state && state->argName ? state->argName : "parameter";
}

// The state may be null; the reason is then lost and the caller sees only a missing value.
void Fail(ArgState* state, const std::string& why) {
  if (state) state->Fail(Label(state) + ": " + why);
}

// The formula's result text (LMBCS), or nothing after a failure.
std::optional<std::string> Evaluate(LSXLsiSession* session, NOTEHANDLE note, const cJSON* value,
                                    char* work, WORD size, ArgState* state) {
  const cJSON* formula = value->child;
  if (!cJSON_IsString(formula) || !formula->valuestring) {
    Fail(state, "the value of @evaluate must be a formula text");
    return std::nullopt;
  }
  if (!note) {
    Fail(state, "a formula needs a document to run on");
    return std::nullopt;
  }
  // The length is checked after conversion, because the converted text is what gets passed on with
  // a WORD length.
  const std::string text = LmbcsFromScript(formula->valuestring);
  if (text.size() > MAXWORD - 1) {
    Fail(state, "the formula is too long");
    return std::nullopt;
  }
  STATUS st = 0;
  EvaluateFormulaForJSON(session, note, text.c_str(), static_cast<WORD>(text.size()), nullptr,
                         work, size, 0, 0, &st);
  if (st == ERR_NOT_FIT) {
    Fail(state, "the formula's result does not fit (" + std::to_string(size - 1) + " bytes)");
    return std::nullopt;
  }
  if (st) {
    Fail(state, std::string("the formula failed: ") + StatusText(st));
    return std::nullopt;
  }
  // The result is copied out of work, up to its first zero byte. GetArgStringBuf depends on this,
  // as it passes its own destination as work and later writes the text back there.
  return std::string(work);
}

// A value as text: absent (nullopt, no failure) for no value and null.
std::optional<std::string> AsText(LSXLsiSession* session, NOTEHANDLE note, const cJSON* v,
                                  char* work, WORD size, ArgState* state) {
  // Absence and failure both come back as nullopt; callers tell them apart by state->failed.
  if (!v || cJSON_IsNull(v)) return std::nullopt;
  if (cJSON_IsFalse(v)) return std::string("false");
  if (cJSON_IsTrue(v)) return std::string("true");
  if (cJSON_IsNumber(v)) {
    if (!std::isfinite(v->valuedouble)) {
      Fail(state, "the number is out of range");
      return std::nullopt;
    }
    return NumberText(v->valuedouble);
  }
  std::string text;
  if (cJSON_IsString(v)) {
    text = LmbcsFromScript(v->valuestring ? v->valuestring : "");
  } else if (IsFormula(v)) {
    auto result = Evaluate(session, note, v, work, size, state);
    if (!result) return std::nullopt;
    text = std::move(*result);
  } else if (cJSON_IsObject(v) && state && state->objectAsProperties) {
    bool complete = true;
    text = PropertiesFromJSONValue(v, size - 1, &complete);
    if (!complete) {
      Fail(state, "a property does not fit a property string");
      return std::nullopt;
    }
  } else {
    Fail(state, cJSON_IsArray(v) ? "an array is not a text" : "an object is not a text here");
    return std::nullopt;
  }
  // One byte of size is kept for the terminator: with size 10, nine bytes pass and ten fail. Both
  // callers refuse a size of 0 beforehand, which would turn size - 1 into a huge limit here.
  if (text.size() > static_cast<size_t>(size - 1)) {
    Fail(state, "the text is longer than " + std::to_string(size - 1) + " bytes");
    return std::nullopt;
  }
  return text;
}

// A whole text that reads as a number (blanks around it allowed).
std::optional<double> ParseNumber(const std::string& text) {
  const char* s = text.c_str();
  while (*s == ' ') ++s;
  if (!*s) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno only on an error, so an old ERANGE has to be cleared first or a good number
  // would be refused.
  errno = 0;
  const double d = std::strtod(s, &end);
  while (*end == ' ') ++end;
  // Anything left after the trailing blanks refuses the whole text: "12 " gives 12, "12a" gives
  // nothing. The isfinite test is needed because strtod also accepts "inf" and "nan".
  if (*end || errno == ERANGE || !std::isfinite(d)) return std::nullopt;
  return d;
}

// A value as a number for the scalar getters: absent for no value, null and an empty formula
// result.
std::optional<double> AsNumber(LSXLsiSession* session, NOTEHANDLE note, const cJSON* v,
                               ArgState* state, bool* failed) {
  *failed = false;
  auto fail = [&](const std::string& why) {
    Fail(state, why);
    *failed = true;
    return std::nullopt;
  };
  if (!v || cJSON_IsNull(v)) return std::nullopt;
  if (cJSON_IsFalse(v)) return 0.0;
  if (cJSON_IsTrue(v)) return 1.0;
  if (cJSON_IsNumber(v)) {
    if (!std::isfinite(v->valuedouble)) return fail("the number is out of range");
    return v->valuedouble;
  }
  std::string text;
  if (cJSON_IsString(v)) {
    text = v->valuestring ? v->valuestring : "";
  } else if (IsFormula(v)) {
    // The small buffer limits a formula's numeric result to 20 bytes; a longer one fails as not
    // fitting instead of being cut to a different number.
    char work[kNumberTextRoom];
    auto result = Evaluate(session, note, v, work, sizeof work, state);
    if (!result) {
      *failed = true;
      return std::nullopt;
    }
    // An empty formula result counts as absent, whereas an empty plain string goes on to
    // ParseNumber and fails.
    if (result->empty()) return std::nullopt;
    text = std::move(*result);
  } else {
    return fail(cJSON_IsArray(v) ? "an array is not a number" : "an object is not a number");
  }
  if (auto d = ParseNumber(text)) return d;
  return fail("'" + ScriptFromLmbcs(text) + "' is not a number");
}

// The number as a whole number within [low, high], else the default after a failure.
template <typename T>
T WholeNumber(LSXLsiSession* session, NOTEHANDLE note, const cJSON** cursor, const char* name,
              T defaultValue, ArgState* state, double low, double high) {
  bool failed = false;
  const auto d = AsNumber(session, note, TakeValue(cursor, name), state, &failed);
  // A failed read ends here as well, its reason already recorded in the state.
  if (!d) return defaultValue;
  // The range has to be checked before the cast, because converting a double outside the target
  // type is undefined. For a WORD, 65535 passes while 65536, -1 and 1.5 fail.
  if (*d != std::trunc(*d) || *d < low || *d > high) {
    Fail(state, NumberText(*d) + " is not a whole number from " + NumberText(low) + " to " +
                    NumberText(high));
    return defaultValue;
  }
  return static_cast<T>(*d);
}

}  // namespace

void ArgState::Fail(const std::string& reason) {
  // Later failures are often consequences of the first, so the first reason is kept.
  if (failed) return;
  failed = true;
  why = reason;
}

char* GetArgString(LSXLsiSession* session, NOTEHANDLE note, const cJSON** cursor,
                   const char* name, const char* defaultText, WORD* length, char* work, WORD size,
                   ArgState* state) {
  if (length) *length = 0;
  // The value is taken before the buffer is checked, so a positional cursor moves on even when the
  // read returns null.
  const cJSON* v = TakeValue(cursor, name);
  if (!work || size == 0) return nullptr;
  work[0] = 0;
  // The common case, a short plain string, is copied as it stands.
  if (cJSON_IsString(v) && v->valuestring && (!name || strcasecmp(name, "properties") != 0)) {
    // Text that is the same in both character sets needs no conversion and skips the work buffer.
    // A "properties" read never takes this path, because it may need the extra room added further
    // down.
    const std::string_view plain(v->valuestring);
    if (plain.size() < size && SameInBoth(plain)) {
      char* out = new (std::nothrow) char[plain.size() + 1];
      if (!out) {
        if (state) state->Fail("out of memory");
        return nullptr;
      }
      std::memcpy(out, plain.data(), plain.size() + 1);
      if (length) *length = static_cast<WORD>(plain.size());
      return out;
    }
  }
  std::optional<std::string> text = AsText(session, note, v, work, size, state);
  // A failure recorded by an earlier read with the same state also ends this one, without falling
  // back to the default.
  if (state && state->failed) return nullptr;
  if (!text) {
    if (!defaultText) return nullptr;
    // A default that is too long is cut to size - 1 bytes, unlike a string value, which fails.
    text = std::string(defaultText).substr(0, size - 1);
  }
  // The extra room is given only if text and room together stay below size. With size 1000, a text
  // of 867 bytes gets it (867 + 132 = 999) and one of 868 does not, so code that appends in place
  // has to allow for both.
  const size_t extra =
      name && strcasecmp(name, "properties") == 0 && text->size() + kPropertiesRoom < size
          ? kPropertiesRoom
          : 0;
  char* out = new (std::nothrow) char[text->size() + 1 + extra];
  if (!out) {
    if (state) state->Fail("out of memory");
    return nullptr;
  }
  std::memcpy(out, text->data(), text->size());
  // Writes the terminator along with the zeroed extra room.
  std::memset(out + text->size(), 0, 1 + extra);
  if (length) *length = static_cast<WORD>(text->size());
  return out;
}

WORD GetArgStringBuf(LSXLsiSession* session, NOTEHANDLE note, const cJSON** cursor,
                     const char* name, const char* defaultText, char* dest, WORD size,
                     ArgState* state) {
  const cJSON* v = TakeValue(cursor, name);
  if (!dest || size == 0) return 0;
  dest[0] = 0;
  std::optional<std::string> text = AsText(session, note, v, dest, size, state);
  if (state && state->failed) {
    // A formula may have left text in dest before the failure, so it is emptied again.
    dest[0] = 0;
    return 0;
  }
  // A null default gives an empty text here, where GetArgString would return null.
  if (!text) text = std::string(defaultText ? defaultText : "").substr(0, size - 1);
  std::memcpy(dest, text->data(), text->size());
  dest[text->size()] = 0;
  return static_cast<WORD>(text->size());
}

int GetArgBool(LSXLsiSession* session, NOTEHANDLE note, const cJSON** cursor, const char* name,
               int defaultValue, ArgState* state) {
  const cJSON* v = TakeValue(cursor, name);
  // Strings are settled here and never reach AsNumber, so the plain string "0" is true: it is
  // neither empty, "false" nor "no".
  if (cJSON_IsString(v)) {
    const char* s = v->valuestring ? v->valuestring : "";
    return *s && strcasecmp(s, "false") != 0 && strcasecmp(s, "no") != 0;
  }
  if (IsFormula(v)) {
    char work[kNumberTextRoom];
    auto result = Evaluate(session, note, v, work, sizeof work, state);
    if (!result) return defaultValue;
    if (result->empty()) return defaultValue;
    // Unlike a plain string, a formula result is first tried as a number, so a result of "0" is
    // false. Only text that is no number is compared with "false" and "no".
    if (auto d = ParseNumber(*result)) return *d != 0;
    return strcasecmp(result->c_str(), "false") != 0 && strcasecmp(result->c_str(), "no") != 0;
  }
  bool failed = false;
  const auto d = AsNumber(session, note, v, state, &failed);
  return d ? *d != 0 : defaultValue;
}

WORD GetArgWord(LSXLsiSession* session, NOTEHANDLE note, const cJSON** cursor, const char* name,
                WORD defaultValue, ArgState* state) {
  return WholeNumber<WORD>(session, note, cursor, name, defaultValue, state, 0, 65535);
}

int16_t GetArgShort(LSXLsiSession* session, NOTEHANDLE note, const cJSON** cursor,
                    const char* name, int16_t defaultValue, ArgState* state) {
  return WholeNumber<int16_t>(session, note, cursor, name, defaultValue, state, -32768, 32767);
}

int32_t GetArgLong(LSXLsiSession* session, NOTEHANDLE note, const cJSON** cursor,
                   const char* name, int32_t defaultValue, ArgState* state) {
  // The bounds are passed as doubles, which hold every 32-bit integer exactly, so the comparison
  // is exact at both ends.
  return WholeNumber<int32_t>(session, note, cursor, name, defaultValue, state, -2147483648.0,
                              2147483647.0);
}

DWORD GetArgULong(LSXLsiSession* session, NOTEHANDLE note, const cJSON** cursor,
                  const char* name, DWORD defaultValue, ArgState* state) {
  return WholeNumber<DWORD>(session, note, cursor, name, defaultValue, state, 0, 4294967295.0);
}

double GetArgDouble(LSXLsiSession* session, NOTEHANDLE note, const cJSON** cursor,
                    const char* name, double defaultValue, ArgState* state) {
  bool failed = false;
  const auto d = AsNumber(session, note, TakeValue(cursor, name), state, &failed);
  return d ? *d : defaultValue;
}

namespace {

// An array is judged by its first element alone, and an empty one gives null, which fails both
// tests. Formulas are not evaluated, so a formula object counts as neither number nor string.
const cJSON* Tested(const cJSON* value, const char* name) {
  if (name && cJSON_IsObject(value)) value = cJSON_GetObjectItem(value, name);
  if (cJSON_IsArray(value)) value = value->child;
  return value;
}

}  // namespace

bool IsArgNumeric(const cJSON* value, const char* name) {
  const cJSON* v = Tested(value, name);
  return cJSON_IsNumber(v) || cJSON_IsBool(v);
}

bool IsArgString(const cJSON* value, const char* name) {
  return cJSON_IsString(Tested(value, name));
}

WORD CountArgItems(const cJSON* value) {
  if (!value) return 0;
  if (!cJSON_IsArray(value) && !cJSON_IsObject(value)) return 1;
  const int n = cJSON_GetArraySize(value);
  // Capped because a WORD would wrap: 65536 elements would otherwise count as 0.
  return static_cast<WORD>(n > MAXWORD ? MAXWORD : n);
}

void FreeArgString(char** text) {
  if (!text) return;
  // Matches the new char[] in GetArgString; a text allocated in another way must not be passed
  // here.
  delete[] * text;
  *text = nullptr;
}

ArgText& ArgText::operator=(ArgText&& o) noexcept {
  // Without this test, assigning an object to itself would free the text it is meant to keep.
  if (this != &o) {
    FreeArgString(&text_);
    text_ = o.text_;
    length_ = o.length_;
    o.text_ = nullptr;
  }
  return *this;
}

// --- ArgReader ----------------------------------------------------------------------------------

ArgReader::ArgReader(LSXLsiSession* session, NOTEHANDLE note, const cJSON* params,
                     const ScriptArg* args, WORD argCount)
    : session_(session), note_(note), cursor_(nullptr), args_(args), argCount_(argCount) {
  if (cJSON_IsObject(params)) {
    object_ = params;
    cursor_ = params;
    // Every member name is checked before the first read, so a misspelt name fails the request
    // instead of silently yielding a default. An empty object passes and gives defaults
    // throughout.
    for (const cJSON* m = params->child; m; m = m->next) {
      bool known = false;
      for (WORD i = 0; i < argCount_ && !known; ++i)
        known = m->string && strcasecmp(m->string, args_[i].name) == 0;
      if (!known) {
        state_.Fail(std::string("no parameter is named '") + (m->string ? m->string : "") + "'");
        break;
      }
    }
  } else if (cJSON_IsArray(params)) {
    // Starts directly on the first element, so TakeValue never has to enter the array. Params of
    // another kind leave the cursor null, and every read finds its value absent.
    cursor_ = params->child;
  }
}

const char* ArgReader::Prepare() {
  const bool named = index_ < argCount_;
  if (named) {
    state_.argName = args_[index_].name;
  } else {
    // The text lives in label_ because the state holds only a pointer to it. Numbering starts at
    // 1: index 2 becomes "parameter 3".
    label_ = "parameter " + std::to_string(index_ + 1);
    state_.argName = label_.c_str();
  }
  state_.objectAsProperties = false;
  if (named) {
    const char* n = args_[index_].name;
    const size_t len = std::strlen(n);
    // Set afresh for each parameter so that the previous one's rule does not carry over. Besides
    // the type test, a name ending in "Properties" in any case qualifies, such as
    // "itemProperties".
    state_.objectAsProperties = (args_[index_].type & 0x7F) == 0 ||
                                (len >= 10 && strcasecmp(n + len - 10, "Properties") == 0);
  }
  ++index_;
  // The index has already moved, hence the - 1. By position the name is null, which makes
  // TakeValue use the cursor; in an object read, null means the arguments have run out.
  return object_ && named ? args_[index_ - 1].name : nullptr;
}

ArgText ArgReader::Text(const char* defaultText) {
  const char* name = Prepare();
  const cJSON* none = nullptr;
  // Reading past the last argument of an object must count as absent: with a null name TakeValue
  // would hand over the whole params object as the value. After a failure the empty cursor also
  // keeps further formulas from running.
  const bool absent = state_.failed || (object_ && !name);
  WORD length = 0;
  // The session's returnBuffer is scratch space that a formula may overwrite; the returned text is
  // a separate allocation and outlives the next read.
  char* text = GetArgString(session_, note_, absent ? &none : &cursor_, name, defaultText,
                            &length, session_->returnBuffer, kWorkSize, &state_);
  return ArgText(text, length);
}

WORD ArgReader::TextInto(char* dest, WORD size, const char* defaultText) {
  const char* name = Prepare();
  const cJSON* none = nullptr;
  const bool absent = state_.failed || (object_ && !name);
  // Here dest doubles as the work space, so this read leaves the session's returnBuffer out of its
  // own conversion.
  return GetArgStringBuf(session_, note_, absent ? &none : &cursor_, name, defaultText, dest,
                         size, &state_);
}

// Each scalar method follows the same steps as Text: Prepare first, then the getter, with an empty
// cursor when the value must count as absent.
#define TOLVA_SCALAR_READ(Method, Type, Getter)                                       \
  Type ArgReader::Method(Type defaultValue) {                                         \
    const char* name = Prepare();                                                     \
    const cJSON* none = nullptr;                                                      \
    const bool absent = state_.failed || (object_ && !name);                          \
    return Getter(session_, note_, absent ? &none : &cursor_, name, defaultValue, &state_); \
  }
TOLVA_SCALAR_READ(Flag, int, GetArgBool)
TOLVA_SCALAR_READ(Word, WORD, GetArgWord)
TOLVA_SCALAR_READ(Short, int16_t, GetArgShort)
TOLVA_SCALAR_READ(Long, int32_t, GetArgLong)
TOLVA_SCALAR_READ(ULong, DWORD, GetArgULong)
TOLVA_SCALAR_READ(Double, double, GetArgDouble)
#undef TOLVA_SCALAR_READ

bool ArgReader::NextIsNumeric() {
  // By name, an array whose first element is a number also counts; by position, the element itself
  // must be a number or boolean.
  if (object_) return index_ < argCount_ && IsArgNumeric(object_, args_[index_].name);
  return cursor_ && (cJSON_IsNumber(cursor_) || cJSON_IsBool(cursor_));
}

bool ArgReader::NextIsString() {
  if (object_) return index_ < argCount_ && IsArgString(object_, args_[index_].name);
  return cJSON_IsString(cursor_);
}

void ArgReader::Skip() {
  Prepare();
  // By name, the index moved by Prepare is all that needs to advance; by position the cursor has
  // to move with it.
  if (!object_) TakeValue(&cursor_, nullptr);
}

bool ArgReader::HasNext() const {
  const cJSON* v = object_ ? (index_ < argCount_ ? cJSON_GetObjectItem(object_, args_[index_].name)
                                                 : nullptr)
                           : cursor_;
  // A missing member, the end of the array and an explicit null all answer false, matching the
  // getters, which use the default for each.
  return v && !cJSON_IsNull(v);
}
