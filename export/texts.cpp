/*
 * Turns doubles, times, inserted values and read failures into text for the exporter. Both
 * NumberText forms end in FormatNumber, which searches for the precision. TimeText tries the
 * session hook first and falls back to the platform's conversion when the hook yields nothing. No
 * state is kept between calls; only the hook table is read.
 */
#include "export/texts.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/status.h"
#include "platform/timedate.h"
#include "session/design.h"
#include "session/session.h"

namespace exporter {

size_t FormatNumber(double value, char* out, size_t size) {
  if (!out || size == 0) return 0;
  // Fifteen significant digits read back exactly for nearly every value; the rare rest needs
  // sixteen or seventeen.
  int n = 0;
  for (int precision = 15; precision <= 17; ++precision) {
    n = std::snprintf(out, size, "%.*g", precision, value);
    if (n < 0) {
      out[0] = 0;
      return 0;
    }
    // NaN never equals itself, so it runs through all three precisions and keeps the last text.
    if (std::strtod(out, nullptr) == value) break;
  }
  // snprintf reports the length it wanted, so a cut text counts as size - 1.
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

std::string NumberText(double value) {
  // Seventeen digits with sign, point and exponent take at most 24 characters.
  char text[40];
  const size_t n = FormatNumber(value, text, sizeof text);
  return std::string(text, n);
}

std::string NumberText(double value, bool json) {
  return json && !std::isfinite(value) ? std::string("null") : NumberText(value);
}

std::string EscapeInsertedValue(std::string_view value, bool plain, size_t room) {
  std::string out;
  for (unsigned char c : value) {
    const char* piece = nullptr;
    char one[2] = {static_cast<char>(c), 0};
    switch (c) {
      case 0:
      // The literal yields two backslashes and an n, three bytes counted against the room.
      case '\n': piece = plain ? "\\\\n" : "<br>"; break;
      case '\t': piece = "\\\\t"; break;
      case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 12: case 13:
        continue;
      case '"': piece = "\\\""; break;
      case '/': piece = "\\/"; break;
      case '\\': piece = "\\\\"; break;
      default: piece = one; break;
    }
    const size_t n = std::strlen(piece);
    // Stops at the first piece that does not fit: with room 5, "ab", a line feed and "cd" give
    // just "ab", since "<br>" would reach 6.
    if (out.size() + n > room) break;
    out.append(piece, n);
  }
  return out;
}

std::string ConvertedTimeText(const TIMEDATE& value, WORD dateCode) {
  char text[96];
  WORD length = 0;
  if (gSessionHooks.formatIsoDate && gSessionHooks.formatIsoDate(&value, text, &length, dateCode) &&
      length < sizeof text)
    return std::string(text, length);
  return {};
}

std::string TimeText(const TIMEDATE& value, WORD dateCode) {
  std::string text = ConvertedTimeText(value, dateCode);
  // Empty covers an unset hook, a failed one and a length of 96 or more.
  return text.empty() ? PlatformTimeText(value) : text;
}

std::string PlatformTimeText(const TIMEDATE& value) {
  char buffer[81];
  WORD length = 0;
  if (ConvertTIMEDATEToText(nullptr, nullptr, &value, buffer, sizeof buffer, &length) != NOERROR &&
      length == 0)
    return {};
  return std::string(buffer, length);
}

std::string UnreadableDocumentText(const UNIVERSALNOTEID& unid, STATUS status) {
  char unidText[33], reason[201];
  UNIDText(unid, unidText);
  OSLoadString(0, status, reason, sizeof reason);
  return std::string("Document ") + unidText + " cannot be read: " + reason;
}

}  // namespace exporter
