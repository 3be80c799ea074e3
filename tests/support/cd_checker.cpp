/*
 * Walks the records of composite values and gathers one line of text for each rule the bytes
 * break, so an empty list means nothing was found. CheckCompositeValue finds each record from the
 * length of the one before. It carries on after a finding that leaves the next record's place
 * known and stops at one that does not. CheckCompositeValues runs it over several values, and
 * CheckRecordStream adds what CheckCompositeRecords reports for the same values.
 */
#include "support/cd_checker.h"

#include <cstdio>

#include "records/stream_check.h"

namespace tolva_test {

namespace {

// Has to agree with kMaxValueSize in the builder's header, up to which PackValues fills values.
constexpr size_t kValueLimit = 65406;

enum class Form { Byte, Word, Long };

// Records whose layout fixes their header form. A byte-length record keeps its length in
// byte 1, which readers of these records rely on; the graphic and file records always carry a
// DWORD length.
bool NeedsByteForm(unsigned signature) {
  switch (signature) {
    case 82: case 98: case 114: case 127: case 129: case 131: case 163: case 164: case 165:
    case 170: case 174: case 207: case 208: case 209: case 210: case 211: case 221: case 222:
    case 223: case 224: case 226:
      return true;
    // A signature on neither list may have either header: 151 passes as byte-length and as
    // long-length.
    default:
      return false;
  }
}

bool NeedsLongForm(unsigned signature) {
  // The same six signatures as AlwaysLong in the builder. If the lists drift apart, records built
  // with CdForm::Auto are reported here.
  switch (signature) {
    case 96: case 97: case 124: case 125: case 149: case 153:
      return true;
    default:
      return false;
  }
}

const char* FormName(Form f) {
  switch (f) {
    case Form::Byte: return "byte-length";
    case Form::Word: return "word-length";
    case Form::Long: return "long-length";
  }
  return "?";
}

std::string Format(const char* fmt, auto... args) {
  // Longer messages are cut at 255 characters. The arguments go straight to snprintf, so their
  // types must match the format, and a std::string has to be passed as c_str().
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

std::string SignatureText(unsigned signature) {
  // Word-form signatures read as hex, such as 0xFF85, the others as decimal, such as 129.
  return signature > 0xFF ? Format("0x%04X", signature) : Format("%u", signature);
}

unsigned Word(const uint8_t* p) { return p[0] | (p[1] << 8); }

unsigned long Dword(const uint8_t* p) {
  return static_cast<unsigned long>(Word(p)) | (static_cast<unsigned long>(Word(p + 2)) << 16);
}

}  // namespace

std::vector<std::string> CheckCompositeValue(const uint8_t* value, size_t size) {
  std::vector<std::string> problems;
  // An empty vector may hand over a null pointer, so this comes before the first read.
  if (size < 2 || !value) {
    problems.push_back(Format("value of %zu bytes has no type word", size));
    return problems;
  }
  unsigned type = Word(value);
  // A wrong type word or an oversize value does not hide the records, so the walk goes on after
  // both.
  if (type != 1) problems.push_back(Format("type word is %u, not 1 (composite)", type));
  if (size > kValueLimit)
    problems.push_back(Format("value is %zu bytes, more than %zu", size, kValueLimit));

  size_t pos = 2;
  unsigned number = 0;
  while (pos < size) {
    size_t left = size - pos;
    if (left < 2) {
      problems.push_back(Format("1 stray byte after the last record, at offset %zu", pos));
      break;
    }
    ++number;
    unsigned stored = Word(value + pos);
    // The second byte tells the form. 81 02 has 2 there: byte form, signature 129, length 2. 85 FF
    // 0B 00 is word form with length 11, and 99 00 1C 00 00 00 is long form, signature 153, length
    // 28.
    Form form = (stored >> 8) == 0 ? Form::Long : (stored >> 8) == 0xFF ? Form::Word : Form::Byte;
    size_t header = form == Form::Long ? 6 : form == Form::Word ? 4 : 2;
    unsigned signature = form == Form::Word ? stored : (stored & 0xFF);
    std::string where = Format("record %u (%s) at offset %zu", number,
                               SignatureText(signature).c_str(), pos);
    // Must come before the length is read, as a long header reaches six bytes past `pos`.
    if (left < header) {
      problems.push_back(Format("%s: %s header of %zu bytes cut short, %zu bytes left",
                                where.c_str(), FormName(form), header, left));
      break;
    }
    unsigned long length = form == Form::Long   ? Dword(value + pos + 2)
                           : form == Form::Word ? Word(value + pos + 2)
                                                : (stored >> 8);
    if (signature == 0) problems.push_back(where + ": signature 0");
    if (form == Form::Long && NeedsByteForm(signature))
      problems.push_back(where + ": long-length header on a record that takes a byte-length one");
    if (form == Form::Byte && NeedsLongForm(signature))
      problems.push_back(where + ": byte-length header on a record that takes a long-length one");
    // Stopping here also keeps the loop finite: a length of 0 would leave `pos` where it is.
    if (length < header) {
      problems.push_back(Format("%s: length %lu is shorter than its %zu-byte header",
                                where.c_str(), length, header));
      break;
    }
    // Past this test the record lies inside the value, which the pad check below needs.
    if (length > left) {
      problems.push_back(Format("%s: length %lu runs past the end of the value (%zu bytes left)",
                                where.c_str(), length, left));
      break;
    }
    if (length & 1) {
      // An odd record that fills the rest has no byte after it to read, so this case is split off
      // before the pad is looked at.
      if (length == left) {
        problems.push_back(
            Format("%s: odd length %lu without its pad byte", where.c_str(), length));
      } else if (value[pos + length] != 0) {
        problems.push_back(Format("%s: pad byte after odd length %lu is 0x%02X, not 0",
                                  where.c_str(), length, value[pos + length]));
      }
    }
    // A record of length 5 at offset 2 puts the next at 8. When the last pad is absent this lands
    // one past the size, and the loop ends without computing `left`.
    pos += length + (length & 1);
  }
  return problems;
}

std::vector<std::string> CheckCompositeValue(const std::vector<uint8_t>& value) {
  return CheckCompositeValue(value.data(), value.size());
}

std::vector<std::string> CheckCompositeValues(const std::vector<std::vector<uint8_t>>& values) {
  std::vector<std::string> problems;
  // Values are numbered from 1 in the messages, while record numbers start again in each value.
  for (size_t i = 0; i < values.size(); ++i)
    for (auto& p : CheckCompositeValue(values[i]))
      problems.push_back(Format("value %zu: ", i + 1) + p);
  return problems;
}

std::string JoinProblems(const std::vector<std::string>& problems) {
  // Each problem ends with a newline, and an empty list gives an empty string.
  std::string out;
  for (const auto& p : problems) out += p + "\n";
  return out;
}

}  // namespace tolva_test

// --- Stream rules ------------------------------------------------------------------------------

namespace tolva_test {

std::vector<std::string> CheckRecordStream(const std::vector<std::vector<uint8_t>>& values) {
  // The record checks run first, but their findings do not hold back the stream check.
  std::vector<std::string> problems = CheckCompositeValues(values);
  std::vector<const BYTE*> starts;
  std::vector<DWORD> sizes;
  for (const auto& v : values) {
    // The pointers borrow from `values`, which outlives the call below. The two arrays run in
    // parallel, one entry for each value.
    starts.push_back(v.data());
    sizes.push_back(static_cast<DWORD>(v.size()));
  }
  for (const StreamProblem& p : CheckCompositeRecords(starts.data(), sizes.data(), values.size()))
    problems.push_back(DescribeStreamProblem(p));
  return problems;
}

}  // namespace tolva_test
