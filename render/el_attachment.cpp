// File attachment hotspots: a link into the database, a file saved beside the page and linked
// there, a note naming the file, or a MIME part reference or link, by AttachmentHandling=. The
// hotspot's icon renders inside what this opens; the hotspot end closes it.
//
// Saving: the attachment's name comes from the note, so it is made a safe base name (a name
// such as "../../x" cannot leave the attachment folder); the file is extracted under a
// temporary name and renamed into place, a failed save leaves no file behind and its status
// reaches the caller. The host's QueryExportNames answer is trusted as given.
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <vector>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "attachments/images.h"
#include "platform/assist/assist.h"
#include "platform/attach.h"
#include "platform/files.h"
#include "platform/item.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "render/attributes.h"
#include "render/context.h"
#include "render/el_events.h"
#include "render/heap.h"
#include "render/elements.h"
#include "render/output.h"
#include "render/tagstack.h"
#include "render/text.h"
#include "session/md5.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "session/session.h"
#include "tolva/rtitem.h"

namespace {


NOTEHANDLE DataNote(const RenderContext* c) {
  return c->item ? (c->item->renderNote ? c->item->renderNote : c->item->hNote) : 0;
}


std::string BaseName(std::string name) {
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  for (char& ch : name)
    if (ch == ':' || static_cast<unsigned char>(ch) < 0x20) ch = '_';
  if (name.empty() || name == "." || name == "..") name = "attachment";
  return name;
}

std::string Extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// The $FILE item of the note whose file name is `name` (same length, any case).
bool FindFileItem(NOTEHANDLE note, const std::string& name, BLOCKID* found) {
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS s = NSFItemInfo(note, "$FILE", 5, &item, &type, &value, &length);
  while (s == NOERROR) {
    const BYTE* v = static_cast<const BYTE*>(OSLockBlockAddress(value));
    bool match = false;
    if (v && length >= 2 + sizeof(FILEOBJECT)) {
      const WORD nameLength = ReadWordLE(v, 2 + 6);
      if (2 + sizeof(FILEOBJECT) + nameLength <= length && nameLength == name.size())
        match = strncasecmp(reinterpret_cast<const char*>(v) + 2 + sizeof(FILEOBJECT), name.c_str(), nameLength) == 0;
    }
    if (v) OSUnlockBlock(value);
    if (match) {
      *found = item;
      return true;
    }
    s = NSFItemInfoNext(note, item, "$FILE", 5, &item, &type, &value, &length);
  }
  return false;
}

void FileNote(RenderContext* c, const char* leadIn, const std::string& nameHTML) {
  EnsureFlowContent(c);
  std::string lead;
  const char* given = c->seeAttachedMsg && *c->seeAttachedMsg ? c->seeAttachedMsg : leadIn;
  AppendHTMLText(c, given, std::strlen(given), &lead, HTMLTextOptions());
  // The words that follow (a link's own text where the link was) stay words of their own.
  OutWrite(c, "<i>(" + lead + "'" + nameHTML + "')</i> ");
}

// The caller's extra attributes, each written quoted (names that are not attribute names are
// dropped), through the attribute writer of an attributes record that holds them.
std::string ExtraAttributes(RenderContext* c, const char* extra) {
  std::vector<BYTE> record(26, 0);
  const size_t n = std::min<size_t>(std::strlen(extra), 0xFFFF);
  WriteWordLE(record.data(), 12, static_cast<WORD>(n));
  record.insert(record.end(), extra, extra + n);
  RecordNode node;
  node.signature = SIG_CD_IDNAME;
  node.length = static_cast<DWORD>(record.size());
  node.bytes = record.data();
  const size_t before = c->outUsed;
  const DWORD flushes = c->flushCount;
  AppendHTMLAttributes(&node, c, nullptr, nullptr);
  if (flushes != c->flushCount || c->outUsed < before) return std::string();
  std::string text(OutText(c).substr(before));
  OutTruncate(c, before);
  return text;
}

// The largest drawn icon: a caption of 255 characters at the largest point size fits.
constexpr DWORD kIconCapacity = 65406;

bool IsImageName(const std::string& name) {
  std::string lower(name);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const char* ext : {".gif", ".jpg", ".jpeg", ".png"})
    if (lower.find(ext) != std::string::npos) return true;
  return false;
}

