// The items of real rich text written by Notes (shared/corpora/real-rich-text): id -> values
// in order. Empty when the corpus is not there.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/cd_builder.h"

namespace engine_test {

// Gathers the .cd files of the corpus directory by item id, then sorts each item's values by the
// number in their file names, since a directory is listed in no set order.
inline std::map<std::string, std::vector<tolva_test::Bytes>> CorpusItems() {
  namespace fs = std::filesystem;
  using tolva_test::Bytes;
  std::map<std::string, std::vector<std::pair<int, Bytes>>> parts;
  const std::string dir = tolva_test::SharedCorpus("real-rich-text/values");
  if (dir.empty()) return {};
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    size_t dot = name.find('.');
    if (dot == std::string::npos || entry.path().extension() != ".cd") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // For "a.10.cd" the id is "a" and stoi reads 10, stopping at the next dot; it throws when no
    // number follows the first dot.
    parts[name.substr(0, dot)].push_back({std::stoi(name.substr(dot + 1)), bytes});
  }
  std::map<std::string, std::vector<Bytes>> items;
  for (auto& [id, values] : parts) {
    // Compared as numbers, so value 2 comes before value 10.
    std::sort(values.begin(), values.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& v : values) items[id].push_back(v.second);
  }
  return items;
}

}  // namespace engine_test
