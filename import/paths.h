// References a page makes to files beside it (linked style sheets, and later pictures): read
// only inside the page's folder or package, never from the network.
#pragma once

#include <string>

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
