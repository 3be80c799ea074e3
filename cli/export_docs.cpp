// The document formats of `tolva export` (see export_docs.h).
#include "cli/export_docs.h"

#include <strings.h>

#include "platform/files.h"
#include "session/propstring.h"

namespace tolva_cli {

bool IsDocumentFormat(const std::string& format) {
  return format == "epub" || format == "mht" || format == "html-files" || format == "eml";
}

namespace {

int Export(TolvaCollection* c, const std::string& format, const std::string& out,
           const std::string& options) {
  std::string o = options;
  const WORD length = static_cast<WORD>(o.size() > 0xFFFF ? 0xFFFF : o.size());
  if (format == "epub") return c->ExportToEPub(out.c_str(), "XHTML", o.c_str(), length, nullptr, nullptr, nullptr);
  if (format == "html-files") {
    const bool xhtml = out.size() >= 6 && strcasecmp(out.c_str() + out.size() - 6, ".xhtml") == 0;
    return c->ExportToHTML(out.c_str(), xhtml ? "XHTML" : "HTML", o.c_str(), length, nullptr, nullptr, nullptr);
  }
  if (format == "mht") {
    if (!FindNoCase(o.c_str(), "Capsule=")) o += " Capsule=Yes";
    const WORD n = static_cast<WORD>(o.size() > 0xFFFF ? 0xFFFF : o.size());
    return c->ExportToWebArchive(out.c_str(), nullptr, "HTML", o.c_str(), n, o.c_str(), n, nullptr, nullptr, nullptr);
  }
  return c->ExportToMailArchive(out.c_str(), nullptr, "HTML", o.c_str(), length, o.c_str(), length, nullptr, nullptr,
                                nullptr);
}

}  // namespace

int ExportDocuments(TolvaCollection* c, const std::string& format, const std::string& out,
                    const std::string& options) {
  // The library writes what it can and flags a document it could not write; a command that
  // left one out has failed, and takes away everything it wrote (the files it replaced come
  // back), as an export that stops does.
  FileRun files;
  const int answer = Export(c, format, out, options);
  if (answer != 1 || c->exportFaultCode != 0) return 0;
  files.Keep();
  return answer;
}

}  // namespace tolva_cli