// The anchor of an image shown at the bottom: the name with "/" and "." as "-", made a valid id.
std::string BottomAnchor(const std::string& name) {
  std::string anchor(name);
  for (char& ch : anchor)
    if (ch == '/' || ch == '.') ch = '-';
  return AnchorIdFromName(anchor);
}

// Adds an image to the attached images written after the body: its anchor, a line that leads
// back to where it is attached, and the image linked back there. `source` is markup already.
void AddBottomImage(RenderContext* c, const std::string& anchor, const std::string& displayHTML,
                    const std::string& source) {
  std::string& text = Heap(c)->attachmentsAtBottom;
  const std::string br = std::string("<br") + c->emptyEnd + ">";
  if (text.empty()) text = br + br + br + "<hr" + c->emptyEnd + "><h2>Attached images</h2>\n";
  text += "<div><a id=\"" + anchor + "\"></a><i>Click on attached image '" + displayHTML +
          "' below to return to where it is attached.</i>" + br + br + "<a href=\"#" + anchor +
          "-icon\"><img src=\"" + source + "\" alt=\"" + displayHTML + "\" border=\"0\"" + c->emptyEnd +
          "></a>" + br + br + br + "</div>";
}

// The file's icon drawn with its name, written inline; it ends the link written before it.
STATUS WriteDrawnIcon(RenderContext* c, const std::string& display, const std::string& displayHTML) {
  std::vector<BYTE> gif;
  WORD width = 0, height = 0;
  const STATUS s = DrawAttachmentIcon(c, display, "", &gif, &width, &height);
  if (!gif.empty()) {
    OutWrite(c, "<img border=\"0\" alt=\"" + displayHTML + "\" src=\"data:image/gif;base64," +
                    Base64Text(c, gif.data(), gif.size()) + "\"" +
                    (width && height ? FormatText(" width=\"%u\" height=\"%u\"", width, height) : std::string()) +
                    c->emptyEnd + ">");
  }
  OutWrite(c, "</a>");
  return s;
}

}  // namespace

const FileHotspotOpen* ActiveFileHotspot(RenderContext* c) { return c ? Heap(c)->fileHotspot : nullptr; }

STATUS DrawAttachmentIcon(RenderContext* c, const std::string& caption, const std::string& base,
                          std::vector<BYTE>* gif, WORD* width, WORD* height) {
  gif->assign(kIconCapacity, 0);
  DWORD size = kIconCapacity;
  const size_t dot = caption.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : caption.substr(dot);
  *width = *height = 0;
  const STATUS s = AnnotateGifToBuffer(base.empty() ? nullptr : base.c_str(), caption.c_str(), gif->data(), &size, 1,
                                       static_cast<int>(c->iconPointSize ? c->iconPointSize : 12),
                                       ext.empty() ? nullptr : ext.c_str(), nullptr, c->iconFont, width, height);
  if (s != NOERROR) {
    gif->clear();
    return s;
  }
  gif->resize(size);
  GetGIFSize(gif->data(), size, width, height);
  return NOERROR;
}

namespace {

// Whether the hotspot that `begin` opens shows a picture (the file's icon) before its end.
bool ShowsGraphic(const RecordNode* begin) {
  for (const RecordNode* n = begin->next; n; n = n->next) {
    if (n->signature == SIG_CD_GRAPHIC) return true;
    if (n->signature == SIG_CD_HOTSPOTEND || n->signature == SIG_CD_V4HOTSPOTEND || n->signature == SIG_CD_V5HOTSPOTEND)
      return false;
  }
  return false;
}

}  // namespace

