// Pictures: an `img` or `v:imagedata` element becomes the picture's own graphic records (a
// package member, a data URL, a file beside the page, a part of the MIME message, an
// attachment, an image note, another item's graphic), a reference to an image resource or an
// attachment by name, or a reference by URL that the client loads. Nothing is fetched from
// the network. An image map named by `usemap` adds its areas as hotspots.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "attachments/attach.h"
#include "attachments/embed.h"
#include "attachments/images.h"
#include "attachments/scanner.h"
#include "collections/builders.h"
#include "import/context.h"
#include "import/css.h"
#include "import/elements.h"
#include "import/paraformat.h"
#include "import/paths.h"
#include "import/queries.h"
#include "import/records.h"
#include "import/style.h"
#include "import/text.h"
#include "import/units.h"
#include "platform/database.h"
#include "platform/files.h"
#include "platform/idtable.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/view/view.h"
#include "records/build_image.h"
#include "records/build_imagemap.h"
#include "records/build_table.h"
#include "records/builder_support.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/context.h"
#include "records/signatures.h"
#include "session/base64.h"
#include "session/design.h"
#include "session/messages.h"
#include "session/numbers.h"
#include "session/session.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "zip/package.h"
#include "zip/reader.h"
#include "zip/zipstorage.h"

using html::html_node;

namespace {

// The search ignores case, so "LEFT" and "left" match alike, and the word may stand anywhere in
// the text, not just as a whole word.
bool Has(std::string_view text, std::string_view word) { return FindNoCase(text, word) != std::string::npos; }

// What the element says about the picture, read once before the forms are tried.
struct Picture {
  // The address with leading blanks and line breaks cut off. Each form tests it in turn;
  // ConvertImage may first shorten a leading "../" for pages from the editor.
  std::string src;
  // In pixels; 0 means that the element gives no usable size, and the forms then leave the size to
  // the picture or work one out.
  WORD width = 0, height = 0;
  // A size can be given and still be 0: with allow_zero_size, "0px" sets the flag, and the
  // property lists then carry ImageWidth='0' instead of leaving the width out.
  bool widthGiven = false, heightGiven = false;
  std::string border;  // the border attribute's text
  bool borderGiven = false;
  std::string align, alt, hspace, vspace;
  bool hasAlt = false;
  // Border settings gathered from the element's HTML, as property text; empty when there are none.
  // AppendPicture turns it into a border record, UrlReference appends it to the property list as
  // it is.
  std::string borderSet;

  // These accessors turn an absent setting into a null pointer, the form the record builders are
  // called with. The pointers lead into this object's own strings, so they hold while the Picture
  // lives and its strings are unchanged.
  const char* Alt() const { return hasAlt ? alt.c_str() : nullptr; }
  const char* Align() const { return align.empty() ? nullptr : align.c_str(); }
  const char* HSpace() const { return hspace.empty() ? nullptr : hspace.c_str(); }
  const char* VSpace() const { return vspace.empty() ? nullptr : vspace.c_str(); }
  const char* Border() const { return borderGiven ? border.c_str() : nullptr; }
};

}  // namespace

// Units are brought to inches by the context's factors, then to pixels: with the fallback of 15
// per pixel, "1in" gives 1440 / 15 = 96. Text with no unit known here, such as "50%" or "auto",
// returns dflt, as does empty or null text.
WORD ImageLengthToPixels(const ImportContext* im, const char* text, WORD dflt) {
  if (!text || !*text) return dflt;
  const double value = PageNumber(text);
  const double perPixel = im->pixel_factor > 0 ? im->pixel_factor : 15.0;
  auto pixels = [&](double inches) {
    // Fractions are cut off; the float factors' rounding error is not (2.54cm is 96 pixels).
    const double p = inches * 1440.0 / perPixel + 1e-4;
    return ClampedInteger<WORD>(p, 0, 65535);
  };
  const std::string t = text;
  if (Has(t, "in")) return pixels(value);
  if (Has(t, "cm")) return pixels(value * im->cm_factor);
  if (Has(t, "mm")) return pixels(value * im->mm_factor);
  if (Has(t, "pt")) return pixels(value * im->pt_factor);
  if (Has(t, "pc")) return pixels(value * 12 * im->pt_factor);
  // Pixels are read as a whole number and need no factor: "12.7px" gives 12, and "-3px" is raised
  // to 0.
  if (Has(t, "px")) return static_cast<WORD>(std::max(0L, std::min(65535L, std::atol(text))));
  // Both font-relative units use the same factor, so "2ex" comes out as wide as "2em".
  if (Has(t, "em") || Has(t, "ex")) return pixels(value * im->em_factor);
  // A bare number must begin and end with a digit, which keeps "50%" and "-5" out. "0" falls
  // through to dflt unless the context allows zero sizes.
  if (std::isdigit(static_cast<unsigned char>(t.front())) && std::isdigit(static_cast<unsigned char>(t.back()))) {
    const long n = std::atol(text);
    if (n > 0 || im->allow_zero_size) return static_cast<WORD>(std::min(65535L, n));
  }
  return dflt;
}

