#include "platform/formula/field_source.h"

#include "platform/formula/value.h"
#include "platform/status.h"

namespace formula {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

void MemoryFieldSource::Append(std::string_view name, WORD type, std::string_view value) {
  items_.push_back({std::string(name), ItemData{type, std::string(value)}});
}

void MemoryFieldSource::AppendText(std::string_view name, std::string_view text) {
  Append(name, kTypeText, text);
}

void MemoryFieldSource::AppendNumber(std::string_view name, double d) {
  std::string v;
  PutDouble(&v, d);
  Append(name, kTypeNumber, v);
}

void MemoryFieldSource::AppendTime(std::string_view name, const TIMEDATE& td) {
  std::string v;
  PutDword(&v, td.Innards[0]);
  PutDword(&v, td.Innards[1]);
  Append(name, kTypeTime, v);
}

void MemoryFieldSource::AppendTextList(std::string_view name,
                                       const std::vector<std::string>& list) {
  std::string v;
  PutWord(&v, WORD(list.size()));
  for (const auto& t : list) PutWord(&v, WORD(t.size()));
  for (const auto& t : list) v += t;
  Append(name, kTypeTextList, v);
}

bool MemoryFieldSource::GetItem(std::string_view name, ItemData* out) {
  for (const auto& it : items_)
    if (SameName(it.name, name)) {
      *out = it.data;
      return true;
    }
  return false;
}

void MemoryFieldSource::GetItems(std::string_view name, std::vector<ItemData>* out) {
  out->clear();
  for (const auto& it : items_)
    if (SameName(it.name, name)) out->push_back(it.data);
}

STATUS MemoryFieldSource::SetItem(std::string_view name, WORD type, std::string_view value) {
  std::erase_if(items_, [&](const Item& it) { return SameName(it.name, name); });
  Append(name, type, value);
  return NOERROR;
}

}  // namespace formula
