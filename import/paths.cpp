#include "import/paths.h"

#include <cctype>
#include <vector>

bool RelativeReference(const std::string& reference, std::string* out) {
  std::string r = reference;
  const size_t cut = r.find_first_of("?#");
  if (cut != std::string::npos) r.erase(cut);
  for (char& c : r)
    if (c == '\\') c = '/';
  // Leading blanks are not part of a path.
  while (!r.empty() && (r.front() == ' ' || r.front() == '\t')) r.erase(0, 1);
  while (!r.empty() && (r.back() == ' ' || r.back() == '\t')) r.pop_back();
  if (r.empty() || r.front() == '/') return false;
  // A scheme or a drive letter: letters (and +.-) followed by ":" before any "/".
  const size_t colon = r.find(':');
  const size_t slash = r.find('/');
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) return false;
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= r.size()) {
    size_t end = r.find('/', at);
    if (end == std::string::npos) end = r.size();
    const std::string part = r.substr(at, end - at);
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  if (parts.empty()) return false;
  std::string joined;
  for (const std::string& p : parts) joined += (joined.empty() ? "" : "/") + p;
  *out = joined;
  return true;
}

std::string JoinRelative(const std::string& folder, const std::string& relative) {
  if (folder.empty()) return relative;
  if (folder.back() == '/' || folder.back() == '\\') return folder + relative;
  return folder + "/" + relative;
}

std::string FolderOf(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? std::string() : path.substr(0, at);
}
