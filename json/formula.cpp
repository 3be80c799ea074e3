/*
 * Evaluates formulas on a note and converts between JSON objects and property strings. Both
 * evaluators take a raw value, a type word followed by the data, from EvaluateFormulaValue; one
 * turns it into text and optionally a new cJSON value, the other copies the data into the
 * session's return buffer. The property conversions work pair by pair, so a pair that does not fit
 * is left out whole and is not cut. Text crosses between LMBCS and the script's encoding at the
 * JSON side.
 */
#include "json/formula.h"

#include <cjson/cJSON.h>

#include <cctype>
#include <cstring>
#include <strings.h>
#include <string>

#include "json/text.h"
#include "platform/item.h"
#include "platform/status.h"
#include "session/formulatext.h"

namespace {

// Reads the low byte first and needs a value of at least two bytes, so it must be called only
// after a successful evaluation.
WORD TypeWord(const std::string& value) {
  return static_cast<WORD>(static_cast<unsigned char>(value[0]) |
                           (static_cast<unsigned char>(value[1]) << 8));
}

}  // namespace

cJSON* EvaluateFormulaForJSON(LSXLsiSession* session, NOTEHANDLE note, const char* formula,
                              WORD length, WORD* dataType, char* buffer, WORD size,
                              WORD dateFormat, int valueFlag, STATUS* status) {
  STATUS ignored = 0;
  // A local stands in when the caller wants no status, so the code below can set st on each path
  // without testing the pointer.
  STATUS& st = status ? *status : ignored;
  st = ERR_BAD_ARG;
  if (!note || !buffer || size == 0 || !formula) return nullptr;
  std::string value;
  st = EvaluateFormulaValue(note, formula, length, &value);
  if (st) return nullptr;
  buffer[0] = 0;
  // Compares the raw data without its type word, leaving a byte for the terminator: with size 10,
  // nine bytes of text pass and ten are refused. The text of other types can have another length,
  // so WriteFormulaResult gets size as well.
  if (value.size() - 2 >= size) {
    st = ERR_NOT_FIT;
    return nullptr;
  }
  const WORD type = TypeWord(value);
  if (dataType) *dataType = type;
  st = WriteFormulaResult(session, note, reinterpret_cast<const BYTE*>(value.data()),
                          static_cast<DWORD>(value.size()), buffer, size, dateFormat, 0, 0,
                          nullptr);
  if (st) {
    buffer[0] = 0;
    return nullptr;
  }
  // A number list stands for its first number.
  if (type == TYPE_NUMBER_RANGE)
    if (char* comma = std::strchr(buffer, ',')) *comma = 0;
  if (!valueFlag) return nullptr;
  // The number is taken from the raw bytes behind the type word, 2 + 8 = 10 in all, so the JSON
  // value keeps the precision that the text form may round away. memcpy is used because the data
  // need not be aligned for a double.
  if (type == TYPE_NUMBER && value.size() >= 10) {
    double number = 0;
    std::memcpy(&number, value.data() + 2, sizeof number);
    return cJSON_CreateNumber(number);
  }
  return cJSON_CreateString(ScriptFromLmbcs(buffer).c_str());
}

STATUS EvaluateFormulaToReturnBuffer(LSXLsiSession* session, NOTEHANDLE note, const char* formula,
                                     WORD length, WORD* dataType) {
  if (!session || !note || !formula) return ERR_FAILURE;
  std::string value;
  if (STATUS st = EvaluateFormulaValue(note, formula, length, &value)) return st;
  if (dataType) *dataType = TypeWord(value);
  const size_t n = value.size() - 2;
  // One byte of the session buffer is reserved for the terminator. A result that is too long
  // leaves the buffer's content as it was and sets the length to 0.
  if (n > kSessionReturnBufferSize - 1) {
    session->returnLength = 0;
    return kErrFormulaResultTooLong;
  }
  std::memcpy(session->returnBuffer, value.data() + 2, n);
  session->returnBuffer[n] = 0;
  session->returnLength = static_cast<WORD>(n);
  return NOERROR;
}

// --- Property strings ------------------------------------------------------------------------

