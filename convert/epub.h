// The EPUB 2 book of one rich-text item with its document (TolvaRTItem::ExportToEPub).
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interrupt.h"
#include "platform/types.h"
#include "tolva/rtitem.h"

// Writes the book to `fileName` (default "export.epub"): "mimetype" (stored, first), the
// package "content.opf", "META-INF/container.xml", "stylesheet.css", "titlepage.xhtml", the
// rendered XHTML document (named by the note's UNID), the link icons and pictures the document
// shows, and "toc.ncx". Options: EvalHandle=, dc:description=, dc:language=, dc:creator=,
// dc:title=, BookProducedBy= and the rendering options. The book is written whole or not at
// all. Failures go to the item's status with secondary code 20014: 263 no records, 257 the
// archive or the file could not be written.
void SaveAsEPubWorker(TolvaRTItem* item, const char* fileName, const char* options,
                      WORD optionsLength, void* queryLinkData);

class TolvaCollection;
class TolvaRTChunk;

// The pieces of a book page the collection's book uses too.
namespace epubparts {
// Every page of a book is UTF-8 throughout, whatever set the caller's options name for other
// exports: these rendering options go before the caller's (the first of a name wins). A page
// in another set would carry the raw text of pass-through script and style elements in that
// set, which no UTF-8 reader takes.
constexpr const char kPageCharsetOptions[] = "CharsetNum=171 Charset=UTF-8 ";
// The media type of a member by its extension ("application/octet-stream" for none known).
const char* MediaType(const std::string& name);
// The local references (src=, href= and CSS url()) of a page: values without a scheme or host
// (relative or from a server's root), fragment cut off.
std::set<std::string> LocalReferences(const std::string& page);
// Whether a reference names a scheme: a colon before any "/", "?" or "#" ("../a/https://b"
// is a path beside the page).
bool NamesScheme(std::string_view reference);
// Whether a reference (its value, markup read back) names a scheme yet is no URI: a scheme
// not made of a letter and then letters, digits, "+", "-" and ".", nothing after the colon
// but perhaps a fragment ("LYNXKEYMAP:", "mailto:"), or a web scheme (http, https, ftp, ws,
// wss) without "//" and a host ("http://", "https:/host/page"). A book's pages may hold only
// URIs.
bool NamesSchemeButNoUri(std::string_view reference);
// Whether a reference that is a URI names a scheme outside the URI scheme registry's permanent
// and historical ones ("rsync:", "bitcoin:"), which a reading system need not know.
bool NamesSchemeBooksDoNotKnow(std::string_view reference);
// The src= and href= values of a page, as it writes them up to a fragment (as changes are
// looked up), that a book may not hold: those that name a scheme yet are no URI, or name a
// scheme books do not know.
std::set<std::string> ReferencesNoBookHolds(const std::string& page);
// The extension the bytes of a picture call for: "png", "gif", "jpg", or "".
std::string Sniff(const std::vector<BYTE>& bytes);
void ReplaceAll(std::string* text, const std::string& from, const std::string& to);
// The bytes of each picture of the item under the name the renderer gives it in a book
// ("images/<unid>-<item><value>_<offset>.<ext>"): an image run's data, a bitmap as a GIF, the
// file a storage link names among the rendered note's attachments.
std::map<std::string, std::vector<BYTE>> ItemPictures(TolvaRTItem* item, const std::string& unid);
// The icons the renderer shows for the chunk's file attachments in a book ("<stem>/<file>.gif",
// the file's name with ".gif" for its extension), drawn with each file's name, by member name
// (UTF-8).
std::map<std::string, std::vector<BYTE>> AttachmentIcons(TolvaRTChunk* chunk, const std::string& stem);
// Every img of the page whose source is no member of a book (a URL with a scheme other than
// data:, or a path from a server's root) or that has no source gives way to its alt text (as
// words of their own), in one pass over the page and one for the references.
void ReplaceRemotePictures(std::string* page);
// Renders the chunk as the book page `member` into a scratch archive and reads it back; the
// icon words come back as GenerateHTMLToEPub leaves them. False when the rendering failed.
bool RenderPage(TolvaRTItem* item, TolvaRTChunk* chunk, const std::string& member,
                const std::string& options, void* queryLinkData, std::string* page,
                TolvaCollection* collection, WORD database, DWORD icons[4], DWORD* fifth);
// Every href of the page that names a scheme or a fragment alone made a valid URI: what a URI
// may not hold (a blank, a no-break space, a character past ASCII) percent-encoded as UTF-8.
void HrefsAsUris(std::string* page);
// One division around the body's content, so the body holds blocks only.
void WrapBodyInBlock(std::string* page);
// The current user's name in abbreviated form (UTF-8), "" when it cannot be read.
std::string UserCreatorName();

// A mail's attached files travel in a book: the conversion writes them into a private folder
// (`path`, "" when none could be made), removed with what it holds, and the book takes them
// from there.
struct ScratchFolder {
  std::string path;
  LeftoverGuard leftover;  // a signal that ends the process takes the folder with what it holds
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
};
// The name a file takes in a book: readers and checkers want member names that need no
// escaping, so every byte but ASCII letters, digits, ".", "-" and "_" becomes "_"; a name
// already taken gets "-2", "-3", ... before its extension.
std::string BookFileName(const std::string& name, std::set<std::string>* taken);
// The media type a mail's file goes into a book with: a picture only when its bytes are one a
// reader or checker opens (BookCanShowPicture, read within its first MiB), a few common documents by their extension, else plain
// bytes (never a type a checker reads as a page, style sheet or script).
std::string FileMediaType(const std::string& name, const std::string& path);
// Whether a reader can open the picture's bytes (GIF, JPEG or PNG whose headers are whole:
// attachments/images.h, PictureHeadersAreWhole); a book holding one it cannot open fails its
// checks, so such a picture goes into the book as a file.
bool BookCanShowPicture(const std::vector<BYTE>& bytes);
// Every img of the page whose src is one of `files` (a picture gone into the book as a file,
// by the URL the page names it by, with the name a link to it shows when the img has no alt
// text) becomes a link to that file showing its alt text; inside a link (a link holds no link)
// the alt text alone stands in its place. One pass over the page.
void PicturesToFileLinks(std::string* page, const std::map<std::string, std::string>& files);
// The small page that stands in for a file of a book that a reader may not show: a file is a
// member listed in the spine outside the reading order, with this page as its fallback
// (hyperlinks in a book must lead to spine items, and a file of any type needs a page a reader
// can show instead). A picture (`picture`: its href from the page) is shown on it.
std::string FileNotePage(const std::string& utf8Name, const std::string& picture = "");
}  // namespace epubparts