namespace {

// The style wins over the attribute of the same name, which is read when the style gives nothing.
// With neither, both outputs keep their initial 0 and false. Text that is present but cannot be
// converted counts as 100 pixels, so width="50%" gives 100 and is marked as given.
void ReadSize(ImportContext* im, html_node* node, const char* name, WORD* value, bool* given) {
  StyleValue css = GetStyleValue(node, name, im->stylesheet, im->extra_stylesheet);
  std::string text = css && !css.empty() ? css.str() : "";
  if (text.empty())
    if (const char* a = GetAttributeValue(node, name)) text = a;
  if (text.empty()) return;
  *value = ImageLengthToPixels(im, text.c_str(), 100);
  *given = (std::isdigit(static_cast<unsigned char>(text[0])) && im->allow_zero_size) || *value != 0;
}

// Gathers the settings in one pass so that the forms need not look at the element again. The order
// matters for the alignment: the align attribute is read first and a CSS float, read later,
// replaces it.
Picture ReadPicture(ImportContext* im, html_node* node) {
  Picture p;
  const char* src = GetAttributeValue(node, "src");
  if (src) {
    while (*src == ' ' || *src == '\n' || *src == '\r') ++src;
    p.src = src;
  }
  ReadSize(im, node, "width", &p.width, &p.widthGiven);
  ReadSize(im, node, "height", &p.height, &p.heightGiven);
  // The text is reduced to its leading number within 0 to 65535: "2px" becomes "2", and a value
  // without a number becomes "0" but still counts as given.
  if (const char* b = GetAttributeValue(node, "border")) {
    p.border = std::to_string(std::clamp(std::strtol(b, nullptr, 10), 0L, 65535L));
    p.borderGiven = true;
  }
  if (const char* a = GetAttributeValue(node, "align")) p.align = a;
  // Presence is tested apart from the text, because alt="" differs from no alt at all: an empty
  // one takes the context's blank_alt_text if there is one. KeepDrawing and AppendPicture later
  // recognise that substitute by comparing the text with it.
  if (GetAttribute(node, "alt")) {
    const std::string text = AttributeLmbcs(im, node, "alt");
    if (!text.empty()) {
      p.alt = text;
      p.hasAlt = true;
    } else if (im->has_blank_alt_text) {
      p.alt = im->blank_alt_text;
      p.hasAlt = true;
    }
  }
  if (const char* h = GetAttributeValue(node, "hspace")) p.hspace = h;
  if (const char* v = GetAttributeValue(node, "vspace")) p.vspace = v;
  // Such an element may get its alignment from a w:wrap of type "square" that follows it, which is
  // taken as left.
  if (IsElementNamed(node, "v:imagedata") && p.align.empty()) {
    html_node* n = node->next;
    // At most two following elements are looked at. Text nodes between them do not count: the
    // decrement cancels the loop's increment.
    for (int i = 0; i < 2 && n; ++i, n = n->next) {
      if (n->type == html::node_text) {
        --i;
        continue;
      }
      const char* type = GetAttributeValue(n, "type");
      if (IsElementNamed(n, "w:wrap") && type && strcasecmp(type, "square") == 0) {
        p.align = "left";
        break;
      }
    }
  } else {
    // Reached for an img, and for a v:imagedata whose align attribute is already set. A float of
    // left or right replaces the attribute; another float value leaves it alone.
    StyleValue f = StyleAttrElem(node, "float", nullptr, nullptr, nullptr, nullptr, nullptr, true,
                                 im->stylesheet, im->extra_stylesheet);
    if (f && Has(f.str(), "left"))
      p.align = "left";
    else if (f && Has(f.str(), "right"))
      p.align = "right";
  }
  p.borderSet = CalcBorderSetFromHTML(im, node, 0);
  return p;
}

// Whether the bytes are an SVG drawing: XML (a declaration, a comment or a doctype may come
// first) whose first element is "svg".
bool IsSvgDrawing(const BYTE* data, DWORD length) {
  // Just the first 4096 bytes are searched, so a drawing whose root element starts after them is
  // not recognised. The view points into the caller's buffer and copies nothing.
  std::string_view text(reinterpret_cast<const char*>(data), std::min<DWORD>(length, 4096));
  // A UTF-8 byte order mark would otherwise fail the test that the first visible character is '<'.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t at = 0;
  // Each turn steps over one item ahead of the root element; the loop ends when the root is
  // reached, or when the text runs out or holds something other than a tag.
  while (true) {
    at = text.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos || text[at] != '<' || at + 1 >= text.size()) return false;
    // The character after the name must end it, so "<svg>" and "<svg width=..." pass while
    // "<svgfoo" does not. The comparison respects case, as XML does.
    if (text.compare(at, 4, "<svg") == 0)
      return at + 4 < text.size() && std::strchr(" \t\r\n>/", text[at + 4]) != nullptr;
    // A declaration, processing instruction, comment or doctype before the root element.
    const char* close = text.compare(at, 4, "<!--") == 0 ? "-->" : ">";
    // Any other tag is a root element that is not "svg", which settles the answer.
    if (text[at + 1] != '?' && text[at + 1] != '!') return false;
    // A comment may contain '>' itself, so it is skipped up to its "-->"; other items are skipped
    // up to the next '>'. An item that is not closed within the searched bytes means no.
    const size_t end = text.find(close, at);
    if (end == std::string_view::npos) return false;
    at = end + std::strlen(close);
  }
}

// The name an SVG drawing is attached under: the last name of its reference (a data URL's
// "drawing.svg"), made safe, ending in ".svg"; in the library's text.
std::string DrawingName(const ImportContext* im, const std::string& src) {
  // This default remains for a data URL and for a reference from which no path can be taken.
  std::string name = "drawing.svg";
  std::string path;
  bool fileUrl = false;
  if (!StartsNoCase(src, "data:") && ReferencePath(src, &path, &fileUrl)) name = SafeBaseName(path, "drawing.svg");
  // The ending is compared without regard to case: "logo.SVG" stays, "chart" becomes "chart.svg"
  // and "pic.png" becomes "pic.png.svg".
  if (name.size() < 4 || strcasecmp(name.c_str() + name.size() - 4, ".svg") != 0) name += ".svg";
  return ImportTextToLmbcs(im, name);
}

// An SVG drawing, which rich text cannot show, kept with the document: attached to the note
// once however often the page shows it (when the import succeeds), and its alt text (else its
// name) a link to that file, as a link to a file of the note is. False inside another link
// (a link holds no link) and without a note: the caller leaves it out.
bool KeepDrawing(ProcessingContext* pass, ImportContext* im, const Picture& p, const BYTE* data, DWORD length,
                 STATUS* st) {
  // The return value says whether the drawing was dealt with, not whether it went well. False
  // means that nothing was written or queued, so the caller may put something else in its place;
  // true leaves the outcome in *st, which may be an error.
  const NOTEHANDLE note = ImportNote(im);
  if (!note || im->link_open || !IsSvgDrawing(data, length)) return false;
  const std::string name = DrawingName(im, p.src);
  std::string stored;
  std::vector<std::string> queued;
  // Attachments queued earlier in this import are not on the note yet, so their names are
  // collected here to keep the new name clear of them. A queued drawing with the same wanted name
  // and the same bytes is reused; the same name with other bytes gets a new unique name.
  for (const NoteEdit& e : im->note_edits) {
    if (e.kind == NoteEdit::kCopyAttachment) queued.push_back(e.text);
    if (e.kind != NoteEdit::kAttachBytes) continue;
    queued.push_back(e.name);
    if (e.text == name && e.raw.size() == length && std::equal(e.raw.begin(), e.raw.end(), data)) stored = e.name;
  }
  if (stored.empty()) {
    if (!ChooseUniqueAttachmentName(note, name, &stored, &queued) || stored.size() >= kUniqueNameSize) return false;
    // The edit keeps both names: `name` is the unique one the file is stored under, `text` the one
    // that was wanted. The search above compares the wanted one, since a unique name could differ
    // from it. The bytes are copied because the caller's buffer does not outlive this call.
    NoteEdit attach(NoteEdit::kAttachBytes, stored);
    attach.text = name;
    attach.raw.assign(data, data + length);
    im->note_edits.push_back(std::move(attach));
  }
  // An alt text equal to the context's blank substitute means that the page gave none, so the
  // stored file name becomes the visible text of the link.
  const bool alt = p.hasAlt && !(im->has_blank_alt_text && p.alt == im->blank_alt_text);
  const std::string caption = alt ? p.alt : stored;
  bool drawn = false;
  BYTE header[8];
  DefaultTextHeader(ImportItem(im), header);
  if ((*st = BeginStandIn(im, header))) return true;
  if ((*st = EmitFileHotspot(pass, im, stored, stored, false, caption, {}, &drawn))) return true;
  *st = AppendTextRecord(caption.data(), caption.size(), header, im);
  // Once the hotspot has been opened its end is written even if the text failed, so that begin and
  // end stay paired. The first error is the one reported.
  const STATUS end = EmitHotspotEnd(pass, SIG_CD_HOTSPOTEND, 0);
  if (!*st) *st = end;
  EndStandIn(im);
  // No link was open on entry, or the function would have returned false, so clearing the link
  // state puts back what the caller had.
  im->link_open = false;
  im->link_end = 0;
  return true;
}

