// The session's zip package: an archive loaded from the path that an operation's property
// string gives with "Package=", kept in the session's state block (zipPackage) for the HTML
// import and the alteration engine to take members from.
//
// States: none; loaded (path, open reader, listed entries); failed (no path, no reader, no
// entries). A request naming the loaded package's path again (without regard to case, first
// 256 characters) keeps it; a request naming another path, or any request while the package
// failed, replaces it; a request without the option unloads it. The session's teardown closes
// the reader and deletes the package.
#pragma once

#include <string_view>

#include "tolva/session.h"

struct zipentry;

// Applies the rule above for one operation's property string (null: no option). A package that
// cannot be read or holds no zip archive is told through the session's messages ("the package
// P is not a zip archive"): nothing the operation looks for in it can be found.
void LoadSessionPackage(LSXLsiSession* session, const char* properties);

// The session's package, or null.
zipstorage* SessionPackage(const LSXLsiSession* session);

// The member of `package` a page or a reference names by its path in the system's own text
// (UTF-8, as `zip list` shows the names: a member's name decoded by its UTF-8 flag, else code page
// 437), as FindZipEntry finds it; a name given in the library's text (LMBCS) is found too. Null
// when none.
zipentry* FindPackageMember(zipstorage* package, std::string_view path);
