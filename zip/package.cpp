#include "zip/package.h"

#include <strings.h>

#include <algorithm>
#include <new>
#include <string>

#include "platform/nls.h"
#include "platform/status.h"
#include "session/messages.h"
#include "session/propstring.h"
#include "zip/directory.h"
#include "zip/reader.h"
#include "zip/zipstorage.h"

namespace {

constexpr size_t kPackagePathCompare = 256;

void UnloadPackage(sessionglobals_info* g) {
  zipstorage* package = g->zipPackage;
  g->zipPackage = nullptr;
  CloseZipReader(package);
  delete package;
}

}  // namespace

zipstorage* SessionPackage(const LSXLsiSession* session) {
  return session && session->globals ? session->globals->zipPackage : nullptr;
}

void LoadSessionPackage(LSXLsiSession* session, const char* properties) {
  if (!session || !session->globals) return;
  sessionglobals_info* g = session->globals;
  char path[kPropertyValueSize];
  const bool present = properties && GetPropertyValue(properties, "Package=", path) == 1;
  if (!present) {
    if (g->zipPackage) UnloadPackage(g);
    return;
  }
  if (g->zipPackage) {
    const char* loaded = g->zipPackage->GetPackagePath();
    if (!loaded || strncasecmp(loaded, path, kPackagePathCompare) != 0) UnloadPackage(g);
  }
  if (g->zipPackage) return;
  auto* package = new (std::nothrow) zipstorage(session);
  if (!package) return;
  g->zipPackage = package;
  // A file that holds no zip archive stays loaded by its path, without entries; the user is
  // told, since nothing the operation looks for in the package will be found.
  const STATUS loaded = LoadZipFile(package, path);
  if (loaded == NOERROR && OpenZipReader(package) == 0) {
    package->firstEntry = ListZipEntries(package, 0);
    return;
  }
  ShowUserMessageF(session, "%s: the package %s %s", session->programName, path,
                   loaded == NOERROR ? "is not a zip archive" : "cannot be read");
}

zipentry* FindPackageMember(zipstorage* package, std::string_view path) {
  if (!package) return nullptr;
  // Entries carry their names in the library's text: a path past ASCII is looked for in it
  // first, then as given.
  std::string name(path);
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
  if (!ascii && IsUtf8(name.data(), name.size())) {
    std::string text = LmbcsFromUtf8(name);
    if (zipentry* entry = FindZipEntry(package, text.data(), 1)) return entry;
  }
  return FindZipEntry(package, name.data(), 1);
}