std::string PropertiesFromJSONValue(const cJSON* object, size_t limit, bool* complete) {
  bool whole = true;
  std::string out;
  if (cJSON_IsArray(object) && cJSON_IsObject(object->child)) object = object->child;
  if (cJSON_IsObject(object)) {
    for (const cJSON* m = object->child; m; m = m->next) {
      if (!m->string || !*m->string) continue;
      const std::string name = LmbcsFromScript(m->string);
      std::string value;
      char quote = '\'';
      if (cJSON_IsFalse(m)) value = "No";
      else if (cJSON_IsTrue(m)) value = "Yes";
      else if (cJSON_IsNull(m)) value.clear();
      else if (cJSON_IsNumber(m)) value = NumberText(m->valuedouble);
      else if (cJSON_IsString(m)) value = LmbcsFromScript(m->valuestring ? m->valuestring : "");
      else continue;  // arrays and objects have no property form
      // The first quote character that the value does not hold; a value holding all four
      // cannot be written.
      const char* quotes = "'|\"~";
      // The value is not escaped, so the quote has to be one that it does not contain: it's is
      // written as |it's|.
      const char* q = quotes;
      while (*q && value.find(*q) != std::string::npos) ++q;
      if (!*q) {
        whole = false;
        continue;
      }
      quote = *q;
      std::string pair = name + "=" + quote + value + quote + " ";
      // A pair over the limit is skipped and the loop goes on, so a shorter pair after it may
      // still be taken.
      if (out.size() + pair.size() > limit) {
        whole = false;
        continue;
      }
      out += pair;
    }
  }
  if (complete) *complete = whole;
  return out;
}

char* PropertiesFromJSON(LSXLsiSession*, const char* json, char* buffer, size_t size) {
  if (!json || !buffer || size < 3) return nullptr;
  cJSON* root = cJSON_Parse(json);
  if (!root) return nullptr;
  const cJSON* object = cJSON_IsArray(root) && cJSON_IsObject(root->child) ? root->child : root;
  if (!cJSON_IsObject(object) || !object->child) {
    cJSON_Delete(root);
    return nullptr;
  }
  // The limit leaves one byte for the terminator, so the copy below fits.
  const std::string text = PropertiesFromJSONValue(object, size - 1, nullptr);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  cJSON_Delete(root);
  return buffer;
}

char* PropertiesToJSON(const char* properties, char* buffer, size_t size) {
  if (!buffer || size == 0) return buffer;
  std::string out = "{";
  const size_t room = size > 5 ? size - 5 : 0;
  const char* p = properties ? properties : "";
  while (*p) {
    // Skips blanks and whatever else stands between pairs; a name can start only with a letter.
    if (!std::isalpha(static_cast<unsigned char>(*p))) {
      ++p;
      continue;
    }
    const char* nameStart = p;
    while (std::isalnum(static_cast<unsigned char>(*p))) ++p;
    const std::string name(nameStart, p);
    if (*p != '=') continue;  // a name without a value is dropped
    ++p;
    std::string value;
    if (*p == '"' || *p == '\'' || *p == '|' || *p == '~') {
      const char quote = *p++;
      const char* end = std::strchr(p, quote);
      // Without a closing quote the value runs to the end of the string, and p then lands on the
      // terminator and ends the loop.
      value.assign(p, end ? end : p + std::strlen(p));
      p = end ? end + 1 : p + value.size();
    } else {
      const char* end = p;
      while (*end && *end != ' ') ++end;
      value.assign(p, end);
      p = end;
    }
    std::string pair;
    AppendJsonString(pair, ScriptFromLmbcs(name));
    pair += ':';
    if (strcasecmp(value.c_str(), "yes") == 0) pair += "true";
    else if (strcasecmp(value.c_str(), "no") == 0) pair += "false";
    else AppendJsonString(pair, ScriptFromLmbcs(value));
    pair += ',';
    // With size 20 the room is 15: after "{" the 8 bytes of "A":"b", fit, as 1 + 8 + 1 = 10, but a
    // second pair of that length would need 18 and is dropped.
    if (out.size() + pair.size() + 1 <= room) out += pair;
  }
  // The comma after the last pair taken becomes the closing brace, so no separate count of pairs
  // is needed.
  if (out.back() == ',') out.back() = '}';
  else out += '}';
  // Below 3 bytes not even "{}" fits with its terminator, and the buffer gets an empty string.
  const size_t n = out.size() < size ? out.size() : 0;
  std::memcpy(buffer, out.data(), n);
  buffer[n] = 0;
  return buffer;
}
