// References a page makes to files beside it (linked style sheets and pictures): read only
// inside the page's folder, the site root the caller names, or the package, never from the
// network.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

// Normalises a relative reference ("css/a.css", "./a.css", "b/../a.css", backslashes too) into
// `*out` ("css/a.css"): the query and fragment left out, "." dropped, ".." folded. False for
// what leaves the folder or is not a local relative path: a scheme ("http:", "file:", ...), a
// drive letter, a leading "/" or "\", a ".." above the folder, an empty path.
bool RelativeReference(const std::string& reference, std::string* out);
// `folder` and a normalised relative path joined by one "/" (the path alone when the folder is
// empty, the package root).
std::string JoinRelative(const std::string& folder, const std::string& relative);
// The folder of a path (up to its last "/" or "\"; "" for a bare name), without the separator.
std::string FolderOf(const std::string& path);

// A reference as a path: a "file:" URL's path (of this machine: "file:///x", "file://localhost/x",
// "file:x"), the query and fragment left out, percent escapes decoded, "\" read as "/", the
// blanks around it taken off. False for what names no local file: another scheme, another
// host, a drive letter, a NUL, nothing. `fileUrl` says whether it was a "file:" URL.
bool ReferencePath(const std::string& reference, std::string* path, bool* fileUrl);

// A reference of a package's page as the path of a member relative to the page's folder
// (ReferencePath, then RelativeReference): false for a "file:" URL and what leaves the folder.
bool PackageReference(const std::string& reference, std::string* relative);

// Where the files a page names are read: references start in the page's folder (`base`), ".."
// climbs at most to `top` and a "/x" reference starts there when a site root was given
// (`site`); whatever is read, its links followed, lies inside `real` (the real path of `top`).
// Empty `real`: nothing is read.
struct PageFiles {
  std::string base;  // the page's folder: absolute, "." and ".." folded
  std::string top;   // the site root holding the page, else `base`
  std::string real;  // `top` with every link resolved
  bool site = false;
};

// The limits for a page in `folder` (as the caller gave it; "" reads nothing) and the site
// root `root` ("" none). A root that is no folder, or does not hold the page, is not taken: the
// page's folder stays the limit, and `*refused` says why.
PageFiles PageFilesFor(const std::string& folder, const std::string& root, std::string* refused);

enum class PageFileRead {
  kRead,        // `bytes` hold the file
  kNotLocal,    // no file reference (a scheme, another host), or one that leaves the limit
  kMissing,     // nothing there, or it cannot be read
  kNotRegular,  // a folder, a pipe, a device, a socket or a file of the kernel's (/proc, /sys):
                // never opened for reading
  kTooLarge,    // a regular file larger than kPageFileLimit
};
constexpr long long kPageFileLimit = 64ll << 20;
// Reads the file `reference` names for a page (ReferencePath, then PageFiles): only a regular
// file whose real path lies inside the limit, opened without following a link the check did
// not see. `kind` names what a kNotRegular file is ("a named pipe").
PageFileRead ReadPageFile(const PageFiles& files, const std::string& reference, std::vector<BYTE>* bytes,
                          std::string* kind = nullptr);