// The picture's own bytes written inside the border bracket when anything calls for it.
STATUS AppendPicture(ProcessingContext* pass, ImportContext* im, const Picture& p, const BYTE* data,
                     DWORD length) {
  // The type comes from the bytes themselves, so a wrong file extension or a wrong media type in
  // the address does no harm.
  const WORD type = SniffPictureType(data, length);
  // These two serve as a check that the picture's size can be read. The records get the display
  // size from `p` instead.
  WORD width = 0, height = 0;
  if (!type || !ReadPictureSize(data, length, type, &width, &height)) {
    // Rich text holds GIF, JPEG and PNG pictures only: an SVG drawing is kept as a file of the
    // document its alt text links; anything else (a WebP, a damaged file, a drawing inside a
    // link) cannot be stored: the user is told which picture stays out, and its alt text
    // stands where it was, as every road shows a picture that is not there.
    std::string name = p.src;
    // The message should not carry the data itself: "data:image/webp;base64,..." is shown as
    // "data:image/webp".
    if (StartsNoCase(name, "data:")) name = name.substr(0, name.find_first_of(";,"));
    if (name.size() > 200) name = name.substr(0, 200) + "...";
    const bool alt = p.hasAlt && !(im->has_blank_alt_text && p.alt == im->blank_alt_text);
    STATUS kept = NOERROR;
    // A true result ends the matter even when `kept` holds an error; the alt text must not be
    // written a second time below.
    if (KeepDrawing(pass, im, p, data, length, &kept)) {
      ShowUserMessageF(im->session, "%s: the picture '%s'%s%s%s is an SVG drawing, which rich text does not show: "
                       "kept as a file of the document, which its %s links", kProgramName, name.c_str(),
                       alt ? " (\"" : "", alt ? p.alt.c_str() : "", alt ? "\")" : "", alt ? "alt text" : "name");
      return kept;
    }
    ShowUserMessageF(im->session, "%s: the picture '%s'%s%s%s is not a GIF, JPEG or PNG picture: left out%s",
                     kProgramName, name.c_str(), alt ? " (\"" : "", alt ? p.alt.c_str() : "", alt ? "\")" : "",
                     alt ? ", its alt text stands in its place" : "");
    // Without alt text nothing is written, and the result is still a success: one unusable picture
    // does not stop the import.
    if (!alt) return NOERROR;
    BYTE header[8];
    DefaultTextHeader(ImportItem(im), header);
    STATUS st = BeginStandIn(im, header);
    if (!st) st = AppendTextRecord(p.alt.data(), p.alt.size(), header, im);
    if (!st) EndStandIn(im);
    return st;
  }
  // The begin and end records are written when there is a border setting, alt text, alignment or
  // spacing to hold with the graphic. A picture with none of these, even one with a width and
  // height, goes out as plain image records.
  const bool bracket = !p.borderSet.empty() || p.hasAlt || !p.align.empty() || !p.hspace.empty() || !p.vspace.empty();
  STATUS st = NOERROR;
  if (bracket && (st = AppendBeginRecord(SIG_CD_GRAPHIC, 1, im))) return st;
  st = AppendImageRecords(data, length, type, &pass->writer, p.width, p.height, p.Alt(), p.Align(), p.HSpace(),
                          p.VSpace(), nullptr, 1);
  if (st) return st;
  if (!bracket) return NOERROR;
  // The border record belongs inside the bracket, so it follows the image records and comes before
  // the end record.
  if (!p.borderSet.empty() && (st = EmitBorderRecord(im, p.borderSet))) return st;
  return AppendEndRecord(SIG_CD_GRAPHIC, 1, im);
}

// Form 1: a member of the session's package, beside the page.
bool PackageMember(ProcessingContext* pass, ImportContext* im, const Picture& p, STATUS* st) {
  // As in the other forms, false means that the address is not of this kind and the next form is
  // tried. True means that the picture is settled, which includes the case where nothing could be
  // written.
  zipstorage* package = SessionPackage(im->session);
  if (!package || StartsNoCase(p.src, "http:") || StartsNoCase(p.src, "https:")) return false;
  std::string relative;
  if (!PackageReference(p.src, &relative)) return false;
  // The reference is relative to the page's own folder in the package, not to the package's root.
  zipentry* entry = FindPackageMember(package, JoinRelative(im->package_folder, relative));
  if (!entry) return false;
  // A member that exists but cannot be unpacked is passed over without an error. Returning true
  // keeps the later forms from looking for the same address elsewhere.
  if (LocateAndExtractZipEntry(package, entry, 1, 1) != 0 || !entry->data) {
    *st = NOERROR;
    return true;
  }
  // The bytes are copied first because ReleaseData gives up the entry's buffer; `entry->data` must
  // not be used after it.
  std::vector<BYTE> bytes(entry->data, entry->data + entry->size);
  entry->ReleaseData();
  *st = AppendPicture(pass, im, p, bytes.data(), static_cast<DWORD>(bytes.size()));
  return true;
}

// Form 2: a data URL.
bool DataUrl(ProcessingContext* pass, ImportContext* im, const Picture& p, STATUS* st) {
  if (!StartsNoCase(p.src, "data:")) return false;
  *st = NOERROR;
  // The address must hold "image/" and a comma after it; the data starts behind that comma. A data
  // URL of another kind, such as "data:text/plain,abc", ends here with nothing written, since no
  // other form could make a picture of it.
  const size_t image = FindNoCase(p.src, "image/");
  const size_t comma = image == std::string::npos ? image : p.src.find(',', image);
  if (comma == std::string::npos) return true;
  std::string text;
  // Long data is often broken over several lines in the page, so white space is taken out before
  // decoding.
  for (size_t i = comma + 1; i < p.src.size(); ++i)
    if (!std::isspace(static_cast<unsigned char>(p.src[i]))) text += p.src[i];
  // Base64 decodes to about three quarters of its length, so a buffer of the text's size is ample;
  // the extra 4 bytes keep it from being empty when the text is.
  std::vector<BYTE> bytes(text.size() + 4);
  DWORD written = 0;
  if (Base64Decode(text.data(), static_cast<DWORD>(text.size()), bytes.data(), static_cast<DWORD>(bytes.size()),
                   &written) != NOERROR ||
      written == 0)
    return true;
  *st = AppendPicture(pass, im, p, bytes.data(), written);
  return true;
}

// Form 11: a picture file beside the page (inside its folder, or the site root SiteRoot=
// names), never from a package's page.
bool LocalFile(ProcessingContext* pass, ImportContext* im, const Picture& p, STATUS* st) {
  if (im->from_package) return false;
  std::vector<BYTE> bytes;
  // Any result other than a file that was read lets the later forms try the address.
  if (ReadPageFileOf(im, p.src, "picture", &bytes) != PageFileRead::kRead) return false;
  TraceLine(3, "Inside sixth condition");
  *st = AppendPicture(pass, im, p, bytes.data(), static_cast<DWORD>(bytes.size()));
  return true;
}

// Forms 12 and 13: a part of the MIME message by content id or name.
bool MimePart(ProcessingContext* pass, ImportContext* im, const Picture& p, STATUS* st) {
  if (!im->mime_parts || im->mime_parts->empty()) return false;
  const ImportMimePart* part = nullptr;
  if (StartsNoCase(p.src, "cid:")) {
    const std::string id = p.src.substr(4);
    // Names such as "cid:_a_doclink" stand for icons rather than for parts of the message, so they
    // are left to the other forms. With a dot after the prefix, as in "_a_1.gif", the id is looked
    // up like any other.
    if (StartsNoCase(id, "_a_") && id.find('.', 3) == std::string::npos) return false;
    // The index is built for the first cid: picture and kept in the context for the next ones, so
    // the list of parts must not change afterwards.
    if (!im->mime_part_ids) im->mime_part_ids = std::make_unique<MimePartIds>(im->mime_parts);
    part = im->mime_part_ids->Find(id);
    // An unknown id, or a part that carries a link, leaves the picture out. *st is not touched and
    // stays NOERROR as ConvertImage set it.
    if (!part || !part->link.empty()) return true;
  } else if (Has(p.src, "xsp/.ibmmodres/persistence/VuzodeDoc-")) {
    // The last name of the address has to be a part's id or name followed by a dot: "abc.png"
    // matches a part named "abc", but "abcd.png" does not. The first part that matches is used.
    const std::string name = p.src.substr(p.src.rfind('/') + 1);
    for (const ImportMimePart& m : *im->mime_parts) {
      for (const std::string* t : {&m.content_id, &m.content_name, &m.file_name})
        if (!t->empty() && name.size() > t->size() && name.compare(0, t->size(), *t) == 0 && name[t->size()] == '.')
          part = &m;
      if (part) break;
    }
    if (!part) return false;
  } else {
    return false;
  }
  *st = AppendPicture(pass, im, p, reinterpret_cast<const BYTE*>(part->data.data()),
                      static_cast<DWORD>(part->data.size()));
  return true;
}

