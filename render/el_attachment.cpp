// File attachment hotspots: a link into the database, a file saved beside the page and linked
// there, a note naming the file, or a MIME part reference, by AttachmentHandling=. The
// hotspot's icon renders inside what this opens; the hotspot end closes it.
//
// Saving: the attachment's name comes from the note, so it is made a safe base name (a name
// such as "../../x" cannot leave the attachment folder); the file is extracted under a
// temporary name and renamed into place, a failed save leaves no file behind and its status
// reaches the caller. The host's QueryExportNames answer is trusted as given.
#include <algorithm>
#include <cstdarg>
#include <vector>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "platform/attach.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "render/attributes.h"
#include "render/context.h"
#include "render/el_events.h"
#include "render/elements.h"
#include "render/output.h"
#include "render/tagstack.h"
#include "render/text.h"
#include "session/md5.h"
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

// Extracts the attachment into `path` through a temporary file.
STATUS SaveAttachment(NOTEHANDLE note, BLOCKID item, const std::string& path) {
  const std::string temporary = path + ".part";
  STATUS s = NSFNoteExtractFile(note, item, temporary.c_str(), nullptr);
  if (s == NOERROR && std::rename(temporary.c_str(), path.c_str()) != 0) s = ERR_FILE;
  if (s != NOERROR) {
    std::remove(temporary.c_str());
    std::remove(path.c_str());
  }
  return s;
}

void FileNote(RenderContext* c, const char* leadIn, const std::string& nameHTML) {
  EnsureFlowContent(c);
  std::string lead;
  const char* given = c->seeAttachedMsg && *c->seeAttachedMsg ? c->seeAttachedMsg : leadIn;
  AppendHTMLText(c, given, std::strlen(given), &lead, HTMLTextOptions());
  OutWrite(c, "<i>(" + lead + "'" + nameHTML + "')</i>");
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

}  // namespace

