// The mail memo header: the block of HTML that stands above a memo's body when it is shown as
// a page (logo, subject, sender, recipients and date in a top table; From, To, Cc and Bcc in a
// detail table; a rule), and the logo and spacer images it refers to, written beside the page.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <vector>

#include "attachments/export.h"
#include "convert/htmlexport.h"
#include "convert/mail/addresses.h"
#include "convert/mail/expand.h"
#include "platform/item.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "render/attributes.h"
#include "session/session.h"
#include "tolva/rtitem.h"

namespace {

// Gathers the values of a memo header from a note's items, builds the whole markup as one string,
// and only then hands it to a stream or to the caller's buffer. WrapMailFieldsWorker drives the
// steps in order: picture files, values, escaping, pieces, output. Item text is LMBCS and passes
// through Escape, while List already returns UTF-8 and needs only its markup escaped. The pieces
// are joined without further escaping, so a value must be escaped before it reaches them. The
// helpers share no state and depend only on their arguments, the file system and the clock.
constexpr WORD kItemText = 4096;

// The buffer is zeroed and one byte longer than the limit passed to the conversion, so the text
// ends in NUL even when it fills all 4096 bytes. List entries are joined by commas, and longer
// text does not come through whole.
std::string ItemText(NOTEHANDLE note, const char* name) {
  std::vector<char> text(kItemText + 1, 0);
  NSFItemConvertToText(note, name, text.data(), kItemText, ',');
  return text.data();
}

// The base name of a logo value: no folders, no "." or ".." alone.
std::string SafeName(std::string name) {
  // Cuts at the last separator of either kind, so "art\old/logo.gif" becomes "logo.gif".
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::string out;
  // The name serves both as a file name and inside a quoted style attribute, so control
  // characters, the colon, quotes and markup characters are dropped: "my<logo>.gif" becomes
  // "mylogo.gif".
  for (char ch : name)
    if (static_cast<unsigned char>(ch) >= 0x20 && ch != ':' && ch != '"' && ch != '\'' &&
        ch != '<' && ch != '>' && ch != '&')
      out += ch;
  // A value that ends in a separator, such as "art/", leaves nothing here, and "." or ".." would
  // name a folder. Each takes the default logo name instead.
  if (out.empty() || out == "." || out == "..") out = "StdNotesLtr25";
  return out;
}

// Markup-safe text of an LMBCS value, the same in any character set the page is written in.
std::string Escape(const std::string& lmbcs) { return EscapeMarkupAscii(Utf8FromLmbcs(lmbcs)); }

// True for a folder as well as a file. Any stat failure, not just a missing path, counts as
// absent.
bool Exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// The file beside the base path: its folder (before the last "/" or "\"), or the base path
// itself taken as a folder.
std::string Beside(const std::string& base, const std::string& file) {
  // With "spacer.gif", both "out/page.html" and "out" give "out/spacer.gif".
  const size_t slash = base.find_last_of("/\\");
  if (slash == std::string::npos) return base + "/" + file;
  return base.substr(0, slash + 1) + file;
}

// Writes the image only where no file of that name stands yet, so pages in one folder share a copy
// and an existing file is neither overwritten nor refreshed.
void EnsureImage(TolvaRTItem* item, const std::string& base, const std::string& file,
                 const std::string& resource) {
  // Without a base path there is no folder to write to. The markup names the image all the same.
  if (base.empty()) return;
  const std::string path = Beside(base, file);
  if (Exists(path)) return;
  // A missing resource leaves the image out; the header still refers to it.
  SaveImageResourceToFile(item->session, item->serverName ? item->serverName : "",
                          item->filePath ? item->filePath : "", resource.c_str(), path.c_str());
}

bool Present(NOTEHANDLE note, const char* name) { return NSFItemIsPresent(note, name, 0); }

// A recipient list of an item pair (X, INetX), as one text (UTF-8).
std::string List(TolvaRTItem* item, NOTEHANDLE note, const char* first, const char* second,
                 bool detail, bool copyList) {
  // The two items are alternatives and are not merged: the first one that expands to some text
  // wins, and the second is read only when the first gives none.
  for (const char* name : {first, second}) {
    STATUS st = NOERROR;
    const std::string text = ExpandNamesWhole(item->session, note, name, 0, detail ? 1 : 0, detail ? 0 : 1, &st);
    if (text.empty()) continue;
    // A placeholder anywhere in a copy list, in any letter case, empties the whole list at once
    // without trying the second item, and the caller then leaves out the row. The SendTo calls
    // pass false, so the same text stays visible there.
    if (copyList && strcasestr(text.c_str(), "undisclosed-recipients")) return {};
    return text;
  }
  return {};
}

std::string Date(NOTEHANDLE note) {
  // Presence decides, not content: a DeliveredDate item that converts to empty text still wins
  // over PostedDate. With none of the three, the current local time stands in.
  for (const char* name : {"DeliveredDate", "PostedDate", "OriginalModTime"})
    if (Present(note, name)) return ItemText(note, name);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  // tm_mon counts from 0 and tm_year from 1900, so 2 prints as 03 and 124 as 2024. The usual
  // result is 23 characters, well within the 40 bytes.
  std::snprintf(text, sizeof text, "%02d/%02d/%04d (mm/dd/yyyy)", local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900);
  return text;
}

}  // namespace

