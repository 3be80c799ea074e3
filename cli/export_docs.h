// The document formats of `tolva export`: a collection as an EPUB book, a web archive, HTML
// pages or mail files.
#pragma once

#include <string>

#include "tolva/collection.h"

namespace tolva_cli {

// True for "epub", "mht", "html-files" and "eml".
bool IsDocumentFormat(const std::string& format);

// Runs the export of the format to `out` with the options text (LMBCS); answers the export
// method's answer (1 done), or 0 when a document was left out (the collection's export flag:
// a page or mail file that could not be written, a chapter that could not be rendered): then
// nothing the run wrote stays, and a file it replaced is put back. epub: ExportToEPub; mht: ExportToWebArchive, one archive at `out`
// (Capsule=Yes unless the options name Capsule=); html-files: ExportToHTML (XHTML when `out`
// ends in .xhtml); eml: ExportToMailArchive (a mail file per document beside `out`).
int ExportDocuments(TolvaCollection* c, const std::string& format, const std::string& out,
                    const std::string& options);

}  // namespace tolva_cli
