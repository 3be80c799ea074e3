// The inline pictures of a MIME message's HTML saved beside it: every picture the HTML names
// by content id ("cid:") is written into a folder and the reference rewritten to the file, so
// the page shows its pictures once it is on disk. For the MIME import (a message saved to
// disk) and anyone else who keeps a message's HTML as a file.
#pragma once

#include <string>

#include "import/mimeparts.h"
#include "platform/types.h"

class TolvaRTItem;

// Parses `html` (UTF-8), rewrites in the tree
//   - the first "cid:" src of every img: the part whose content id equals the id (case
//     counts; "cid:_a_NAME" without a dot names NAME.gif) is written to a new file of the
//     folder, named by the part's file name (else the id, with ".gif", ".jpg" or ".png" (".PNG"
//     for type 4) from its type when the name has no dot);
//   - a "cid:" background and the first "(cid:" of the style of table, th, tr, td, div and p
//     (their children are then left as they are);
//   - the "href" of an "a" naming by "cid:" one of `files` (the message's files already written
//     into the folder: content id and name there): the link points at that file; with an
//     `item`, each picture inside the link is its file-attachment icon and takes the source
//     item->AddFileImageToMime gives (item->RemoveFileImageFromMime is told of the old one),
//     without one the pictures are handled like any other;
// each reference becoming the folder's last component, "/" and the file's name (the name
// alone for a folder given with a closing separator: the page's own folder). Names from
// the message are reduced to safe base names; files are created exclusively, each picture
// once: a name already taken in the folder (by another message's picture, by anything, a
// symbolic link too) is left as it is and the picture gets the first free "stem-2.ext",
// "stem-3.ext", ... (import/newfile.h), which its references name. The tree is printed back
// into *out; *changed tells whether anything was rewritten. 0, 1 when the cleaner reported
// warnings, 2 errors (nothing rewritten then), 3610 when a picture's file could not be written
// (the page would point at a file that is not there: *out is not to be used), or the parse's
// status. With `htmlPage` the tree is printed as an HTML page whatever the message was: an
// XHTML document (an XML declaration, the XHTML namespace, "/>" on empty elements) loses what
// only XML reads, so that one HTML prolog can open it.
// The document type declaration a page opens with ("<!DOCTYPE ...>", after white space,
// comments and an XML declaration), or "".
std::string DoctypeDeclaration(const std::string& page);

STATUS RewriteAttachmentLinks(const char* html, DWORD length, const std::string& folder,
                              const ImportMimeParts& parts, std::string* out, bool* changed,
                              const ImportMimeParts* files = nullptr, TolvaRTItem* item = nullptr,
                              bool htmlPage = false);