// Returns 0, or ERR_BAD_ARG, ERR_FILE or ERR_NOT_FIT. The buffer is required even when a file is
// given, because that path clears it. The stream stays open and belongs to the caller.
WORD WrapMailFieldsWorker(TolvaRTItem* item, const char* basePath, char* out, DWORD size,
                          FILE* file, int head, bool xhtml) {
  if (!item || !item->hNote || !out || size == 0) return static_cast<WORD>(ERR_BAD_ARG);
  // The values come from the note being rendered when one is set, though hNote must be present
  // either way.
  const NOTEHANDLE note = item->renderNote ? item->renderNote : item->hNote;
  const std::string base = basePath ? basePath : "";
  // Logo and spacer files.
  std::string logo = ItemText(note, "Logo");
  // The resource is looked up by the full Logo value, while the file name below is made from its
  // first 63 bytes and cleaned.
  std::string resource = logo.empty() ? "StdNotesLtr25" : logo;
  std::string logoFile = logo.empty() ? "StdNotesLtr25" : SafeName(logo.substr(0, 63));
  // Completed before the image is written and before logoRef is made, so the file and the
  // reference agree: "StdNotesLtr25" becomes "StdNotesLtr25.gif", and "logo.jpg" stays.
  if (logoFile.find('.') == std::string::npos) logoFile += ".gif";
  EnsureImage(item, base, logoFile, resource);
  EnsureImage(item, base, "spacer.gif", "Calendar - Spacer One");
  // Values.
  const std::string subject = Present(note, "Subject") ? Escape(ItemText(note, "Subject")) : "";
  std::string from = ItemText(note, "From");
  // These texts remain when From is empty. The top one also remains when a "cn=" name yields no
  // common name.
  std::string senderTop = "Not retrieved", senderDetail = "Not retrieved";
  if (!from.empty()) {
    std::vector<char> a(kMailTextSize * 2, 0), b(kMailTextSize * 2, 0);
    std::snprintf(a.data(), a.size(), "%s", from.c_str());
    if (strncasecmp(from.c_str(), "cn=", 3) == 0) {
      if (AbbreviateToCommonName(a.data(), b.data(), static_cast<WORD>(b.size()))) senderTop = b.data();
    } else if (from.size() < kMailTextSize && FormatMailAddress(a.data(), nullptr, 1)) {
      // FormatMailAddress leaves its answer in the buffer it was given, so the result is read from
      // there.
      senderTop = a.data();
    } else {
      // An address of kMailTextSize bytes or more, or one the formatter turns down, is shown as
      // stored.
      senderTop = from;
    }
    // The buffer is filled again because the address formatting above may have rewritten it.
    std::snprintf(a.data(), a.size(), "%s", from.c_str());
    if (AbbreviateName(a.data(), b.data(), 257)) senderDetail = b.data();
    else senderDetail = from;
  }
  // Each list is expanded twice, once for the top table and once with the detail flag for the
  // lower one. Blind copies are read only for the lower table.
  const std::string to1 = EscapeMarkupAscii(List(item, note, "SendTo", "INetSendTo", false, false));
  const std::string cc1 = EscapeMarkupAscii(List(item, note, "CopyTo", "INetCopyTo", false, true));
  const std::string to2 = EscapeMarkupAscii(List(item, note, "SendTo", "INetSendTo", true, false));
  const std::string cc2 = EscapeMarkupAscii(List(item, note, "CopyTo", "INetCopyTo", true, true));
  const std::string bcc2 = EscapeMarkupAscii(List(item, note, "BlindCopyTo", "INetBlindCopyTo", true, true));
  const std::string date = Escape(Date(note));
  const std::string top = Escape(senderTop), detail = Escape(senderDetail);
  const std::string logoRef = Escape(logoFile);
  // Closes empty elements the XHTML way, so "<br" becomes "<br />" rather than "<br>".
  const char* e = xhtml ? " /" : "";
  // The pieces.
  std::string h;
  // The body element is opened but not closed here; that is left to whatever follows the memo's
  // own content.
  if (head) h += "<head><title>" + subject + "</title></head><body>";
  h += std::string("<div align='left' style='background-color:#ffffff;'><span style=\"font-size: 3pt; color: rgb(128,128,128); font-family: sans-serif; \">&nbsp;<br") + e + "></span></div><div align='left' style='background-color:#ffffff;'>";
  h += "<table cellspacing='0' cellpadding='0' style='background-color:#ffffff;width:100%;border-spacing:0;padding:none;border:none;'>";
  h += std::string("<colgroup><col style='width:9%;'") + e + "><col style='width:90%;'" + e + "></colgroup><tr style='vertical-align:middle;'>";
  h += "<td width='80' style=\"background-image: url(" + logoRef + ");background-repeat:no-repeat;background-position:left top;border:none;\"><div align='left' style='background-color:#ffffff;'>";
  // The logo is only a cell background and gives the cell no width, so the stretched spacer holds
  // the column open at 80 pixels.
  h += std::string("<img src='spacer.gif' alt='' height='1' width='80' style='height:0.0in;width:0.8in;border:none;'") + e + "><br" + e + "></div></td><td width='91%' style='border:none;'><div style='margin-left: 0.13in; margin-right:10%;background-color:#ffffff;' align='left'>";
  h += std::string("<span style='font-size: 10pt; font-family: sans-serif; '>&nbsp;<br") + e + "></span></div><div style='background-color:#ffffff;margin-left: 0.13in;' align='left'><table cellspacing='0' cellpadding='0' style='background-color:#ffffff;width:100%;border-spacing:0;padding:none;border:none;'><colgroup>";
  h += std::string("<col style='width:100%;'") + e + "></colgroup><tr style='vertical-align:top;'><td width='100%' style='border:none;'><div style='background-color:#ffffff;margin-right:3%;' align='left'><span style='font-size: 11pt; font-family: sans-serif; '>";
  h += "<strong>" + subject + "</strong></span></div></td></tr></table></div><div style='background-color:#ffffff;margin-left: 0.13in;' align='left'>";
  h += std::string("<table id='tmpdisplaysendto' cellspacing='0' cellpadding='0' style='background-color:#ffffff;width:100%;border-spacing:0;padding:none;border:none;table-layout:fixed;'><colgroup><col style='width:14%;'") + e + "><col style='width:2%;'" + e + "><col style='width:63%;'" + e + ">";
  h += std::string("<col style='width:18%;'") + e + "></colgroup><tr style='vertical-align:middle;'><td width='113' style='border:none;'><div align='left'><span style='font-size: 10pt; color: rgb(226,98,0); font-family: sans-serif; '><strong>" + top + "</strong></span>";
  h += "<span style='font-size: 10pt; color: rgb(226,98,0); font-family: sans-serif; '><strong>&nbsp;&nbsp;</strong></span></div></td><td id='dst1' width='20' style='border:none;'><div style='background-color:#ffffff;margin-left: 0.05in;' align='left'>";
  h += "<span style='font-size: 10pt; color: rgb(146,146,146); font-family: sans-serif; '>to:</span></div></td><td width='64%' style='border:none;'><div style='background-color:#ffffff;margin-left: 0.05in;' align='left'>";
  h += "<span style='font-size: 10pt; font-family: sans-serif; '>" + to1 + "</span></div></td><td width='140' style='border:none;'><div align='right' style='background-color:#ffffff;'><span style='font-size: 9pt; font-family: sans-serif; '>" + date + "</span></div></td></tr>";
  // The row appears only when there are copy recipients. Its four cells match the table's four
  // columns, with label and list together in the first.
  if (!cc1.empty()) {
    h += "<tr style='vertical-align:middle;'><td width='113' style='border:none;'><div align='left' style='background-color:#ffffff;'>";
    h += "<span style='font-size: 10pt; color: rgb(146,146,146); font-family: sans-serif; '>cc:&nbsp;&nbsp;</span><span style='font-size: 10pt; font-family: sans-serif; '>" + cc1 + "</span></div></td>";
    h += "<td width='20' style='border:none;'>&nbsp;&nbsp;</td><td width='64%' style='border:none;'>";
    h += "<div style='background-color:#ffffff;margin-left: 0.05in;' align='left'><span style='font-size: 10pt; font-family: sans-serif; '>&nbsp;</span></div></td><td width='140' style='border:none;'><div align='right' style='background-color:#ffffff;'>";
    h += "<span style='font-size: 9pt; font-family: sans-serif; '>&nbsp;</span></div></td></tr>";
  }
  h += std::string("</table></div><table id='detailsTbl' cellspacing='0' cellpadding='0' style='background-color:#ffffff;width:100%;border-spacing:0;padding:none;border:none;table-layout:fixed;'><colgroup><col style='width:81%;'") + e + "><col style='width:18%;'" + e + "></colgroup>";
  // After the inner table this also closes the cell, row and table of the logo layout and the div
  // around them, so the detail table starts outside it.
  h += std::string("<tr style='vertical-align:middle;'><td width='81%' style='border:none;'><br") + e + "></td><td id='dt1' width='19%' valign='middle' style='border:none;'><br" + e + "></td></tr></table></td></tr></table></div>";
  h += std::string("<table id='memoReadTable' cellspacing='0' cellpadding='0' style='background-color:#ffffff;width:100%;border-spacing:0;padding:none;border:none;'><colgroup><col style='width:10%;'") + e + "><col style='width:83%;'" + e + "><col style='width:6%;'" + e + "></colgroup>";
  h += "<tr style='vertical-align:top;'><td width='90' style='border:none;'><div style='background-color:#ffffff;margin-left: 0.05in;' align='left'>";
  h += "<span style='font-size: 9pt; color: rgb(146,146,146); font-family: sans-serif; '>From:</span></div></td><td width='83%' valign='middle' style='border:none;'><div style='background-color:#ffffff;margin-right:3%;' align='left'>";
  h += std::string("<span style='font-size: 9pt; font-family: sans-serif; '>") + detail + "</span></div></td><td width='54' style='border:none;'><br" + e + "></td></tr>";
  h += "<tr style='vertical-align:top;'><td width='90' style='border:none;'>";
  h += "<div style='background-color:#ffffff;margin-left: 0.06in;' align='left'><span style='font-size: 9pt; color: rgb(146,146,146); font-family: sans-serif; '>To:</span></div></td><td width='83%' valign='middle' style='border:none;'><div style='background-color:#ffffff;margin-right:3%;' align='left'>";
  h += std::string("<span style='font-size: 9pt; font-family: sans-serif; '>") + to2 + "</span></div></td><td width='54' style='border:none;'><br" + e + "></td></tr>";
  // Cc and Bcc share one row layout, and an empty list gives no row. The To row above is written
  // even when its list is empty.
  for (int k = 0; k < 2; ++k) {
    const std::string& list = k == 0 ? cc2 : bcc2;
    if (list.empty()) continue;
    h += "<tr style='vertical-align:top;'><td width='90' style='border:none;'>";
    h += std::string("<div style='margin-left: 0.06in;' align='left'><span style='font-size: 9pt; color: rgb(146,146,146); font-family: sans-serif; '>") + (k == 0 ? "Cc:" : "Bcc:") + "</span></div></td><td width='83%' valign='middle' style='border:none;'><div style='margin-right:3%;' align='left'>";
    h += std::string("<span style='font-size: 9pt; font-family: sans-serif; color: rgb(146,146,146); '>") + list + "</span></div></td><td width='54' style='border:none;'><br" + e + "></td></tr>";
  }
  h += std::string("</table><div align='left' style='background-color:#ffffff;'><span style='font-size: 2pt; color: rgb(255,0,0); font-family: sans-serif; '>&nbsp;<br") + e + "></span></div><div align='left' style='background-color:#ffffff;'>";
  h += std::string("<hr align='left' noshade='noshade' style='background-color:rgb(128,145,165);width: 100%;height: 1px;'") + e + "><span style='font-size: 1pt; color: rgb(192,192,192); font-family: sans-serif; '></span></div>";
  h += "<div style='line-height:1px;' align='left'>";
  h += std::string("<span style='font-size: 1pt; font-family: sans-serif; '>&nbsp;<br") + e + "></span></div>";
  h += std::string("<div style='line-height:normal;' align='left'><span style='font-size: 10pt; font-family: sans-serif; '>&nbsp;<br") + e + "></span></div>";
  // A file takes the header whatever its length (every recipient); the caller's buffer only
  // what fits in it.
  if (file) {
    // Clears as much of the buffer as the header would have covered, up to its size: a 9000-byte
    // header with a size of 4096 clears 4096 bytes. The caller then finds an empty string there.
    std::memset(out, 0, std::min<size_t>(h.size(), size));
    return std::fwrite(h.data(), 1, h.size(), file) == h.size() ? 0 : static_cast<WORD>(ERR_FILE);
  }
  // The extra byte is for the closing NUL: with a size of 9000, a header of 8999 bytes fits and
  // one of 9000 does not. On failure the buffer is left untouched rather than filled with cut
  // markup.
  if (h.size() + 1 > size) return static_cast<WORD>(ERR_NOT_FIT);
  std::memcpy(out, h.data(), h.size());
  out[h.size()] = 0;
  return 0;
}
