// Values of the formula language. Every value is a list: a single text, number or time is a
// list of one entry. Number and time values may also carry ranges (pairs) after their list
// entries, as item values of types 0x0301 and 0x0401 do; operators and @functions work on the
// list entries, ranges only pass through unchanged. An error value carries a status word and a
// message; it flows through operators and @functions instead of stopping the evaluation.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace formula {

// Data type words of item values (the value's first WORD).
constexpr WORD kTypeComposite = 1;
constexpr WORD kTypeObject = 3;
constexpr WORD kTypeNoteRefList = 4;
constexpr WORD kTypeMimePart = 25;
constexpr WORD kTypeError = 0x0100;
constexpr WORD kTypeNumber = 0x0300;
constexpr WORD kTypeNumberRange = 0x0301;
constexpr WORD kTypeTime = 0x0400;
constexpr WORD kTypeTimeRange = 0x0401;
constexpr WORD kTypeText = 0x0500;
constexpr WORD kTypeTextList = 0x0501;
constexpr WORD kTypeRfc822Text = 0x0502;
constexpr WORD kTypeFormula = 0x0600;

// Bounds on what a formula may build. Values read from items are taken as they are; every
// value an operator or @function makes is checked against these, and one that would pass them
// becomes an error value instead.
constexpr size_t kMaxListEntries = 65535;      // entries of one list (a WORD count in items)
constexpr size_t kMaxTextBytes = 65535;        // bytes of one text entry built by a formula
constexpr size_t kMaxValueBytes = 4u << 20;    // bytes of all entries of one built value
constexpr int kMaxNesting = 100;               // parentheses, calls and unary operators
constexpr size_t kMaxLoopIterations = 65535;   // one @For, @While or @DoWhile
constexpr size_t kMaxTotalSteps = 2000000;     // loop iterations of one evaluation, all loops
// Work of one evaluation, all of it: each value made or copied costs its entries and one unit
// per 64 bytes, and each @function call a quarter of the product of its two largest list
// arguments (the pairs an "any of" function may compare). Loop iterations alone do not bound
// the time a formula takes, since one iteration may handle lists of tens of thousands of
// entries; this keeps one evaluation to a second or two.
constexpr size_t kMaxTotalWork = size_t(1) << 28;

enum class Kind : BYTE { Text, Number, Time, Error };

struct Value {
  Kind kind = Kind::Text;
  std::vector<std::string> texts;                      // Kind::Text
  std::vector<double> numbers;                         // Kind::Number
  std::vector<TIMEDATE> times;                         // Kind::Time
  std::vector<std::pair<double, double>> numberRanges; // Kind::Number, after the entries
  std::vector<TIMEDATE_PAIR> timeRanges;               // Kind::Time, after the entries
  STATUS error = 0;                                    // Kind::Error
  std::string message;                                 // Kind::Error

  static Value Text(std::string s);
  static Value TextList(std::vector<std::string> list);  // an empty list becomes ""
  static Value Number(double d);
  static Value NumberList(std::vector<double> list);
  static Value Time(const TIMEDATE& td);
  static Value TimeList(std::vector<TIMEDATE> list);
  static Value Bool(bool b) { return Number(b ? 1.0 : 0.0); }
  static Value Error(STATUS status, std::string message);

  bool IsError() const { return kind == Kind::Error; }
  bool IsText() const { return kind == Kind::Text; }
  bool IsNumber() const { return kind == Kind::Number; }
  bool IsTime() const { return kind == Kind::Time; }
  // List entries (ranges not counted).
  size_t Count() const;
  // The single empty text: what a missing field or an empty result reads as.
  bool IsEmptyText() const { return kind == Kind::Text && texts.size() == 1 && texts[0].empty(); }
  // True in a condition: a number whose first entry is not 0.
  bool Truth() const { return kind == Kind::Number && !numbers.empty() && numbers[0] != 0.0; }
  // Bytes of the list entries and ranges, roughly as stored.
  size_t ByteSize() const;
};

// Error value for a value that passed one of the bounds above.
Value TooLarge();
// Error value for an operand or argument of the wrong data type.
Value WrongType(std::string_view what);

// Decodes an item value (the bytes after its type word) into a formula value. Text, text
// list, number, number list and range, time, time list and range, note-reference list (UNID
// texts), composite (its text), RFC 822 text (its native text), MIME part (its body), object
// (its file name), formula (its source) and error values are read; any other type reads as "".
Value ValueFromItem(WORD type, const BYTE* data, size_t len);

// Encodes a value as an item value, type word first: a single text 0x0500, several texts
// 0x0501, numbers 0x0300 / 0x0301, times 0x0400 / 0x0401, an error 0x0100 with its status.
// ERR_NOT_FIT when a list entry or count does not fit the stored form's 16-bit fields.
STATUS ValueToItem(const Value& v, std::string* out);

// Text of a number as formulas print it: the shortest of up to 15 significant digits.
std::string NumberToText(double d);
// Text of a value for display and tests: entries joined by `sep`, numbers as above, times
// in the platform's default text form, ranges as "lower - upper", errors as their message.
std::string ValueToDisplay(const Value& v, std::string_view sep = ";");

// Little-endian field access on stored bytes.
inline WORD GetWord(const BYTE* p) { return WORD(p[0] | (p[1] << 8)); }
inline DWORD GetDword(const BYTE* p) {
  return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}
void PutWord(std::string* out, WORD w);
void PutDword(std::string* out, DWORD d);
void PutDouble(std::string* out, double d);
double GetDouble(const BYTE* p);

}  // namespace formula