STATUS RenderFileHotspot(RenderContext* c, RecordNode* begin, FileHotspotOpen* open) {
  *open = FileHotspotOpen();
  const WORD length = begin->length >= 12 ? ReadWordLE(begin->bytes, 10) : 0;
  if (HasFlag(c, rflag::kSuppressAttachments) || c->attachmentHandling == kAttachIgnore) {
    open->skip = true;
    return NOERROR;
  }
  if (c->mimeMode && c->outputFile && c->attachmentHandling != kAttachDisk &&
      c->attachmentHandling != kAttachName && c->attachmentHandling != kAttachReference &&
      c->attachmentHandling != kAttachPart) {
    open->skip = true;
    return NOERROR;
  }
  if (length == 0 || 12u + length > begin->length) return NOERROR;
  // The attachment name, NUL, the display name, NUL.
  const char* data = reinterpret_cast<const char*>(begin->bytes) + 12;
  const std::string fileName(data, strnlen(data, length));
  std::string stored;  // the display name as the record holds it (empty or not)
  if (fileName.size() + 1 < length) stored.assign(data + fileName.size() + 1, strnlen(data + fileName.size() + 1, length - fileName.size() - 1));
  const std::string display = stored.empty() ? fileName : stored;
  const std::string fileHTML = EscapeMarkup(fileName), displayHTML = EscapeMarkup(display);
  const std::string storedHTML = EscapeMarkup(stored);
  open->fileName = fileName;
  open->displayName = display;
  open->captionText = displayHTML;
  // A hotspot whose file the document no longer holds cannot carry it: its caption stands in
  // its place (no link to nothing, no icon of nothing) and the page goes on, with one warning.
  if (BLOCKID held{}; !FindFileItem(DataNote(c), fileName, &held)) {
    EnsureFlowContent(c);
    OutWrite(c, IsPlainText(c) ? display : displayHTML);
    ShowWarningOnce(c->session, "Document " + DataNoteUnid(c) + ": the attached file '" + fileName +
                                    "' is not in the document; its caption stands in its place");
    open->skip = true;
    return NOERROR;
  }
  const bool caption = HasFlag(c, rflag::kUseAttachCaption);
  const bool figure = caption && HasFlag(c, rflag::kUseAttachCaptionFig) && (c->flags[7] >> 16);
  const bool brisal = HasFlag(c, rflag::kBrisalMode), kreo = HasFlag(c, rflag::kKreoLinks);
  const bool attachmentLinks = HasFlag(c, rflag::kAttachmentLinks);
  auto improvement = [&]() {
    if (HasFlag(c, rflag::kLogImprovements)) ++c->improvementCounter;
  };
  std::string linkStyle;
  auto captionStart = [&]() {
    if (!caption) return;
    BeginBlock(c);
    EnsureFlowContent(c);
    if (figure) {
      OutWrite(c, "<figure class=\"RTAttach\" style=\"float:left;text-align:center;font-family:Arial;"
                  "font-size:9pt;border:none;margin:0px;\">");
      PushOpenTag(c, 0, "</figure>");
      linkStyle = " style=\"color:black;text-decoration:none;\"";
    } else {
      OutWrite(c, "<table class=\"RTAttach\" cellspacing=\"0\" style=\"font-family:Arial;font-size:9pt;\">"
                  "<tr><td style=\"padding:0px;text-align:center;\">");
      PushOpenTag(c, 0, "</table>");
      PushOpenTag(c, 0, "</tr>");
      PushOpenTag(c, 0, "</td>");
      linkStyle = " style=\"display:block;color:black;text-decoration:none;\"";
    }
    open->caption = true;
    open->figure = figure;
  };
  // A link whose content is the hotspot's (the icon); the hotspot end closes it.
  auto keepLinkOpen = [&]() {
    PushOpenTag(c, 0, "</a>");
    open->linkOpen = true;
  };
  STATUS status = NOERROR;
  char extra[kPropertyValueSize] = "";
  const bool extraGiven = OptionValue(c, "ExtraFileHotspotParams=", extra, sizeof extra) && *extra;
  const bool bottom = HasFlag(c, rflag::kImageAttachmentsAtBottom) && IsImageName(stored);
  switch (c->attachmentHandling) {
    case kAttachDefault: {
      open->linkWritten = true;
      std::string prefix;
      if (c->inPlaceAttachmentURLDirectory) {
        prefix = c->inPlaceAttachmentURLDirectory;
      } else if (HasFlag(c, rflag::kEpub)) {
        // A book holds no attached file: a hotspot that shows words (a drawing's alt text) keeps
        // them, without a link.
        if (!ShowsGraphic(begin)) return NOERROR;
        // The icon picture the book carries for the file: its name with the display name's
        // extension when it has none of its own (or another), then as a GIF.
        std::string icon = BaseName(fileName);
        const std::string storedExt = Extension(stored);
        if (!storedExt.empty() && strcasecmp(Extension(icon).c_str(), storedExt.c_str()) != 0) icon += storedExt;
        const std::string ext = Extension(icon);
        if (strcasecmp(ext.c_str(), ".gif") != 0) icon = icon.substr(0, icon.size() - ext.size());
        icon += ".gif";
        EnsureFlowContent(c);
        OutWrite(c, "<img src=\"" + DataNoteUnid(c) + "/" + EscapeMarkup(icon) + "\" alt=\"" + storedHTML +
                        "\" style=\"border:none;\"" + c->emptyEnd + ">");
        open->iconWritten = true;
        return NOERROR;
      } else {
        std::string path = c->item && c->item->filePath ? c->item->filePath : "";
        const std::string data(gWorkingFolder, gWorkingFolderLength);
        if (!data.empty() && strncasecmp(path.c_str(), data.c_str(), data.size()) == 0) path = path.substr(data.size());
        for (char& ch : path)
          if (ch == '\\') ch = '/';
        while (!path.empty() && path[0] == '/') path.erase(0, 1);
        prefix = "/" + path;
      }
      // The caller collects the names of the files the page links to.
      if (c->fileNamesField && *c->fileNamesField && c->item && c->item->hNote)
        status = NSFItemAppendTextList(c->item->hNote, c->fileNamesField, fileName.c_str(),
                                       static_cast<WORD>(std::min<size_t>(fileName.size(), 0xFFFE)), TRUE);
      const std::string url = prefix + "/0/" + DataNoteUnid(c) + "/$FILE/" + fileName;
      captionStart();
      EnsureFlowContent(c);
      if (bottom) {
        const std::string anchor = BottomAnchor(stored);
        OutWrite(c, "<a href=\"#" + anchor + "\" id=\"" + UniqueElementId(c, anchor + "-icon") + "\"" + linkStyle + ">");
        AddBottomImage(c, anchor, storedHTML, EscapeMarkup(url));
      } else {
        const std::string attributes = extraGiven ? ExtraAttributes(c, extra) : std::string();
        OutWrite(c, "<a href=\"" + EscapeMarkup(url) + "\"" + attributes + linkStyle +
                        (brisal ? " title=\"" + displayHTML + "\" target=\"_blank\"" : std::string()) + ">");
      }
      if (brisal) {
        const STATUS s = WriteDrawnIcon(c, display, displayHTML);
        if (s && !status) status = s;
      } else {
        keepLinkOpen();
      }
      break;
    }
    case kAttachDisk: {
      open->linkWritten = true;
      const std::string folder = c->attachmentDirectory && *c->attachmentDirectory
                                     ? c->attachmentDirectory
                                     : std::string(gWorkingFolder, gWorkingFolderLength);
      bool ready = !(c->attachmentDirectory && *c->attachmentDirectory) || c->imageDirCreated & 2;
      if (!ready && CreateDirectoryPath(folder.c_str())) {
        ready = true;
        c->imageDirCreated |= 2;
      }
      const std::string urlDir = c->attachmentURLDirectory ? c->attachmentURLDirectory : ".";
      const std::string separator = urlDir.empty() ? "" : "/";
      const std::string scheme = urlDir.size() > 1 && urlDir[1] == ':' ? "file://" : "";
      // The file's name on disk is the system's (UTF-8); the link, written into the page's
      // LMBCS text, names it in LMBCS.
      const std::string safe = BaseName(Utf8FromLmbcs(fileName));
      const std::string linked = LmbcsFromUtf8(safe);
      std::string path, url;
      char digest[kMd5HexSize] = "";
      if (HasFlag(c, rflag::kAttachmentMD5AsName) &&
          GetAttachmentMD5(DataNote(c), digest, sizeof digest, fileName.c_str(), 0) == NOERROR) {
        path = folder + "/" + digest;
        url = scheme + urlDir + separator + digest;
        const std::string ext = Extension(safe);
        if (!ext.empty()) {
          path += ext;
          url += ext;
        } else {
          path += "_" + safe;
          url += "_" + linked;
        }
      } else if (HasFlag(c, rflag::kAttachmentUNIDAsFolder) || HasFlag(c, rflag::kAttachmentUNIDAsPrefix) ||
                 HasFlag(c, rflag::kAttachmentUNIDFldAsFolder)) {
        // Inside a capsule the files are the marked document's, named by its UNID, not the
        // capsule's.
        const std::string capsuleUnid = CapsuleDocumentUnid(c);
        const std::string unid =
            BaseName(!capsuleUnid.empty() ? capsuleUnid : c->uniqueId[0] ? c->uniqueId : DataNoteUnid(c));
        path = folder + "/" + unid;
        url = scheme + urlDir + separator + unid;
        if (HasFlag(c, rflag::kAttachmentUNIDFldAsFolder)) {
          const std::string item = BaseName(c->item && c->item->itemName ? c->item->itemName : "Body");
          CreateDirectoryPath(path.c_str());
          path += "/" + item;
          CreateDirectoryPath(path.c_str());
          path += "/";
          url += "/" + item + "/";
        } else if (HasFlag(c, rflag::kAttachmentUNIDAsFolder)) {
          CreateDirectoryPath(path.c_str());
          path += "/";
          url += "/";
        } else {
          path += "_";
          url += "_";
        }
        path += safe;
        url += linked;
      } else {
        // A capsule's documents share its folder: each document's file takes its UNID as a
        // prefix, so two documents' "notes.txt" stay two files.
        const std::string capsuleUnid = CapsuleDocumentUnid(c);
        const std::string prefix = capsuleUnid.empty() ? std::string() : capsuleUnid + "_";
        path = folder + "/" + prefix + safe;
        url = scheme + urlDir + separator + prefix + linked;
      }
      if (ready) {
        BLOCKID item{};
        const bool found = FindFileItem(DataNote(c), fileName, &item);
        if (!found) {
          // The file was there when the hotspot began (a missing one leaves its caption, above):
          // gone since, the page fails rather than link to nothing, and not as the end of the
          // walk (the pass reads a handler's bare 546 as the end of its range).
          status = ERR_ITEM_NOT_FOUND;
          LogRenderingProblem(c, "the attached file '" + fileName + "' of document " + DataNoteUnid(c) + " is missing",
                              status);
          if (!c->failStatus) c->failStatus = status;
        }
        bool named = false;  // the caller's names event chose the file
        if (HasFlag(c, rflag::kRaiseFileNames)) {
          std::string kind = "File";
          const std::string ext = Extension(path);
          if (!ext.empty()) kind += "," + ext.substr(1);
          if (fileName != display) kind += "," + display;
          const LinkAnswer a = RaiseQueryExportNames(c, kind.c_str(), path.c_str(), url.c_str());
          named = a.text1 != nullptr;
          if (a.text1) path = a.text1;
          if (a.text2) url = a.text2;
          for (size_t at = path.find_first_of("/\\", 1); at != std::string::npos; at = path.find_first_of("/\\", at + 1))
            CreateDirectoryPath(path.substr(0, at).c_str());
        }
        // The extraction replaces a file there only when whole, and a new file is taken away
        // again when the rendering fails. The attachment's own name may be a file of the
        // user's beside the page (or another page's attachment): a file this run did not write
        // is left alone and the attachment takes a free name, unless the caller chose the file.
        if (found && named) {
          status = NSFNoteExtractFile(DataNote(c), item, path.c_str(), nullptr);
        } else if (found) {
          ReplacingFile out;
          std::string placed;
          // The name as it stands: a link there is somebody's file, kept clear of.
          status = out.OpenAt(AT_FDCWD, path) ? ERR_FILE : NOERROR;
          if (!status)
            status = NSFNoteExtractWithCallback(
                DataNote(c), item, nullptr, 0,
                [](const BYTE* bytes, DWORD length, void* file) {
                  return static_cast<ReplacingFile*>(file)->Write(bytes, length);
                },
                &out);
          if (!status) status = out.CommitKeepingOthers(&placed);
          if (!status && placed != path) {
            url = LinkWithName(url, LmbcsFromUtf8(path.substr(path.rfind('/') + 1)),
                               LmbcsFromUtf8(placed.substr(placed.rfind('/') + 1)));
            path = placed;
          }
        }
      }
      if (HasFlag(c, rflag::kUseFileReference)) {
        FileNote(c, "Attached file: ", displayHTML);
        open->noteOnly = true;
        break;
      }
      if (!ready) {
        // The folder cannot be made (its level and reason are recorded): no file, no link,
        // and the rendering fails rather than lose the attachment without a word.
        if (!status) status = ERR_FILE;
        break;
      }
      captionStart();
      EnsureFlowContent(c);
      std::string href = url;
      if (HasFlag(c, rflag::kURLEncodeFilenames)) {
        std::string encoded;
        for (char ch : href) encoded += ch == '\\' ? std::string("/") : ch == ' ' ? std::string("%20") : std::string(1, ch);
        href = encoded;
      }
      const std::string attributes = extraGiven ? ExtraAttributes(c, extra) : std::string();
      if (bottom) {
        // The link leads to the image shown whole after the body: inline data (filled in at
        // the end of the rendering) under DataImages=, else the saved file.
        const std::string anchor = BottomAnchor(fileName);
        OutWrite(c, std::string("<a") + attributes + " href=\"#" + anchor + "\" id=\"" +
                        UniqueElementId(c, anchor + "-icon") + "\"" + linkStyle + ">");
        std::string source = AttributeText(c, href);
        if (c->dataImageLimit) {
          std::string lower = Extension(stored);
          for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          const char* subtype = lower == ".gif" ? "gif" : lower == ".png" ? "png" : "jpeg";
          source = std::string("data:image/") + subtype + ";base64,<[" + fileName + "]>";
        }
        AddBottomImage(c, anchor, storedHTML, source);
      } else {
        // The name's letters past ASCII are text of the page (LMBCS), written as URL links' are.
        OutWrite(c, std::string("<a") + attributes + " href=\"" + AttributeText(c, href) + "\"" + linkStyle + ">");
      }
      if (c->attachmentGraphic && *c->attachmentGraphic)
        OutWrite(c, "<img src=\"" + EscapeMarkup(c->attachmentGraphic) + "\" alt=\" " + displayHTML +
                        " \" style=\"border:0;\"" + c->emptyEnd + ">");
      if (c->attachmentTextInLink) OutWrite(c, displayHTML);
      keepLinkOpen();
      break;
    }
    case kAttachName:
      open->linkWritten = true;
      if (HasFlag(c, rflag::kEpub) || kreo || c->mimeMode) {
        improvement();
        if (!HasFlag(c, rflag::kHideAttachments)) FileNote(c, "See attached file: ", storedHTML);
      } else {
        EnsureFlowContent(c);
        OutWrite(c, "<span id=\"" + EscapeMarkup(UniqueElementId(c, AnchorIdFromName(display))) + "\"></span>");
        if (c->attachmentGraphic && *c->attachmentGraphic)
          OutWrite(c, "<img src=\"" + EscapeMarkup(c->attachmentGraphic) + "\" alt=\" " + displayHTML +
                          " \" style=\"border:0;\"" + c->emptyEnd + ">");
        if (c->attachmentTextInLink) OutWrite(c, displayHTML);
      }
      break;
    case kAttachReference: {
      open->linkWritten = true;
      auto note = [&](const char* leadIn, const std::string& name) {
        if (!HasFlag(c, rflag::kHideAttachments)) FileNote(c, leadIn, name);
      };
      if (kreo && !attachmentLinks && c->mimeMode) {
        improvement();
        ++c->attachmentCounter;
        note("Attached file: ", displayHTML);
      } else if (HasFlag(c, rflag::kXPage) && c->mimeMode) {
        ++c->attachmentCounter;
        bool linked = true;
        if (kreo && !brisal) {
          improvement();
          if (attachmentLinks) {
            captionStart();
            EnsureFlowContent(c);
            OutWrite(c, "<a href=\"" + fileHTML + "\" title=\"" + displayHTML + "\"" + linkStyle + ">");
          } else {
            note("See attached file: ", fileHTML);
            linked = false;
          }
        } else if (brisal) {
          std::string path = c->item && c->item->filePath ? c->item->filePath : "";
          std::string escapedPath;
          for (char ch : path)
            escapedPath += ch == '\\' ? std::string("/") : ch == ' ' ? std::string("%20") : std::string(1, ch);
          const std::string item = c->item && c->item->itemName ? c->item->itemName : "Body";
          captionStart();
          EnsureFlowContent(c);
          OutWrite(c, "<a href=\"" + EscapeMarkup("xsp/.ibmmodres/vuzode/OpenAttachment/" + escapedPath + "/" +
                                                  DataNoteUnid(c) + "/" + item + "/") +
                          fileHTML + "\" title=\"" + displayHTML + "\" class=\"xspLinkFileDownload\"" + linkStyle + ">");
        } else {
          captionStart();
          EnsureFlowContent(c);
          OutWrite(c, "<a href=\"cid:" + MimeAttachmentContentId(fileName) + "\" title=\"" + displayHTML + "\"" + linkStyle + ">");
        }
        // The icon drawn with the file's name ends the link; under a caption the hotspot's
        // own icon shows and the hotspot end closes the link.
        if (linked && caption) {
          keepLinkOpen();
        } else if (linked) {
          const STATUS s = WriteDrawnIcon(c, display, displayHTML);
          if (s && !status) status = s;
        }
      } else if (kreo && attachmentLinks && !c->mimeMode) {
        ++c->attachmentCounter;
        captionStart();
        EnsureFlowContent(c);
        OutWrite(c, "<a href=\"" + fileHTML + "\" title=\"" + displayHTML + "\"" + linkStyle + ">" +
                        "<img border=\"0\" alt=\"" + displayHTML + "\" src=\"cid:ATTIMG_" +
                        std::to_string(c->attachmentCounter) + "\"" + c->emptyEnd + "></a>");
      } else {
        improvement();
        note("Attached file: ", displayHTML);
      }
      break;
    }
    case kAttachPart: {
      // The message carries the file as a part: the link names it, around the hotspot's own
      // icon (a picture part of the message too), so the page shows what the message holds.
      open->linkWritten = true;
      captionStart();
      EnsureFlowContent(c);
      const std::string attributes = extraGiven ? ExtraAttributes(c, extra) : std::string();
      OutWrite(c, "<a href=\"cid:" + MimeFileContentId(fileName, CapsuleDocumentUnid(c)) + "\"" + attributes +
                      " title=\"" + displayHTML + "\"" + linkStyle + ">");
      keepLinkOpen();
      break;
    }
    default:
      break;
  }
  return status;
}