STATUS RenderFileHotspot(RenderContext* c, RecordNode* begin, FileHotspotOpen* open) {
  *open = FileHotspotOpen();
  const WORD length = begin->length >= 12 ? ReadWordLE(begin->bytes, 10) : 0;
  if (HasFlag(c, rflag::kSuppressAttachments) || c->attachmentHandling == kAttachIgnore) {
    open->skip = true;
    return NOERROR;
  }
  if (c->mimeMode && c->outputFile && c->attachmentHandling != kAttachDisk &&
      c->attachmentHandling != kAttachName && c->attachmentHandling != kAttachReference) {
    open->skip = true;
    return NOERROR;
  }
  if (length == 0 || 12u + length > begin->length) return NOERROR;
  // The attachment name, NUL, the display name, NUL.
  const char* data = reinterpret_cast<const char*>(begin->bytes) + 12;
  const std::string fileName(data, strnlen(data, length));
  std::string display;
  if (fileName.size() + 1 < length) display.assign(data + fileName.size() + 1, strnlen(data + fileName.size() + 1, length - fileName.size() - 1));
  if (display.empty()) display = fileName;
  const std::string fileHTML = EscapeMarkup(fileName), displayHTML = EscapeMarkup(display);
  const bool caption = HasFlag(c, rflag::kUseAttachCaption);
  const bool figure = caption && HasFlag(c, rflag::kUseAttachCaptionFig) && (c->flags[7] >> 16);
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
    open->captionText = displayHTML;
    open->figure = figure;
  };
  STATUS status = NOERROR;
  char extra[kPropertyValueSize] = "";
  const bool extraGiven = OptionValue(c, "ExtraFileHotspotParams=", extra, sizeof extra) && *extra;
  switch (c->attachmentHandling) {
    case kAttachDefault: {
      std::string prefix;
      if (c->inPlaceAttachmentURLDirectory) {
        prefix = c->inPlaceAttachmentURLDirectory;
      } else if (HasFlag(c, rflag::kEpub)) {
        std::string icon = BaseName(fileName);
        const std::string ext = Extension(icon);
        if (strcasecmp(ext.c_str(), ".gif") != 0) icon = icon.substr(0, icon.size() - ext.size());
        icon += ".gif";
        EnsureFlowContent(c);
        OutWrite(c, "<img src=\"" + DataNoteUnid(c) + "/" + EscapeMarkup(icon) + "\" alt=\"" + displayHTML +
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
      captionStart();
      EnsureFlowContent(c);
      std::string href = prefix + "/0/" + DataNoteUnid(c) + "/$FILE/" + fileName;
      OutWrite(c, "<a href=\"" + EscapeMarkup(href) + "\"" + linkStyle + ">");
      PushOpenTag(c, 0, "</a>");
      open->linkOpen = true;
      break;
    }
    case kAttachDisk: {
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
      const std::string safe = BaseName(fileName);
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
          url += "_" + safe;
        }
      } else if (HasFlag(c, rflag::kAttachmentUNIDAsFolder) || HasFlag(c, rflag::kAttachmentUNIDAsPrefix) ||
                 HasFlag(c, rflag::kAttachmentUNIDFldAsFolder)) {
        const std::string unid = BaseName(c->uniqueId[0] ? c->uniqueId : DataNoteUnid(c));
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
        url += safe;
      } else {
        path = folder + "/" + safe;
        url = scheme + urlDir + separator + safe;
      }
      if (ready) {
        BLOCKID item{};
        const bool found = FindFileItem(DataNote(c), fileName, &item);
        if (!found) status = ERR_ITEM_NOT_FOUND;
        if (HasFlag(c, rflag::kRaiseFileNames)) {
          std::string kind = "File";
          const std::string ext = Extension(path);
          if (!ext.empty()) kind += "," + ext.substr(1);
          if (fileName != display) kind += "," + display;
          const LinkAnswer a = RaiseQueryExportNames(c, kind.c_str(), path.c_str(), url.c_str());
          if (a.text1) path = a.text1;
          if (a.text2) url = a.text2;
          for (size_t at = path.find_first_of("/\\", 1); at != std::string::npos; at = path.find_first_of("/\\", at + 1))
            CreateDirectoryPath(path.substr(0, at).c_str());
        }
        if (found) status = SaveAttachment(DataNote(c), item, path);
      }
      if (HasFlag(c, rflag::kUseFileReference)) {
        FileNote(c, "Attached file: ", displayHTML);
        open->noteOnly = true;
        break;
      }
      if (!ready) break;
      captionStart();
      EnsureFlowContent(c);
      std::string href = url;
      if (HasFlag(c, rflag::kURLEncodeFilenames)) {
        std::string encoded;
        for (char ch : href) encoded += ch == '\\' ? std::string("/") : ch == ' ' ? std::string("%20") : std::string(1, ch);
        href = encoded;
      }
      const std::string attributes = extraGiven ? ExtraAttributes(c, extra) : std::string();
      OutWrite(c, std::string("<a") + attributes + " href=\"" + EscapeMarkup(href) + "\"" + linkStyle + ">");
      if (c->attachmentGraphic && *c->attachmentGraphic)
        OutWrite(c, "<img src=\"" + EscapeMarkup(c->attachmentGraphic) + "\" alt=\" " + displayHTML +
                        " \" style=\"border:0;\"" + c->emptyEnd + ">");
      if (c->attachmentTextInLink) OutWrite(c, displayHTML);
      PushOpenTag(c, 0, "</a>");
      open->linkOpen = true;
      break;
    }
    case kAttachName:
      if (HasFlag(c, rflag::kEpub) || HasFlag(c, rflag::kKreoLinks) || c->mimeMode) {
        if (HasFlag(c, rflag::kLogImprovements)) ++c->improvementCounter;
        if (!HasFlag(c, rflag::kHideAttachments)) FileNote(c, "See attached file: ", displayHTML);
      } else {
        EnsureFlowContent(c);
        OutWrite(c, "<span id=\"" + EscapeMarkup(UniqueElementId(c, AnchorIdFromName(display))) + "\"></span>");
        if (c->attachmentGraphic && *c->attachmentGraphic)
          OutWrite(c, "<img src=\"" + EscapeMarkup(c->attachmentGraphic) + "\" alt=\" " + displayHTML +
                          " \" style=\"border:0;\"" + c->emptyEnd + ">");
        if (c->attachmentTextInLink) OutWrite(c, displayHTML);
      }
      break;
    case kAttachReference:
      if (c->mimeMode && !HasFlag(c, rflag::kKreoLinks)) {
        captionStart();
        EnsureFlowContent(c);
        OutWrite(c, "<a href=\"cid:" + fileHTML + "\" title=\"" + displayHTML + "\"" + linkStyle + ">");
        PushOpenTag(c, 0, "</a>");
        open->linkOpen = true;
      } else {
        if (HasFlag(c, rflag::kLogImprovements)) ++c->improvementCounter;
        if (!HasFlag(c, rflag::kHideAttachments)) FileNote(c, "Attached file: ", displayHTML);
      }
      break;
    default:
      break;
  }
  return status;
}
