// Helpers of the item-operation tests: the records of stored values as a list, the real rich
// text of the shared corpus, font tables and link tables as stored values, and attachments.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/notes.h"
#include "records/signatures.h"
#include "support/cd_builder.h"
#include "support/store_support.h"
#include "support/test_env.h"

namespace item_test {

using tolva_test::Bytes;
using tolva_test::CdRecord;

struct Rec {
  WORD signature;
  Bytes bytes;  // the whole record, header included, without a pad byte
  bool operator==(const Rec& o) const { return signature == o.signature && bytes == o.bytes; }
};

// The records of stored values (each with its type word), in order.
inline std::vector<Rec> RecordsOf(const std::vector<Bytes>& values) {
  std::vector<Rec> out;
  for (const Bytes& v : values) {
    EnumCompositeValue(
        v.data(), static_cast<DWORD>(v.size()),
        [](const BYTE* r, WORD sig, DWORD len, void* ctx) -> STATUS {
          static_cast<std::vector<Rec>*>(ctx)->push_back({sig, Bytes(r, r + len)});
          return NOERROR;
        },
        &out);
  }
  return out;
}

inline std::vector<WORD> SignaturesOf(const std::vector<Rec>& records) {
  std::vector<WORD> s;
  for (const Rec& r : records) s.push_back(r.signature);
  return s;
}

// The items of the shared corpus of real rich text: id -> values (with their type words).
inline std::map<std::string, std::vector<Bytes>> CorpusItems() {
  namespace fs = std::filesystem;
  std::map<std::string, std::vector<std::pair<int, Bytes>>> parts;
  const std::string root = tolva_test::SharedCorpus("real-rich-text/values");
  if (root.empty()) return {};
  for (const auto& entry : fs::directory_iterator(root)) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".cd") continue;
    std::string stem = name.substr(0, name.size() - 3);
    size_t dot = stem.rfind('.');
    Bytes value;
    tolva_test::AddWord(value, TYPE_COMPOSITE);
    std::string bytes = tolva_test::ReadFile(entry.path().string());
    value.insert(value.end(), bytes.begin(), bytes.end());
    parts[stem.substr(0, dot)].push_back({std::stoi(stem.substr(dot + 1)), value});
  }
  std::map<std::string, std::vector<Bytes>> items;
  for (auto& [id, values] : parts) {
    std::sort(values.begin(), values.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& v : values) items[id].push_back(std::move(v.second));
  }
  return items;
}

// A "$Fonts" value: one font-table record with the faces (id, name), family 0x20.
inline Bytes FontsValue(const std::vector<std::pair<BYTE, std::string>>& faces) {
  CdRecord table(tolva_test::sig::kFontTable);
  table.AddWord(static_cast<WORD>(faces.size()));
  for (const auto& [id, name] : faces) {
    table.AddByte(id).AddByte(0x20);
    std::string padded = name;
    padded.resize(32, '\0');
    table.AddText(padded);
  }
  return tolva_test::CompositeValue({table});
}

// A link-table value ("$Links", "$FormLinks"), of the note-link list type (7): WORD count,
// then 40-byte entries whose first byte is `marks[i]` (the rest zero).
inline Bytes LinksValue(const std::vector<BYTE>& marks) {
  Bytes v;
  tolva_test::AddWord(v, 7);
  tolva_test::AddWord(v, static_cast<uint16_t>(marks.size()));
  for (BYTE m : marks) {
    v.push_back(m);
    v.insert(v.end(), 39, 0);
  }
  return v;
}

// The bytes of the first "$FILE" attachment named `name` (exact case), or "" with *found false.
inline std::string AttachmentBytes(NOTEHANDLE note, const std::string& name, bool* found) {
  *found = false;
  BLOCKID item, value;
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, "$FILE", MAXWORD, &item, nullptr, &value, &length);
  while (st == NOERROR) {
    const BYTE* p = OSLockBlock(const BYTE, value);
    WORD n = p[8] | (p[9] << 8);
    std::string stored(reinterpret_cast<const char*>(p + 38), n);
    OSUnlockBlock(value);
    if (stored == name) {
      *found = true;
      std::string bytes;
      NSFNoteExtractWithCallback(
          note, item, nullptr, 0,
          [](const BYTE* b, DWORD len, void* ctx) -> STATUS {
            static_cast<std::string*>(ctx)->append(reinterpret_cast<const char*>(b), len);
            return NOERROR;
          },
          &bytes);
      return bytes;
    }
    st = NSFItemInfoNext(note, item, "$FILE", MAXWORD, &item, nullptr, &value, &length);
  }
  return "";
}

inline int AttachmentCount(NOTEHANDLE note) {
  int n = 0;
  BLOCKID item;
  STATUS st = NSFItemInfo(note, "$FILE", MAXWORD, &item, nullptr, nullptr, nullptr);
  while (st == NOERROR) {
    ++n;
    st = NSFItemInfoNext(note, item, "$FILE", MAXWORD, &item, nullptr, nullptr, nullptr);
  }
  return n;
}

// A stored text list (count, lengths, texts), without a type word.
inline Bytes ListBytes(const std::vector<std::string>& entries) {
  Bytes b;
  tolva_test::AddWord(b, static_cast<WORD>(entries.size()));
  for (const std::string& e : entries) tolva_test::AddWord(b, static_cast<WORD>(e.size()));
  for (const std::string& e : entries) b.insert(b.end(), e.begin(), e.end());
  return b;
}

// A form field as FieldGroup writes it.
struct FieldSpec {
  std::string name;
  WORD type;
  WORD flags;
  DWORD ext1, ext2;
  Bytes choices;
  bool ext;           // an extended-field record even when both flag words are 0
  WORD width, height; // an embedded control of this size when width is not 0
};

// A field's group as a form stores it: begin, embedded control (with a size), extended field
// (with flag words), the field (flags, type, font, name, choices), end.
inline std::vector<CdRecord> FieldGroup(const FieldSpec& f) {
  CdRecord begin(SIG_CD_BEGIN), end(SIG_CD_END);
  begin.AddWord(0).AddWord(SIG_CD_FIELD);
  end.AddWord(0).AddWord(SIG_CD_FIELD);
  std::vector<CdRecord> group = {begin};
  if (f.width) {
    CdRecord control(SIG_CD_EMBEDDEDCTL);
    control.SizeTo(36).SetWord(10, f.width).SetWord(12, f.height);
    group.push_back(control);
  }
  if (f.ext || f.ext1 || f.ext2) {
    CdRecord ext(SIG_CD_EXT_FIELD);
    ext.SizeTo(20).SetDword(4, f.ext1).SetDword(8, f.ext2);
    group.push_back(ext);
  }
  CdRecord field(SIG_CD_FIELD);
  field.SizeTo(36).SetWord(4, f.flags).SetWord(6, f.type).SetDword(18, tolva_test::FontId(1, 0, 0, 9));
  field.SetWord(30, static_cast<WORD>(f.name.size())).SetWord(34, static_cast<WORD>(f.choices.size()));
  field.AddText(f.name).AddBytes(f.choices);
  group.push_back(field);
  group.push_back(end);
  return group;
}

}  // namespace item_test
