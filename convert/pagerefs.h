// A rendered page's references to what cannot be delivered with it (an image resource its
// database lacks, a bitmap that does not convert, a page or an id a book does not hold):
// taken out of the page, so no reader is sent after something that is not there, and the rest
// of the page stays as it is.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// What becomes of the references of a page, by the URL as the page writes it: a new URL (as
// the page is to write it), or "" for a reference taken out.
using ReferenceChanges = std::map<std::string, std::string, std::less<>>;

// Changes the references of `page` in one pass over it: every attribute value that is one of
// the URLs (or one followed by a fragment, "page#part", which the new URL keeps) and every
// CSS url() of it in a style attribute or element. A reference taken out goes as
// RemovePictureReferences says. A mention in the page's text, a comment or a script is left
// alone. Answers how many references changed.
size_t ChangeReferences(std::string* page, const ReferenceChanges& changes);

// Removes every reference to `url` (the exact URL, as the page writes it, with or without a
// fragment after it) from `page`:
// - an img element whose src it is gives way to its alt text (the element's alt value, which
//   is already escaped for the page; nothing without one), with a blank on either side: a
//   reader shows a picture's text apart from the words beside it;
// - a link to it (href) loses its target and keeps its text, and the attributes that only a
//   link with a target may carry (target=, rel=, download= ...) go with it;
// - a CSS url() of it, in a tag's attribute or a style element, becomes "none";
// - any other attribute whose value it is (a background) is dropped.
// A mention in the page's text is left alone. Answers how many references went.
size_t RemovePictureReferences(std::string* page, std::string_view url);

// The values of the CSS url()s of the page's markup (style attributes and elements) as the
// page writes them, without the quotes around them.
std::vector<std::string> CssUrls(const std::string& page);

// Every link of the page (a or area) to a fragment that no id of the page names: "#part",
// or `self` (the page's own name) and "#part". The link keeps its text and loses its target,
// as above, in one pass over the page. Answers how many links lost theirs.
size_t RemoveDanglingFragments(std::string* page, std::string_view self = {});

// What a book's XHTML does not allow, made what it allows: the hspace and vspace of an element
// become margins at the head of its style (what the style says itself still wins); an area
// without a link (none was written, or it lost its target) leaves its map, and a map left
// without content goes, with the usemap attributes that name it. One pass over the page (and
// one more for the usemaps when a map went). Answers how many elements changed.
size_t FitForBook(std::string* page);

// The relative references of `page` (href, src and CSS url()) that name no file in `folder`
// (the page's own: "" for the working folder, else ending in "/") nor a page `namesPage`
// answers for (given the path the folder and the reference make, lexically normal; a page
// written later) are taken out as ChangeReferences takes them: a link keeps its words, a
// picture its alt text. A path from a server's root stays, an address as absolute as a URL.
// A page in a set of two or four bytes a character (it holds NUL) is left as it is. Answers
// how many references went.
size_t TakeOutReferencesToNothing(std::string* page, const std::string& folder,
                                  const std::function<bool(const std::string&)>& namesPage = {});

// Markup text with its character references read back: the five named ones of XML and numeric
// ones (as UTF-8). An attribute value as a page holds it, as the value it stands for.
std::string MarkupUnescaped(std::string_view text);