// Forms 4 to 10: references to image resources of this or another database.
bool Resource(ProcessingContext* pass, ImportContext* im, html_node* node, const Picture& p, STATUS* st) {
  // Returns true whatever BuildImage reports, so that `return build(...)` both stores the status
  // and ends the search for a form.
  auto build = [&](const std::string& name, const std::string& properties, const char* alt) {
    *st = BuildImage(3, 19, name.c_str(), properties.c_str(), 0, pass, p.width, p.height, alt, p.Align(),
                     p.HSpace(), p.VSpace(), p.Border());
    return true;
  };
  // False when no resource database is open, so the branches that depend on this test then fall
  // through to the ones that need no lookup.
  auto exists = [&](const std::string& name) {
    return im->resource_db && FindImageResource(im->session, im->resource_db, name.c_str(), nullptr, nullptr, nullptr);
  };
  // Limited to a picture standing directly in the `a` element of the open link; one wrapped in a
  // further element is treated as an ordinary picture.
  const bool inLink = im->link_open && node->parent && IsElementNamed(node->parent, "a");
  if (inLink) {
    // These icons of links are dropped: the picture counts as settled and no record is written.
    for (const char* icon : {"icons/doclink.gif", "icons/viewlink.gif", "icons/dblink.gif", "icons/textlink.gif",
                             "cid:_a_doclink", "cid:_a_viewlink", "cid:_a_dblink", "cid:_a_textlink"})
      if (Has(p.src, icon)) {
        *st = NOERROR;
        return true;
      }
    if (Has(p.src, "/icons/fileatt.gif") && im->resolve_local_resources && exists("icons/fileatt.gif"))
      return build("icons/fileatt.gif", im->replica_id_text, p.Alt());
    // Both addresses lead to the same resource, icons/fileattsm.gif. Inside a file hotspot the
    // icon is left out altogether.
    if ((Has(p.src, "/icons/fileattsm.gif") || Has(p.src, "/icons/vwicn005.gif")) && im->resolve_local_resources &&
        exists("icons/fileattsm.gif")) {
      if (im->in_file_hotspot) {
        *st = NOERROR;
        return true;
      }
      return build("icons/fileattsm.gif", im->replica_id_text, p.Alt());
    }
  }
  // The resource name begins one character after the database path: with the path "apps/res.nsf",
  // the address "/apps/res.nsf/logo.gif" gives "logo.gif". The length test makes sure that at
  // least one character remains.
  if (im->resource_db && !im->resource_db_path.empty()) {
    const size_t at = FindNoCase(p.src, im->resource_db_path);
    if (at != std::string::npos && at + im->resource_db_path.size() + 1 < p.src.size()) {
      const std::string name = p.src.substr(at + im->resource_db_path.size() + 1);
      if (exists(name)) return build(name, im->replica_id_text, p.Alt());
    }
  }
  // Resources may be stored with or without their folder, so both names are tried. With the prefix
  // "/icons/", the address "/icons/ok.gif" is looked up first as "icons/ok.gif" and then as
  // "ok.gif".
  if (im->resolve_local_resources && !im->resource_prefix.empty()) {
    const size_t at = p.src.find(im->resource_prefix);
    if (at != std::string::npos) {
      const std::string first = p.src.substr(at + 1);
      const std::string second = p.src.substr(at + im->resource_prefix.size());
      if (exists(first)) return build(first, im->replica_id_text, p.Alt());
      if (exists(second)) return build(second, im->replica_id_text, p.Alt());
    }
  }
  // The address must start with exactly this database's path. The test of the second character
  // keeps out "//host/..." addresses, which name another server.
  if (im->resolve_local_resources && p.src.size() > 1 && p.src[0] == '/' && p.src[1] != '/' &&
      Has(p.src, "OpenImageResource") && !im->base_path.empty() &&
      p.src.compare(1, im->base_path.size() + 1, im->base_path + "/") == 0) {
    const std::string name = p.src.substr(1 + im->base_path.size() + 1);
    if (exists(name)) return build(name, im->replica_id_text, p.Alt());
  }
  // The offsets fit an address like "/__85256A1234567890.nsf/logo.gif?OpenImageResource": 3
  // characters, 16 of replica ID, 5 for ".nsf/", then the name at 24. The database is known by its
  // replica ID alone, so the resource's existence is not checked.
  if (p.src.size() > 24 && p.src.compare(0, 3, "/__") == 0 && Has(p.src, "OpenImageResource"))
    return build(p.src.substr(24), "ReplicaID='" + p.src.substr(3, 16) + "'", p.Alt());
  // In the editor's pages the alt text can carry the address. For "cid:logo.gif" with the alt text
  // "logo.gif from __85256A1234567890.nsf", the resource is "logo.gif" in the database with that
  // replica ID.
  if (im->editor_mode && p.hasAlt && p.src.size() > 4 && StartsNoCase(p.src, "cid:") &&
      p.alt.compare(0, p.src.size() - 4, p.src, 4) == 0) {
    // The 28 characters are the 8 of " from __", the 16 of the replica ID and at least 4 more. The
    // alt text is not passed on, because here it holds the address and not a description.
    const size_t from = p.alt.find(" from __");
    if (from != std::string::npos && p.alt.size() - from >= 28)
      return build(p.src.substr(4), "ReplicaID='" + p.alt.substr(from + 8, 16) + "'", nullptr);
  }
  return false;
}

// The picture attachment `name` of `note` written inline; the type from its bytes.
STATUS EmbedAttachment(ProcessingContext* pass, NOTEHANDLE note, const std::string& name, const Picture& p,
                       bool* embedded) {
  *embedded = false;
  // ReadAttachmentToMemory hands over a buffer that this function must release with free, which
  // the single exit below does for every outcome of the type test.
  BYTE* bytes = nullptr;
  DWORD size = 0;
  // An attachment that cannot be read leaves the picture out without failing the import.
  // `embedded` stays false, and the callers rely on that before they queue the deletion of the
  // note that held the picture.
  if (ReadAttachmentToMemory(note, name.c_str(), &bytes, &size, 0) != NOERROR) return NOERROR;
  const WORD type = SniffPictureType(bytes, size);
  STATUS st = NOERROR;
  if (!type) {
    AddInLogMessageText("Attachment '%s' is not a GIF, JPEG or PNG picture: left out", NOERROR, name.c_str());
  } else {
    TraceLine(3, "About to GenerateCDRecordsFromGraphicFile");
    st = EmitEmbeddedPicture(bytes, size, type, &pass->writer, p.width, p.height, p.Alt(), p.Align(), p.HSpace(),
                             p.VSpace(), p.Border());
    *embedded = st == NOERROR;
  }
  std::free(bytes);
  return st;
}

// Reads 32 hexadecimal digits in four groups of 8; text after them is ignored. In each pair the
// first group goes to Innards[1] and the second to Innards[0], since the written form puts the
// high half first. The result is filled in after every group has passed, so a false return leaves
// it untouched.
bool ReadUnid(const std::string& text, UNID* unid) {
  if (text.size() < 32) return false;
  DWORD parts[4];
  for (int i = 0; i < 4; ++i) {
    const std::string group = text.substr(i * 8, 8);
    char* end = nullptr;
    parts[i] = static_cast<DWORD>(std::strtoul(group.c_str(), &end, 16));
    if (!end || *end) return false;
  }
  unid->File.Innards[1] = parts[0];
  unid->File.Innards[0] = parts[1];
  unid->Note.Innards[1] = parts[2];
  unid->Note.Innards[0] = parts[3];
  return true;
}

}  // namespace

