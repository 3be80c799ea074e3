#include "platform/formula/value.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/formula/program.h"
#include "platform/status.h"
#include "platform/timedate.h"

namespace formula {

Value Value::Text(std::string s) {
  Value v;
  v.kind = Kind::Text;
  v.texts.push_back(std::move(s));
  return v;
}

Value Value::TextList(std::vector<std::string> list) {
  if (list.empty()) return Text("");
  Value v;
  v.kind = Kind::Text;
  v.texts = std::move(list);
  return v;
}

Value Value::Number(double d) {
  Value v;
  v.kind = Kind::Number;
  v.numbers.push_back(d);
  return v;
}

Value Value::NumberList(std::vector<double> list) {
  if (list.empty()) return Text("");
  Value v;
  v.kind = Kind::Number;
  v.numbers = std::move(list);
  return v;
}

Value Value::Time(const TIMEDATE& td) {
  Value v;
  v.kind = Kind::Time;
  v.times.push_back(td);
  return v;
}

Value Value::TimeList(std::vector<TIMEDATE> list) {
  if (list.empty()) return Text("");
  Value v;
  v.kind = Kind::Time;
  v.times = std::move(list);
  return v;
}

Value Value::Error(STATUS status, std::string message) {
  Value v;
  v.kind = Kind::Error;
  v.error = status;
  v.message = std::move(message);
  return v;
}

size_t Value::Count() const {
  switch (kind) {
    case Kind::Text: return texts.size();
    case Kind::Number: return numbers.size();
    case Kind::Time: return times.size();
    case Kind::Error: return 1;
  }
  return 0;
}

size_t Value::ByteSize() const {
  size_t n = 0;
  switch (kind) {
    case Kind::Text:
      for (const auto& t : texts) n += t.size() + 2;
      return n;
    case Kind::Number: return numbers.size() * 8 + numberRanges.size() * 16;
    case Kind::Time: return times.size() * 8 + timeRanges.size() * 16;
    case Kind::Error: return 2;
  }
  return n;
}

Value TooLarge() {
  return Value::Error(ERR_NOT_FIT, "The value is too large for a formula");
}

Value WrongType(std::string_view what) {
  return Value::Error(ERR_BAD_ARG,
                      "Wrong data type for operator or @function: " + std::string(what));
}

void PutWord(std::string* out, WORD w) {
  out->push_back(char(w & 0xFF));
  out->push_back(char(w >> 8));
}

void PutDword(std::string* out, DWORD d) {
  for (int i = 0; i < 4; ++i) out->push_back(char((d >> (8 * i)) & 0xFF));
}

void PutDouble(std::string* out, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  for (int i = 0; i < 8; ++i) out->push_back(char((bits >> (8 * i)) & 0xFF));
}

double GetDouble(const BYTE* p) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= uint64_t(p[i]) << (8 * i);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

namespace {

TIMEDATE GetTimeDate(const BYTE* p) {
  TIMEDATE td;
  td.Innards[0] = GetDword(p);
  td.Innards[1] = GetDword(p + 4);
  return td;
}

void PutTimeDate(std::string* out, const TIMEDATE& td) {
  PutDword(out, td.Innards[0]);
  PutDword(out, td.Innards[1]);
}

std::string UnidText(const BYTE* p) {
  // File part (two words), then note part (two words); word 1 is printed first.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X%08X%08X%08X", unsigned(GetDword(p + 4)),
                unsigned(GetDword(p)), unsigned(GetDword(p + 12)), unsigned(GetDword(p + 8)));
  return buf;
}

// The text runs of a composite value, paragraphs separated by a line feed.
std::string CompositeText(const BYTE* data, size_t len) {
  std::string out;
  bool sawText = false;
  size_t pos = 0;
  while (pos + 2 <= len) {
    WORD sig = GetWord(data + pos);
    size_t recLen, header;
    BYTE high = BYTE(sig >> 8);
    if (high == 0xFF) {
      if (pos + 4 > len) break;
      recLen = GetWord(data + pos + 2);
      header = 4;
    } else if (high == 0) {
      if (pos + 6 > len) break;
      recLen = GetDword(data + pos + 2);
      header = 6;
    } else {
      recLen = high;
      header = 2;
    }
    if (recLen < header || recLen > len - pos) break;
    BYTE low = BYTE(sig & 0xFF);
    if (sig == 0xFF85 && recLen >= 8) {  // text run: header, font id, text
      out.append(reinterpret_cast<const char*>(data + pos + 8), recLen - 8);
      sawText = true;
    } else if (low == 0x81 && high != 0xFF && high != 0 && sawText) {  // new paragraph
      out.push_back('\n');
    }
    pos += recLen + (recLen & 1);
  }
  // A paragraph mark after the last text run is no line of its own.
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

Value ValueFromItem(WORD type, const BYTE* data, size_t len) {
  switch (type) {
    case kTypeText:
      return Value::Text(std::string(reinterpret_cast<const char*>(data), len));
    case kTypeTextList: {
      if (len < 2) return Value::Text("");
      size_t count = GetWord(data);
      if (2 + 2 * count > len) return Value::Text("");
      std::vector<std::string> list;
      list.reserve(count);
      size_t pos = 2 + 2 * count;
      for (size_t i = 0; i < count; ++i) {
        size_t n = GetWord(data + 2 + 2 * i);
        if (pos + n > len) n = len - pos;
        list.emplace_back(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
      }
      return Value::TextList(std::move(list));
    }
    case kTypeNumber:
      if (len < 8) return Value::Text("");
      return Value::Number(GetDouble(data));
    case kTypeNumberRange: {
      if (len < 4) return Value::Text("");
      size_t count = GetWord(data), ranges = GetWord(data + 2);
      if (4 + count * 8 + ranges * 16 > len) return Value::Text("");
      Value v;
      v.kind = Kind::Number;
      for (size_t i = 0; i < count; ++i) v.numbers.push_back(GetDouble(data + 4 + 8 * i));
      const BYTE* r = data + 4 + 8 * count;
      for (size_t i = 0; i < ranges; ++i)
        v.numberRanges.emplace_back(GetDouble(r + 16 * i), GetDouble(r + 16 * i + 8));
      if (v.numbers.empty() && v.numberRanges.empty()) return Value::Text("");
      return v;
    }
    case kTypeTime:
      if (len < 8) return Value::Text("");
      return Value::Time(GetTimeDate(data));
    case kTypeTimeRange: {
      if (len < 4) return Value::Text("");
      size_t count = GetWord(data), ranges = GetWord(data + 2);
      if (4 + count * 8 + ranges * 16 > len) return Value::Text("");
      Value v;
      v.kind = Kind::Time;
      for (size_t i = 0; i < count; ++i) v.times.push_back(GetTimeDate(data + 4 + 8 * i));
      const BYTE* r = data + 4 + 8 * count;
      for (size_t i = 0; i < ranges; ++i) {
        TIMEDATE_PAIR pair;
        pair.Lower = GetTimeDate(r + 16 * i);
        pair.Upper = GetTimeDate(r + 16 * i + 8);
        v.timeRanges.push_back(pair);
      }
      if (v.times.empty() && v.timeRanges.empty()) return Value::Text("");
      return v;
    }
    case kTypeNoteRefList: {
      if (len < 2) return Value::Text("");
      size_t count = GetWord(data);
      std::vector<std::string> list;
      for (size_t i = 0; i < count && 2 + 16 * (i + 1) <= len; ++i)
        list.push_back(UnidText(data + 2 + 16 * i));
      return Value::TextList(std::move(list));
    }
    case kTypeComposite:
      return Value::Text(CompositeText(data, len));
    case kTypeRfc822Text: {
      if (len < 14) return Value::Text("");
      size_t native = GetWord(data + 6);
      if (14 + native > len) native = len - 14;
      return Value::Text(std::string(reinterpret_cast<const char*>(data + 14), native));
    }
    case kTypeMimePart: {
      if (len < 20) return Value::Text("");
      size_t bytes = GetWord(data + 8), boundary = GetWord(data + 10),
             headers = GetWord(data + 12);
      size_t start = 20 + boundary + headers;
      if (bytes < boundary + headers || start > len) return Value::Text("");
      size_t body = std::min(bytes - boundary - headers, len - start);
      return Value::Text(std::string(reinterpret_cast<const char*>(data + start), body));
    }
    case kTypeObject: {
      if (len < 36) return Value::Text("");
      size_t n = GetWord(data + 6);
      if (36 + n > len) n = len - 36;
      return Value::Text(std::string(reinterpret_cast<const char*>(data + 36), n));
    }
    case kTypeFormula: {
      std::string source;
      if (!FormulaSource(data, len, &source)) return Value::Text("");
      return Value::Text(std::move(source));
    }
    case kTypeError:
      return Value::Error(len >= 2 ? GetWord(data) : ERR_FAILURE, "Error value");
    default:
      return Value::Text("");
  }
}

STATUS ValueToItem(const Value& v, std::string* out) {
  out->clear();
  switch (v.kind) {
    case Kind::Error:
      PutWord(out, kTypeError);
      PutWord(out, v.error ? v.error : ERR_FAILURE);
      return NOERROR;
    case Kind::Text:
      if (v.texts.size() == 1) {
        PutWord(out, kTypeText);
        out->append(v.texts[0]);
        return NOERROR;
      }
      if (v.texts.size() > 0xFFFF) return ERR_NOT_FIT;
      PutWord(out, kTypeTextList);
      PutWord(out, WORD(v.texts.size()));
      for (const auto& t : v.texts) {
        if (t.size() > 0xFFFF) return ERR_NOT_FIT;
        PutWord(out, WORD(t.size()));
      }
      for (const auto& t : v.texts) out->append(t);
      return NOERROR;
    case Kind::Number:
      if (v.numbers.size() == 1 && v.numberRanges.empty()) {
        PutWord(out, kTypeNumber);
        PutDouble(out, v.numbers[0]);
        return NOERROR;
      }
      if (v.numbers.size() > 0xFFFF || v.numberRanges.size() > 0xFFFF) return ERR_NOT_FIT;
      PutWord(out, kTypeNumberRange);
      PutWord(out, WORD(v.numbers.size()));
      PutWord(out, WORD(v.numberRanges.size()));
      for (double d : v.numbers) PutDouble(out, d);
      for (const auto& r : v.numberRanges) {
        PutDouble(out, r.first);
        PutDouble(out, r.second);
      }
      return NOERROR;
    case Kind::Time:
      if (v.times.size() == 1 && v.timeRanges.empty()) {
        PutWord(out, kTypeTime);
        PutTimeDate(out, v.times[0]);
        return NOERROR;
      }
      if (v.times.size() > 0xFFFF || v.timeRanges.size() > 0xFFFF) return ERR_NOT_FIT;
      PutWord(out, kTypeTimeRange);
      PutWord(out, WORD(v.times.size()));
      PutWord(out, WORD(v.timeRanges.size()));
      for (const auto& t : v.times) PutTimeDate(out, t);
      for (const auto& r : v.timeRanges) {
        PutTimeDate(out, r.Lower);
        PutTimeDate(out, r.Upper);
      }
      return NOERROR;
  }
  return ERR_FAILURE;
}

std::string NumberToText(double d) {
  if (d == 0) return "0";  // also -0
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[40];
  // The fewest significant digits (up to 15) that read back as the same number, printed in
  // "%g" style with 15 digits of room so that 86400 stays "86400" and not "8.64e+04".
  for (int digits = 1; digits <= 15; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*e", digits - 1, d);
    double shortest = std::strtod(buf, nullptr);
    if (shortest == d) {
      std::snprintf(buf, sizeof buf, "%.15g", shortest);
      return buf;
    }
  }
  std::snprintf(buf, sizeof buf, "%.15g", d);
  return buf;
}

namespace {

std::string TimeText(const TIMEDATE& td) {
  char buf[96];
  WORD len = 0;
  if (ConvertTIMEDATEToText(nullptr, nullptr, &td, buf, sizeof buf, &len) != NOERROR &&
      len == 0)
    return "";
  return std::string(buf, len);
}

}  // namespace

std::string ValueToDisplay(const Value& v, std::string_view sep) {
  std::string out;
  auto add = [&](const std::string& s) { out += s; };
  bool first = true;
  auto next = [&]() {
    if (!first) out.append(sep);
    first = false;
  };
  switch (v.kind) {
    case Kind::Error:
      return v.message;
    case Kind::Text:
      for (const auto& t : v.texts) {
        next();
        add(t);
      }
      break;
    case Kind::Number:
      for (double d : v.numbers) {
        next();
        add(NumberToText(d));
      }
      for (const auto& r : v.numberRanges) {
        next();
        add(NumberToText(r.first) + " - " + NumberToText(r.second));
      }
      break;
    case Kind::Time:
      for (const auto& t : v.times) {
        next();
        add(TimeText(t));
      }
      for (const auto& r : v.timeRanges) {
        next();
        add(TimeText(r.Lower) + " - " + TimeText(r.Upper));
      }
      break;
  }
  return out;
}

}  // namespace formula
