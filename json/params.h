// The reading side of a request's parameters: typed getters that walk the parameters with a
// cursor, by position (an array) or by member name (an object), and turn each JSON value into
// the type the method needs.
//
// The cursor is the caller's reference to the current value. A read by position takes the
// current value and moves the cursor to its next sibling; an array that is a member of the
// request (its "params", or the short form's member) is entered by the first read. A read by
// name takes the member of that name (without regard to case) of the current object and leaves
// the cursor alone.
//
// Values become the parameter's type strictly; nothing is guessed:
//   - null, and no value at all, give the default;
//   - false and true are 0 and 1 (texts "false" and "true");
//   - a number must be finite and, for the integer getters, whole and within the type; texts
//     write it as NumberText (json/text.h);
//   - a string is LMBCS once read (json/text.h), at most `size` - 1 bytes (65,340 for the
//     adapters); the number getters take a string only when it is a number as a whole, the
//     flag getter reads "", "false" and "no" (any case) as 0 and any other string as 1;
//   - {"@evaluate": "formula"} (the member name compared with case) is the formula's result on
//     `note` (json/formula.h); a formula that does not compile, evaluate or fit fails, an empty
//     result gives the default, and without a note the formula fails;
//   - another object is a property string (PropertiesFromJSONValue) where the parameter takes
//     one (ArgState::objectAsProperties), else it fails, as an array does.
// A value that fails leaves the getter's default and records why in the ArgState; the adapters
// answer -32602 then and run nothing.
#pragma once

#include <string>

#include "platform/types.h"
#include "tolva/session.h"

struct cJSON;

// What the getters know about the parameter being read, and the first failure.
struct ArgState {
  const char* argName = nullptr;    // the parameter's name, for the failure text
  bool objectAsProperties = false;  // an object is read as a property string
  bool failed = false;
  std::string why;
  void Fail(const std::string& reason);
};

// A new text (the caller frees it with FreeArgString), or null when there is no value and no
// default, or the read failed. *length (optional) gets its length in bytes. A read by the name
// "properties" (any case) leaves 132 zero bytes after the terminator, room for pairs appended
// in place. `work` (`size` bytes) is scratch space for the text.
char* GetArgString(LSXLsiSession* session, NOTEHANDLE note, const cJSON** cursor,
                   const char* name, const char* defaultText, WORD* length, char* work, WORD size,
                   ArgState* state);
// The same into dest[size) (terminated); answers the length.
WORD GetArgStringBuf(LSXLsiSession* session, NOTEHANDLE note, const cJSON** cursor,
                     const char* name, const char* defaultText, char* dest, WORD size,
                     ArgState* state);
int GetArgBool(LSXLsiSession* session, NOTEHANDLE note, const cJSON** cursor, const char* name,
               int defaultValue, ArgState* state);
WORD GetArgWord(LSXLsiSession* session, NOTEHANDLE note, const cJSON** cursor, const char* name,
                WORD defaultValue, ArgState* state);
int16_t GetArgShort(LSXLsiSession* session, NOTEHANDLE note, const cJSON** cursor,
                    const char* name, int16_t defaultValue, ArgState* state);
int32_t GetArgLong(LSXLsiSession* session, NOTEHANDLE note, const cJSON** cursor,
                   const char* name, int32_t defaultValue, ArgState* state);
DWORD GetArgULong(LSXLsiSession* session, NOTEHANDLE note, const cJSON** cursor,
                  const char* name, DWORD defaultValue, ArgState* state);
double GetArgDouble(LSXLsiSession* session, NOTEHANDLE note, const cJSON** cursor,
                    const char* name, double defaultValue, ArgState* state);

// Tests that look at a value without moving a cursor; with a name and an object value, its
// member of that name is looked at. Numeric: a number, false or true, or an array whose first
// element is one; string: a string or an array whose first element is one.
bool IsArgNumeric(const cJSON* value, const char* name);
bool IsArgString(const cJSON* value, const char* name);
// 0 for no value, 1 for a value that is no array or object, else its elements or members.
WORD CountArgItems(const cJSON* value);
// Frees a text of GetArgString and clears the reference (a null reference is left alone).
void FreeArgString(char** text);

// A text read by GetArgString, freed with it.
class ArgText {
 public:
  ArgText() = default;
  ArgText(char* text, WORD length) : text_(text), length_(length) {}
  ArgText(ArgText&& o) noexcept : text_(o.text_), length_(o.length_) { o.text_ = nullptr; }
  ArgText& operator=(ArgText&& o) noexcept;
  ~ArgText() { FreeArgString(&text_); }
  const char* get() const { return text_; }
  char* mutable_get() { return text_; }
  WORD length() const { return length_; }
  bool empty() const { return !text_ || !*text_; }
  explicit operator bool() const { return text_ != nullptr; }

 private:
  char* text_ = nullptr;
  WORD length_ = 0;
};

struct ScriptArg;

// The parameters of one request as a method's adapter reads them: one read per parameter, in
// the method's order, by position from an array or, from an object, by the method's argument
// names (an object member that names no argument fails the read at once). No parameters at all
// read like an empty array.
class ArgReader {
 public:
  ArgReader(LSXLsiSession* session, NOTEHANDLE note, const cJSON* params, const ScriptArg* args,
            WORD argCount);

  // The next parameter; `defaultText` null makes it required (an absent value gives no text).
  ArgText Text(const char* defaultText = "");
  WORD TextInto(char* dest, WORD size, const char* defaultText = "");
  int Flag(int defaultValue = 0);
  WORD Word(WORD defaultValue = 0);
  int16_t Short(int16_t defaultValue = 0);
  int32_t Long(int32_t defaultValue = 0);
  DWORD ULong(DWORD defaultValue = 0);
  double Double(double defaultValue = 0);
  // Tests of the next parameter, which is not read.
  bool NextIsNumeric();
  bool NextIsString();
  // True when the next parameter has a value (not null).
  bool HasNext() const;
  // Passes over the next parameter.
  void Skip();

  bool failed() const { return state_.failed; }
  const std::string& why() const { return state_.why; }
  void Fail(const std::string& why) { state_.Fail(why); }

 private:
  const char* Prepare();  // names the next parameter; answers the member name (by name)
  LSXLsiSession* session_;
  NOTEHANDLE note_;
  const cJSON* cursor_;
  const cJSON* object_ = nullptr;  // the params object when read by name
  const ScriptArg* args_;
  WORD argCount_;
  WORD index_ = 0;
  std::string label_;
  ArgState state_;
};