// The caller owns the ID table that comes back and must destroy it, as NotePicture does.
STATUS FindImageNotes(ImportContext* im, DBHANDLE db, const char* view, const char* key, DHANDLE* table) {
  const STATUS st = GetNoteIDsFromViewOrFormula(im->session, db, view, key, nullptr, table, 0);
  // The lookup keeps the collection it opened for the next lookup by key, whatever view and
  // database that one names.
  if (im->session && im->session->globals && im->session->globals->cachedSelectionHandle) {
    NIFCloseCollection(im->session->globals->cachedSelectionHandle);
    im->session->globals->cachedSelectionHandle = 0;
  }
  return st;
}

namespace {

// Forms 16 to 19: pictures attached to notes.
bool NotePicture(ProcessingContext* pass, ImportContext* im, const Picture& p, STATUS* st) {
  // An import without an item has no database either; `db` is then 0 and the lookups that need it
  // are skipped.
  TolvaRTItem* item = ImportItem(im);
  const DBHANDLE db = item ? item->hDb : 0;
  const size_t file = FindNoCase(p.src, "$File");
  // ".jp" covers both .jpg and .jpeg. PNG is accepted in form 17 alone, which tests for it
  // separately.
  const bool picture = Has(p.src, ".gif") || Has(p.src, ".jp");
  bool embedded = false;
  // Form 16: the first attachment of a note named by UNID.
  if (file != std::string::npos && file >= 36 && p.src.compare(file - 36, 3, "/0/") == 0 && picture &&
      !im->base_path.empty() && Has(p.src, im->base_path.c_str())) {
    TraceLine(3, "Resolved as local profile image");
    UNID unid{};
    NOTEHANDLE note = 0;
    *st = NOERROR;
    // In "/0/UNID/$File" the UNID's 32 characters and the slash after them stand right before
    // `file`, so the UNID starts at file - 33 and "/0/" at file - 36.
    if (db && ReadUnid(p.src.substr(file - 33, 32), &unid) && NSFNoteOpenByUNID(db, &unid, 0, &note) == NOERROR) {
      char name[256] = "";
      if (AttachmentExists(note, name, sizeof name, 1, 0)) {
        *st = EmbedAttachment(pass, note, name, p, &embedded);
        char key[256] = "";
        const WORD n = NSFItemGetText(note, "AttachKey", key, sizeof key);
        // The profile note is queued for deletion when its picture is safely in the document and
        // the note has an AttachKey. The edit is merely recorded here, so the note is still there
        // for the rest of the import.
        if (embedded && n > 0) {
          TraceLine(1, "Recognized as profile note");
          NoteEdit e;
          e.kind = NoteEdit::kDeleteProfile;
          e.name.assign(key, n);
          e.db = db;
          im->note_edits.push_back(e);
        }
      }
      NSFNoteClose(note);
    } else {
      TraceLine(3, "Resolved as unid but unable to open");
    }
    // An address of this shape counts as settled even when the note or its attachment is missing:
    // the picture is left out and not turned into a reference by URL.
    return true;
  }
  // Form 17: an attachment of the current note.
  if ((StartsNoCase(p.src, "$File/") || StartsNoCase(p.src, "./$File/")) && (picture || Has(p.src, ".png"))) {
    const std::string name = ImportTextToLmbcs(im, p.src.substr(p.src.find('/') + 1));
    const NOTEHANDLE note = ImportNote(im);
    // AttachmentExists takes a writable buffer, and other calls in this function use it to receive
    // a name. The copy, with one byte added, keeps `name` intact for the call that embeds the
    // file.
    std::string copy = name;
    copy.resize(copy.size() + 1);
    if (note && AttachmentExists(note, copy.data(), copy.size(), 0, 0)) {
      TraceLine(3, "Resolved to generate inline");
      *st = EmbedAttachment(pass, note, name, p, &embedded);
      return true;
    }
    // The note has no such attachment, so the address goes on to the item graphics and at last to
    // a reference by URL.
    return false;
  }
  // Forms 18 and 19: an image note a view finds by key.
  const bool resourceDb = !im->resource_db_path.empty() && Has(p.src, im->resource_db_path.c_str());
  const bool currentDb = !im->base_path.empty() && Has(p.src, im->base_path.c_str());
  if (im->image_view.empty() || file == std::string::npos || !picture || !Has(p.src, im->image_view.c_str()) ||
      !(resourceDb || currentDb))
    return false;
  // When the address matches both paths, the resource database goes first; view and database must
  // be chosen by the same test.
  const DBHANDLE lookIn = resourceDb ? im->resource_db : db;
  const std::string view = resourceDb ? "$AFIV" : im->image_view;
  TraceLine(3, resourceDb ? "Resolved as local db resource image" : "Resolved as local image");
  const size_t viewAt = FindNoCase(p.src, im->image_view);
  // The key is the part between the view's name and "$File", cut to 31 characters. With the view
  // "Images", the address "Images/logo/$File/logo.gif" has `file` at 12 and the key from 7, and 12
  // - 1 - 7 = 4 characters give "logo".
  std::string key;
  if (viewAt < file) {
    const size_t from = viewAt + im->image_view.size() + 1;
    if (from < file) key = p.src.substr(from, file - 1 - from).substr(0, 31);
  }
  std::string name;
  // For this database the address names the attachment. For the resource database the name stays
  // empty, and the note's first attachment is taken below.
  if (!resourceDb) {
    const size_t named = FindNoCase(p.src, "/$File/");
    if (named != std::string::npos) name = ImportTextToLmbcs(im, p.src.substr(named + 7));
  }
  *st = NOERROR;
  DHANDLE table = 0;
  const STATUS found = lookIn && !key.empty() ? FindImageNotes(im, lookIn, view.c_str(), key.c_str(), &table)
                                              : ERR_NOTE_NOT_FOUND;
  NOTEID id = 0;
  // Several notes may share the key; the first ID in the table is used.
  if (found == NOERROR && table && IDScan(table, TRUE, &id)) {
    TraceLine(3, "Resolved as note id");
    NOTEHANDLE note = 0;
    if (NSFNoteOpen(lookIn, id, 0, &note) == NOERROR) {
      char first[256] = "";
      if (name.empty() && AttachmentExists(note, first, sizeof first, 1, 0)) name = first;
      if (!name.empty()) *st = EmbedAttachment(pass, note, name, p, &embedded);
      NSFNoteClose(note);
      // Unless the options preserve image notes, the note is queued for deletion once its picture
      // has been embedded. A failed embedding leaves it alone, as it may hold the sole copy.
      if (embedded && !(im->option_flags & kImportPreserveImageNotes)) {
        NoteEdit e;
        e.kind = NoteEdit::kDeleteNote;
        e.db = lookIn;
        e.note_id = id;
        im->note_edits.push_back(e);
      }
    }
  } else if (found == NOERROR) {
    TraceLine(3, "Resolved as note id but no note id");
  } else {
    TraceLine(3, "Resolved as note id but error %u", static_cast<unsigned>(found));
  }
  // Reached on every path after the lookup, found or not, so the table does not leak.
  if (table) IDDestroyTable(table);
  return true;
}

// The copy of a graphic from another rich-text item: the run from its begin record to its
// end (or from its header to the next text, paragraph or hotspot, bracketed here), the
// display size and alternate text taken from the element.
constexpr size_t kBorderRecordSize = 58;

// The vertical alignment a word gives (2 top, 1 middle, 5 bottom, 0 baseline), -1 for none.
int VerticalAlignment(const std::string& align) {
  // Since 0 is a real value here (baseline), callers must test for a result of at least 0 and not
  // for a non-zero one.
  if (Has(align, "TOP")) return 2;
  if (Has(align, "middle")) return 1;
  if (Has(align, "bottom")) return 5;
  if (Has(align, "baseline")) return 0;
  return -1;
}
// Unlike the vertical values, 0 means here that no side is given.
int HorizontalAlignment(const std::string& align) { return Has(align, "left") ? 1 : Has(align, "right") ? 2 : 0; }

// Border widths of a border record from the element's border attribute.
void ApplyBorderWidth(std::vector<BYTE>* record, const Picture& p) {
  // The last word written sits at offset 16, so a shorter record is left as it is.
  if (!p.borderGiven || record->size() < 18) return;
  const WORD width = static_cast<WORD>(std::atoi(p.border.c_str()));
  for (size_t at : {10, 12, 14, 16}) WriteWordLE(record->data(), at, width);
  // The word at offset 8 follows the width: a width of 0 clears it, and another width sets it to 1
  // if it was 0. A non-zero value already in a copied record therefore survives.
  if (width == 0) WriteWordLE(record->data(), 8, 0);
  else if (ReadWordLE(record->data(), 8) == 0) WriteWordLE(record->data(), 8, 1);
}

// The records of the element's own settings that the copied graphic lacked, before its end.
void WriteMissing(ProcessingContext* pass, ImportContext* im, const Picture& p, bool alt, bool border,
                  bool vertical, bool horizontal) {
  // The four flags say which settings the copying loop has already written; each guards against a
  // second record of the same kind.
  if (p.hasAlt && !alt) EmitAltTextRecord(p.alt.c_str(), &pass->writer);
  if (!border && (p.borderGiven || !p.borderSet.empty())) {
    std::vector<BYTE> record(kBorderRecordSize, 0);
    WriteWordLE(record.data(), 0, SIG_CD_BORDERINFO);
    WriteWordLE(record.data(), 2, kBorderRecordSize);
    // The width goes in before the border settings are parsed into the same record, so the
    // settings are applied on top of the attribute.
    ApplyBorderWidth(&record, p);
    if (!p.borderSet.empty()) ParseBorderProperties(im->session, SIG_CD_BORDERINFO, record.data(), p.borderSet.c_str(), 0);
    ImportEmit(im, record.data(), SIG_CD_BORDERINFO, kBorderRecordSize);
  }
  const int v = VerticalAlignment(p.align);
  // A value of 0 must pass this test, as it means baseline.
  if (!vertical && v >= 0) {
    BYTE r[4] = {static_cast<BYTE>(SIG_CD_VERTICALALIGN), 4, static_cast<BYTE>(v), 0};
    ImportEmit(im, r, SIG_CD_VERTICALALIGN, 4);
  }
  // The spacing travels as text after 26 fixed bytes, with its length in the word at offset 12:
  // hspace 4 and vspace 2 make "hspace='4' vspace='2'", 21 characters.
  if (!p.hspace.empty() || !p.vspace.empty()) {
    std::string spacing;
    if (!p.hspace.empty()) spacing += "hspace='" + p.hspace + "' ";
    if (!p.vspace.empty()) spacing += "vspace='" + p.vspace + "'";
    RecordBytes r(26);
    r.SetWord(12, static_cast<WORD>(spacing.size()));
    r.Append(spacing);
    EmitWordRecord(r, SIG_CD_IDNAME, &pass->writer);
  }
  const int h = HorizontalAlignment(p.align);
  if (!horizontal && h) {
    BYTE r[4] = {static_cast<BYTE>(SIG_CD_FLOATPOSITION), 4, static_cast<BYTE>(h), 0};
    ImportEmit(im, r, SIG_CD_FLOATPOSITION, 4);
  }
}

// The copy of a graphic from another rich-text item: the run from its begin record to its
// end (or from its header to the next text, paragraph or hotspot, bracketed here), the
// display size, alternate text, border and alignment taken from the element.
bool CopyGraphic(ProcessingContext* pass, ImportContext* im, const Picture& p, const RecordNode* header) {
  // Begin and end records name the kind of record they enclose in the word at offset 4, so the
  // length is checked before that word is read.
  auto graphicBracket = [](const RecordNode* n, WORD signature) {
    return n->signature == signature && n->length >= 6 && ReadWordLE(n->bytes, 4) == SIG_CD_GRAPHIC;
  };
  // The begin record may stand a few records before the header (an HTML attribute record).
  const RecordNode* begin = header->previous;
  // The walk back stops at text, a paragraph, another graphic or any end record. Without these
  // limits it could pick up the begin record of an earlier picture and copy that picture too.
  while (begin && !graphicBracket(begin, SIG_CD_BEGIN) && begin->signature != SIG_CD_TEXT &&
         begin->signature != SIG_CD_PARAGRAPH && begin->signature != SIG_CD_GRAPHIC && begin->signature != SIG_CD_END)
    begin = begin->previous;
  const bool bracketed = begin && graphicBracket(begin, SIG_CD_BEGIN);
  if (!bracketed && AppendBeginRecord(SIG_CD_GRAPHIC, 1, im)) return true;
  bool alt = false, border = false, vertical = false, horizontal = false;
  // A bracketed graphic is copied from its begin record, a bare one from its header. The loop
  // gives up when the context reports a fatal error.
  for (const RecordNode* n = bracketed ? begin : header; n && !im->fatal; n = n->next) {
    const WORD s = n->signature;
    if (!bracketed && (s == SIG_CD_TEXT || s == SIG_CD_PARAGRAPH || s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND ||
                       s == SIG_CD_PABDEFINITION || s == SIG_CD_PABREFERENCE || s == SIG_CD_HOTSPOTBEGIN ||
                       s == SIG_CD_V4HOTSPOTBEGIN || graphicBracket(n, SIG_CD_END)))
      break;
    // The added settings must stand inside the bracket, so they go out just before the source's
    // own end record, which then closes the copy.
    if (bracketed && n != begin && graphicBracket(n, SIG_CD_END)) {
      WriteMissing(pass, im, p, alt, border, vertical, horizontal);
      ImportEmit(im, n->bytes, s, static_cast<WORD>(n->length + (n->length & 1)));
      return true;
    }
    // Records are kept at even lengths: one of 27 bytes is copied as 28, with its pad byte. The
    // copy can be changed without touching the source list.
    std::vector<BYTE> bytes(n->bytes, n->bytes + n->length + (n->length & 1));
    // The element's alt text takes the place of the first such record, and further ones are
    // dropped, so the copy holds a single alt text.
    if (s == SIG_CD_ALTTEXT && p.hasAlt) {
      if (!alt) EmitAltTextRecord(p.alt.c_str(), &pass->writer);
      alt = true;
      continue;
    }
    if (s == SIG_CD_BORDERINFO) {
      border = true;
      ApplyBorderWidth(&bytes, p);
    }
    if ((s == SIG_CD_VERTICALALIGN || s == SIG_CD_FLOATPOSITION) && !p.align.empty() && bytes.size() >= 4) {
      const int value = s == SIG_CD_VERTICALALIGN ? VerticalAlignment(p.align) : HorizontalAlignment(p.align);
      // An alignment the element does not give is dropped.
      if (value <= 0 && !(s == SIG_CD_VERTICALALIGN && value == 0)) continue;
      WriteWordLE(bytes.data(), 2, static_cast<WORD>(value));
      (s == SIG_CD_VERTICALALIGN ? vertical : horizontal) = true;
    }
    // The size is changed in the graphic's header and nowhere else. When one side is missing the
    // source's size stays, unless zero sizes are allowed. The length test covers the furthest byte
    // written, at offset 24.
    if (n == header && bytes.size() >= 26 && ((p.width && p.height) || im->allow_zero_size)) {
      WriteWordLE(bytes.data(), 6, p.width);
      WriteWordLE(bytes.data(), 8, p.height);
      WriteWordLE(bytes.data(), 22, p.width && p.height ? 1 : 0);
      bytes[24] = 2;
    }
    ImportEmit(im, bytes.data(), s, static_cast<WORD>(bytes.size()));
  }
  // Reached when no end record of the source was copied, as for a graphic without a bracket. The
  // missing settings and the end record are then supplied here.
  WriteMissing(pass, im, p, alt, border, vertical, horizontal);
  AppendEndRecord(SIG_CD_GRAPHIC, 1, im);
  return true;
}

// Form 20: the graphic of a rich-text item that a field image address names by its item,
// value number and offset ("ITEM/V.OFFSET?OpenElement&FieldElemFormat=...").
bool ItemGraphic(ProcessingContext* pass, ImportContext* im, const Picture& p) {
  if (!Has(p.src, "?OpenElement") || !Has(p.src, "FieldElemFormat") || im->base_path.empty() ||
      !Has(p.src, im->base_path))
    return false;
  TraceLine(3, "Resolved another way #1");
  const RecordList* source = static_cast<const RecordList*>(im->source_item);
  // Holds the list when this function loads one itself, and is freed at the end. A list taken from
  // the context or the item's state belongs to others and must not be freed here.
  RecordList* loaded = nullptr;
  std::string name;
  const size_t zero = p.src.find("/0/");
  TolvaRTItem* item = ImportItem(im);
  // After "/0/" come 32 characters of UNID and a slash at zero + 35, so the item's name starts at
  // zero + 36 and runs to the next slash, limited to 31 characters.
  if (zero != std::string::npos && zero + 36 <= p.src.size() && p.src[zero + 35] == '/') {
    const std::string unid = p.src.substr(zero + 3, 32);
    const size_t end = p.src.find('/', zero + 36);
    if (end != std::string::npos) name = p.src.substr(zero + 36, std::min<size_t>(end - zero - 36, 31));
    // An address that names the very item being imported must not be loaded from the database
    // again: the records already in memory are searched.
    const bool current = strcasecmp(unid.c_str(), CurrentNoteUnidText(im).c_str()) == 0 && item &&
                         item->itemName && strcasecmp(name.c_str(), item->itemName) == 0;
    UNID id{};
    NOTEHANDLE note = 0;
    if (!name.empty() && !current && item && item->hDb && ReadUnid(unid, &id) &&
        NSFNoteOpenByUNID(item->hDb, &id, 0, &note) == NOERROR) {
      if (NSFItemIsPresent(note, name.c_str(), static_cast<WORD>(name.size())))
        loaded = LoadRichTextRecords(item, nullptr, note, name.c_str(), 0);
      // The note can be closed at once, because the search goes on in the loaded list. If the item
      // was absent, `source` becomes null and nothing is found.
      NSFNoteClose(note);
      source = loaded;
    } else if (current && !source && item && item->state) {
      source = item->state->loadedList;
    }
  }
  const RecordNode* header = nullptr;
  for (const RecordNode* n = source ? source->first : nullptr; n && !header; n = n->next) {
    if ((n->signature != SIG_CD_GRAPHIC && n->signature != SIG_CD_BITMAPHEADER) || !n->graphicSide()) continue;
    char key[64];
    // The value number is decimal and the offset hexadecimal: item Body, value 0, offset 26 gives
    // "Body/0.1a?". The closing "?" keeps offset 1a from matching 1a5, and the comparison ignores
    // case.
    std::snprintf(key, sizeof key, "/%u.%x?", unsigned(n->graphicSide()->valueNumber), unsigned(n->graphicSide()->offset));
    const std::string full = (source->itemName ? std::string(source->itemName) : name) + key;
    if (!Has(p.src, full.c_str())) continue;
    // The address may name a bitmap header, while the copy has to start from the graphic record
    // before it. For a graphic record the walk ends at once.
    for (const RecordNode* g = n; g; g = g->previous)
      if (g->signature == SIG_CD_GRAPHIC) {
        header = g;
        break;
      }
  }
  const bool found = header && CopyGraphic(pass, im, p, header);
  TraceLine(3, "Resolved another way #7 found=%s", found ? "True" : "False");
  // The header points into this list, so it is freed after the copy has been made.
  if (loaded) FreeRecordList(im->session, loaded);
  return found;
}

// Form 21: a reference by URL, loaded by the client when the document is shown.
STATUS UrlReference(ProcessingContext* pass, ImportContext* im, html_node* node, Picture p) {
  // The Picture comes by value, so the sizes worked out below change this copy and not the
  // caller's.
  PropertyReader options(im->options.c_str());
  std::string properties = "LoadType='";
  properties += options.NonEmpty("LoadType=") ? options.Get("LoadType=") : "Deferred";
  properties += "' ";
  if ((p.width == 0 || p.height == 0) && im->retrieve_url_images) {
    // Only a picture file beside the page is measured: nothing is fetched.
    std::vector<BYTE> bytes;
    WORD w = 0, h = 0;
    if (!im->from_package && ReadPageFile(PageFilesOf(im), p.src, &bytes) == PageFileRead::kRead) {
      const WORD type = SniffPictureType(bytes.data(), static_cast<DWORD>(bytes.size()));
      if (type) ReadPictureSize(bytes.data(), static_cast<DWORD>(bytes.size()), type, &w, &h);
    }
    if (w && h) {
      // One missing side follows the file's proportions: a 400 by 200 file shown with height 100
      // gets the width 400 * 100 / 200 = 200. The product is taken in DWORD, which holds even
      // 65535 * 65535.
      if (!p.width && !p.height) {
        p.width = w;
        p.height = h;
      } else if (!p.width) {
        p.width = static_cast<WORD>(DWORD(w) * p.height / h);
      } else {
        p.height = static_cast<WORD>(DWORD(h) * p.width / w);
      }
    }
  }
  // In a table, a picture without a width may take that of the nearest enclosing cell; the search
  // stops at the row or table.
  if (im->table_depth > 0 && p.width == 0) {
    for (const html_node* a = node->parent; a && !IsElementNamed(a, "tr") && !IsElementNamed(a, "table"); a = a->parent) {
      if (!IsElementNamed(a, "td") && !IsElementNamed(a, "th")) continue;
      WORD w = 0;
      const char* attr = GetAttributeValue(a, "width");
      // A percentage says nothing without the table's width, so it is passed over here and in the
      // style.
      if (attr && *attr && !std::strchr(attr, '%')) {
        w = ImageLengthToPixels(im, attr, 0);
      } else {
        StyleValue css = GetStyleValue(a, "width", nullptr, nullptr);
        if (css && !std::strchr(css.c_str(), '%')) w = ImageLengthToPixels(im, css.c_str(), 0);
      }
      // True when the picture is the cell's first and last node; even a text node beside it makes
      // this false.
      const bool only = a->content == node && !node->next;
      // A cell under 100 pixels lends its width to the picture, a wider one only if the picture
      // stands alone in it. A 60 pixel cell makes a picture without a height 60 by 60. Both sides
      // are then set, so the tests below add no second ImageHTMLClass.
      if (w && (w < 100 || only)) {
        p.width = w;
        if (!p.height) p.height = w;
        properties += "ImageHTMLClass='NBase;' ";
      }
      break;
    }
  }
  char buffer[96];
  // The class tells which side is known: none gives NBase, a width of 200 alone gives WBase200, a
  // height of 80 alone gives HBase80. With both known no class is added here.
  if (!p.width && !p.height) {
    properties += "ImageHTMLClass='NBase;' ";
  } else if (!p.height) {
    std::snprintf(buffer, sizeof buffer, "ImageHTMLClass='WBase%d;' ", p.width);
    properties += buffer;
  } else if (!p.width) {
    std::snprintf(buffer, sizeof buffer, "ImageHTMLClass='HBase%d;' ", p.height);
    properties += buffer;
  }
  // A width of 0 is written too when the element gave it explicitly.
  if (p.width || p.widthGiven) {
    std::snprintf(buffer, sizeof buffer, "ImageWidth='%d' ", p.width);
    properties += buffer;
  }
  if (p.height || p.heightGiven) {
    std::snprintf(buffer, sizeof buffer, "ImageHeight='%d' ", p.height);
    properties += buffer;
  }
  properties += p.borderSet;
  // The alt text stays with the reference: it is what every road shows when the picture is
  // not there (a book, a mail reader that loads nothing, a page offline).
  if (p.hasAlt) properties += PropertyPair("AltText", p.alt) + " ";
  const std::string url = ImportTextToLmbcs(im, p.src);
  return ParseImageProperties(2, url.c_str(), properties.c_str(), pass);
}

// Form 14: an attachment referred to by name.
bool AttachmentElement(ProcessingContext* pass, ImportContext* im, const Picture& p, STATUS* st) {
  // Addresses with FieldElemFormat name a graphic inside an item and are left to ItemGraphic.
  if (!Has(p.src, "$File") || !Has(p.src, "?OpenElement") || Has(p.src, "FieldElemFormat")) return false;
  const size_t at = FindNoCase(p.src, "$File/");
  std::string name;
  if (at != std::string::npos) {
    // The name ends at the next slash or question mark: "$File/logo.gif?OpenElement" gives
    // "logo.gif".
    name = p.src.substr(at + 6);
    name = name.substr(0, name.find('/'));
    name = name.substr(0, name.find('?'));
  }
  std::string properties;
  if (p.width || p.widthGiven) properties += "ImageWidth='" + std::to_string(p.width) + "' ";
  if (p.height || p.heightGiven) properties += "ImageHeight='" + std::to_string(p.height) + "' ";
  // Empty values are left out, so the property list holds no key without a value.
  auto pair = [&](const char* key, const std::string& value) {
    if (value.empty()) return;
    properties += std::string(key) + QuotedValue(value) + " ";
  };
  if (p.hasAlt) pair("AltText=", p.alt);
  pair("HSpace=", p.hspace);
  pair("VSpace=", p.vspace);
  if (p.borderGiven) pair("Border=", p.border);
  *st = ParseImageProperties(3, ImportTextToLmbcs(im, name).c_str(), properties.c_str(), pass);
  return true;
}

// The areas of the image map `usemap` names, as hotspots on the picture just written.
STATUS ImageMap(ProcessingContext* pass, ImportContext* im, html_node* node) {
  const char* usemap = GetAttributeValue(node, "usemap");
  // Just a map in the same document can be used, so the value must be "#" and a name.
  if (!usemap || usemap[0] != '#') return NOERROR;
  html_node* map = FindElementByAttribute(im->document, "map", "name", usemap + 1, false);
  if (!map) return NOERROR;
  PropertyReader options(im->options.c_str());
  // The option names another attribute to read the script from.
  const std::string onclick = options.NonEmpty("UseForOnClick=") ? options.Get("UseForOnClick=") : "onclick";
  STATUS last = NOERROR;
  bool first = true;
  for (html_node* a = map->content; a; a = a->next) {
    if (!IsElementNamed(a, "area")) continue;
    const char* href = GetAttributeValue(a, "href");
    // An area without an address makes no hotspot. Its script, if it has one, is handed to the
    // chunk, and the area does not count as first or last.
    if (!href) {
      if (const char* code = GetAttributeValue(a, onclick.c_str()))
        if (pass->chunk) pass->chunk->RaiseReplaceHTMLScripting("area", "Javascript", code, im->options.c_str(), "");
      continue;
    }
    // The map closes with the last area that writes a hotspot.
    bool lastArea = true;
    // Looks ahead for another area with an address. Areas without one must be ignored here, or the
    // map would wait for a closing area that writes nothing.
    for (html_node* next = a->next; next; next = next->next)
      if (IsElementNamed(next, "area") && GetAttributeValue(next, "href")) lastArea = false;
    im->insert_after = nullptr;
    const std::string url = ImportTextToLmbcs(im, href);
    const std::string id = AttributeLmbcs(im, a, "id");
    const std::string target = AttributeLmbcs(im, a, "target");
    const char* shape = GetAttributeValue(a, "shape");
    const char* coords = GetAttributeValue(a, "coords");
    // The first and last flags open and close the map: three areas with addresses pass 1,0 then
    // 0,0 then 0,1, and a single one passes 1,1. A missing shape counts as "rect".
    last = BuildImageMap(shape ? shape : "rect", coords, url.c_str(), id.empty() ? nullptr : id.c_str(),
                         target.empty() ? nullptr : target.c_str(), first ? 1 : 0, lastArea ? 1 : 0,
                         im->options.c_str(), static_cast<WORD>(im->options.size()), pass);
    first = false;
  }
  return last;
}

// Tries the forms one after another until one settles the picture. An element without an address
// is skipped, its image map included.
STATUS ConvertImage(ProcessingContext* pass, ImportContext* im, html_node* node) {
  Picture p = ReadPicture(im, node);
  if (p.src.empty()) return NOERROR;
  // Pages from this editor have their leading steps up turned into an address from the root:
  // "../../a/b.gif" becomes "/a/b.gif" and "../b.gif" becomes "/b.gif". A package's page is
  // exempt, as its relative addresses are resolved against the package folder.
  if ((im->option_flags & kImportEditorCk) && !SessionPackage(im->session)) {
    if (p.src.compare(0, 6, "../../") == 0)
      p.src.erase(0, 5);
    else if (p.src.compare(0, 3, "../") == 0)
      p.src.erase(0, 2);
  }
  TraceLine(3, "%s: Resolving image address '%s'", "tolva", p.src.c_str());
  STATUS st = NOERROR;
  // The order decides when an address fits several forms: package members come first, and
  // resources are tried before files beside the page. A form that returns true stops the chain, so
  // `st` is that form's own result.
  bool done = PackageMember(pass, im, p, &st) || DataUrl(pass, im, p, &st) || Resource(pass, im, node, p, &st) ||
              LocalFile(pass, im, p, &st) || MimePart(pass, im, p, &st) || AttachmentElement(pass, im, p, &st);
  // Inside a link, an address containing "/M1." and not beginning with "0/" is settled without
  // writing anything.
  if (!done && im->link_open && p.src.compare(0, 2, "0/") != 0 && p.src.find("/M1.") != std::string::npos) done = true;
  if (!done) done = NotePicture(pass, im, p, &st);
  if (!done) done = ItemGraphic(pass, im, p);
  // The last resort takes any address, so a picture that no form recognised still leaves a
  // reference in the document.
  if (!done) st = UrlReference(pass, im, node, p);
  if (st) return st;
  // The areas follow the picture's records, since the hotspots are laid on the picture written
  // last.
  return ImageMap(pass, im, node);
}

}  // namespace

// When image_consumed is set, the picture has been dealt with already. The flag is cleared here so
// that it covers this one element and the next picture is converted normally.
WalkFlow ImageBefore(ProcessingContext* pass, ImportContext* im, html_node* node, WORD) {
  if (im->image_consumed) {
    im->image_consumed = false;
    return WalkFlow::kWalkChildren;
  }
  const STATUS st = ConvertImage(pass, im, node);
  // The outcome goes into the context, as the return value carries just the walk's direction; the
  // element's children are walked even after an error.
  im->status = static_cast<WORD>(st);
  return WalkFlow::kWalkChildren;
}
