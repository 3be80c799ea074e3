#include "records/build_link.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/database.h"
#include "platform/status.h"
#include "records/builder_support.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/signatures.h"
#include "session/fontid.h"
#include "session/messages.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

constexpr size_t kNoteLinkSize = 40;
const char kDefaultLinkFont[] = "BLUE +UNDERLINE";
const char kDefaultComment[] = "Click here to view...";

std::string Text(const char* text, size_t length) {
  if (!text) return {};
  return std::string(text, length ? strnlen(text, length) : std::strlen(text));
}

STATUS EmitV5Begin(WriterContext* writer) {
  RecordBytes r(12);
  r.SetWord(4, 32);
  r.SetDword(6, 8);
  return EmitWordRecord(r, SIG_CD_V5HOTSPOTBEGIN, writer);
}

// A 0xFFAD hotspot begin of type 11 holding `data` and its terminator, then `extraZeros`.
STATUS EmitLinkBegin(const std::string& data, DWORD flags, size_t extraZeros,
                     WriterContext* writer) {
  if (data.size() + 1 > 0xFFFF) return ERR_NOT_FIT;
  RecordBytes r(12);
  r.SetWord(4, 11);
  r.SetDword(6, flags);
  r.SetWord(10, static_cast<WORD>(data.size() + 1));
  r.Append(data);
  r.AppendByte(0);
  for (size_t i = 0; i < extraZeros; ++i) r.AppendByte(0);
  return EmitWordRecord(r, SIG_CD_V4HOTSPOTBEGIN, writer);
}

// A text run in the item's default style changed by the font text; bracketed with its colour
// when the font gives one.
STATUS EmitStyledText(ProcessingContext* context, const std::string& text, const char* fontText,
                      bool colourBracket) {
  BYTE header[8];
  DefaultTextHeader(BuilderItem(context), header);
  DWORD colour = 0;
  WORD colourFlags = 0;
  bool coloured = false;
  if (fontText && ApplyFontText(context, 0, fontText, header + 4, &colour, &colourFlags) == NOERROR)
    coloured = colourBracket && context->fontMasks[0].color && colour;
  WriterContext* writer = &context->writer;
  STATUS st = NOERROR;
  if (coloured && (st = EmitBeginRecord(SIG_CD_TEXT, 0, writer))) return st;
  if ((st = EmitTextRun(text.data(), text.size(), header, context))) return st;
  if (!coloured) return NOERROR;
  if ((st = EmitColorRecord(static_cast<BYTE>(SIG_CD_COLOR), colour,
                            static_cast<WORD>(colourFlags | kColorFlagRgb), writer)))
    return st;
  return EmitEndRecord(SIG_CD_TEXT, 0, writer);
}

const char* ItemFont(const TolvaRTItem* item, const char* TolvaRTItem::*field,
                     const char* fallback) {
  if (!item) return fallback;
  const char* font = item->*field;
  return font && *font ? font : fallback;
}

// A link export record: the note link, then zero-terminated texts.
STATUS EmitLinkExport(const BYTE noteLink[kNoteLinkSize], std::initializer_list<const std::string*> texts,
                      WriterContext* writer) {
  RecordBytes r(4);
  r.Append(noteLink, kNoteLinkSize);
  for (const std::string* t : texts) {
    r.Append(*t);
    r.AppendByte(0);
  }
  return EmitWordRecord(r, SIG_CD_LINKEXPORT2, writer);
}

}  // namespace

STATUS BuildURLLink(const char* text, WORD textLength, const char* url, WORD urlLength,
                    ProcessingContext* context, int noText) {
  if (!context || !url) return ERR_BAD_ARG;
  WriterContext* writer = &context->writer;
  std::string target = Text(url, urlLength);
  STATUS st = EmitBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, writer);
  if (!st) st = EmitV5Begin(writer);
  if (!st) {
    RecordBytes ref = ResourceRecord(SIG_CD_HREF, 0, 1, 0, "", "", nullptr, 0, target);
    st = EmitWordRecord(ref, SIG_CD_HREF, writer);
  }
  if (!st) st = EmitLinkBegin(target, 0x1008, 2, writer);
  if (st) return st;

  if (!noText) {
    bool converted = false;
    if (writer->redirectList && gBuilderHooks.convertImportTextNode)
      converted = gBuilderHooks.convertImportTextNode(context, &st);
    if (!converted) {
      const char* font = ItemFont(BuilderItem(context), &TolvaRTItem::URLFont, kDefaultLinkFont);
      st = EmitStyledText(context, Text(text, textLength), font, true);
    }
    if (st) return st;
  }
  LSXLsiSession* session = BuilderSession(context);
  const char* current = session && session->globals ? session->globals->currentProperties : nullptr;
  if (!current) return NOERROR;
  if (FindNoCase(current, "HTML") &&
      (st = EmitHtmlAttributes(session, SIG_CD_IDNAME, "", current, writer)))
    return st;
  PropertyReader p(current);
  if (p.NonEmpty("Target=")) {
    std::string frame = p.Get("Target=");
    RecordBytes r(12);
    r.SetWord(4, static_cast<WORD>(frame.size()));
    r.Append(frame);
    st = EmitWordRecord(r, SIG_CD_TARGET, writer);
  }
  return st;
}

STATUS BuildPopup(const char* visibleText, const char* popupText, const char* properties,
                  ProcessingContext* context, int noText) {
  if (!context) return ERR_BAD_ARG;
  WriterContext* writer = &context->writer;
  std::string visible = visibleText ? visibleText : "";
  ShowUserMessageF(BuilderSession(context), "Adding popup text to %s...", visible.c_str());
  STATUS st = EmitBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, writer);
  if (st) return st;
  PropertyReader p(properties);
  std::string popup = popupText ? popupText : "";
  if (popup.size() + 1 > 0xFFFF) return ERR_NOT_FIT;
  RecordBytes r(12);
  r.SetWord(4, p.Is("Hotspot=", "Mouseover") ? 22 : 1);
  DWORD flags = 4;
  if (p.Is("Style=", "Highlight")) flags |= 0x100008;
  else if (p.Is("Style=", "None")) flags |= 8;
  r.SetDword(6, flags);
  r.SetWord(10, static_cast<WORD>(popup.size() + 1));
  r.Append(popup);
  r.AppendByte(0);
  if ((st = EmitWordRecord(r, SIG_CD_HOTSPOTBEGIN, writer))) return st;
  if (noText) return NOERROR;
  const char* font = ItemFont(BuilderItem(context), &TolvaRTItem::PopUpFont, "+Highlight");
  return EmitStyledText(context, visible, font, false);
}

STATUS BuildURLLinkHotspot(const char* text, WORD textLength, const char* url, WORD urlLength,
                           ProcessingContext* context, int noText) {
  STATUS st = BuildURLLink(text, textLength, url, urlLength, context, noText);
  return st ? st : EmitMatchingHotspotEnd(context, SIG_CD_V4HOTSPOTBEGIN);
}

STATUS BuildPopupHotspot(const char* visibleText, const char* popupText, const char* properties,
                         ProcessingContext* context) {
  STATUS st = BuildPopup(visibleText, popupText, properties, context, 0);
  return st ? st : EmitMatchingHotspotEnd(context, SIG_CD_HOTSPOTBEGIN);
}

STATUS BuildDoclink(const char* linkText, WORD linkTextLength, ProcessingContext* context,
                    int /*unused*/, int fullForm) {
  TolvaRTChunk* chunk = context ? context->chunk : nullptr;
  if (!chunk) return ERR_BAD_ARG;
  auto event = [&](int i) -> std::string {
    return chunk->eventRetStrings[i] ? chunk->eventRetStrings[i] : "";
  };
  std::string first = event(0);
  if (first.empty()) return ERR_BAD_ARG;
  if (linkText && first.find_first_of(":/.") != std::string::npos) chunk->EventRetshort1 = 4;
  WORD form = chunk->EventRetshort1;
  if (form == 4)
    return BuildURLLink(linkText, linkTextLength, first.c_str(), 0, context, fullForm);

  BYTE noteLink[kNoteLinkSize] = {};
  if (!ReadReplicaIdText(first.c_str(), noteLink)) return ERR_FAILURE;
  int level = 1;
  std::string view = event(1);
  if (!view.empty()) {
    level = 2;
    ReadUnidText(view.c_str(), noteLink + 8);
    std::string note = event(2);
    if (!note.empty() && ReadUnidText(note.c_str(), noteLink + 24)) level = 3;
  }
  // Texts, each at the length the caller gave (0: its own), never past the text itself.
  auto cut = [](std::string text, DWORD* length) {
    if (*length == 0 || *length > text.size()) *length = static_cast<DWORD>(text.size());
    text.resize(*length);
    return text;
  };
  std::string comment = event(3);
  if (comment.empty()) comment = kDefaultComment;
  comment = cut(comment, &context->commentLength);
  std::string server = event(4);
  if (StartsNoCase(server.c_str(), "*NONE*")) server.clear();
  server = cut(server, &context->serverHintLength);
  std::string anchor = level == 3 ? event(5) : "";
  anchor = cut(anchor, &context->anchorLength);

  WriterContext* writer = &context->writer;
  STATUS st = NOERROR;
  if (form == 3 || fullForm) {
    if ((st = EmitBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, writer))) return st;
    if ((st = EmitV5Begin(writer))) return st;
    RecordBytes ref = ResourceRecord(SIG_CD_HREF, 2, 2, 1, server, comment, noteLink,
                                     kNoteLinkSize, anchor);
    if ((st = EmitWordRecord(ref, SIG_CD_HREF, writer))) return st;
    if ((st = EmitLinkBegin(comment, 8, 0, writer))) return st;
  }
  if ((st = EmitBeginRecord(SIG_CD_LINKEXPORT2, 0, writer))) return st;
  if (anchor.empty())
    st = EmitLinkExport(noteLink, {&comment, &server}, writer);
  else
    st = EmitLinkExport(noteLink, {&comment, &server, &anchor}, writer);
  if (st || (st = EmitEndRecord(SIG_CD_LINKEXPORT2, 0, writer))) return st;
  if (form != 3 || fullForm) return NOERROR;

  if (writer->redirectList && gBuilderHooks.convertImportTextNode) {
    STATUS ignored = NOERROR;
    if (gBuilderHooks.convertImportTextNode(context, &ignored)) return NOERROR;
  }
  const char* font = ItemFont(BuilderItem(context), &TolvaRTItem::HyperlinkFont, kDefaultLinkFont);
  std::string text = Text(linkText, linkTextLength);
  return EmitStyledText(context, text, font, false);
}

STATUS BuildDoclinkHotspot(const char* linkText, WORD linkTextLength, ProcessingContext* context,
                           int unused) {
  STATUS st = BuildDoclink(linkText, linkTextLength, context, unused, 0);
  if (st) return st;
  // Only a text hotspot or a URL link opened a hotspot to end.
  WORD form = context->chunk->EventRetshort1;
  if (form != 3 && form != 4) return NOERROR;
  return EmitMatchingHotspotEnd(context, SIG_CD_V4HOTSPOTBEGIN);
}

STATUS BuildHypertextLink(const char* linkText, const char* comment, NOTEID noteId,
                          const char* properties, ProcessingContext* context) {
  LSXLsiSession* session = BuilderSession(context);
  if (!context || !session || !session->globals) return ERR_BAD_ARG;
  sessionglobals_info* g = session->globals;
  ORIGINATORID oid{};
  STATUS st = NSFDbGetNoteInfo(g->designDatabase, noteId, &oid, nullptr, nullptr);
  if (st) return st;
  std::string text = linkText ? linkText : "";
  ShowUnlessSuppressedF(session, "Adding hypertext link to %s...", text.c_str());
  BYTE noteLink[kNoteLinkSize] = {};
  std::memcpy(noteLink, g->designDatabaseReplica, 8);
  std::memcpy(noteLink + 8, g->linkMatchSavedCopy, 16);
  WriteDwordLE(noteLink, 24, oid.File.Innards[0]);
  WriteDwordLE(noteLink, 28, oid.File.Innards[1]);
  WriteDwordLE(noteLink, 32, oid.Note.Innards[0]);
  WriteDwordLE(noteLink, 36, oid.Note.Innards[1]);
  std::string remark = comment ? comment : "";
  std::string display = remark.empty() ? text : remark;
  bool bracket = properties && *properties;
  PropertyReader p(properties);
  std::string anchor = p.Get("Anchor=") ? p.Get("Anchor=") : "";
  WriterContext* writer = &context->writer;

  if (bracket) {
    if ((st = EmitBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, writer))) return st;
    if ((st = EmitV5Begin(writer))) return st;
    RecordBytes ref = ResourceRecord(SIG_CD_HREF, 2, 2, 1, "", display, noteLink, kNoteLinkSize,
                                     anchor);
    if ((st = EmitWordRecord(ref, SIG_CD_HREF, writer))) return st;
  }
  if ((st = EmitLinkBegin(text, 8, 0, writer))) return st;
  if (anchor.empty())
    st = EmitLinkExport(noteLink, {&display}, writer);
  else
    st = EmitLinkExport(noteLink, {&display, &anchor}, writer);
  if (st) return st;
  BYTE header[8];
  DefaultTextHeader(BuilderItem(context), header);
  FontId font = FontIdFromBytes(header + 4);
  ApplyFontChange(&font, nullptr, nullptr, context->fontSpecs[0], context->fontMasks[0]);
  FontIdToBytes(font, header + 4);
  if ((st = EmitTextRun(text.data(), text.size(), header, context))) return st;

  if (bracket) {
    std::string texts[6];
    static const char* const kKeys[6] = {"ID=", "Class=", "Style=", "Title=", "Other=", "Name="};
    for (int i = 0; i < 6; ++i)
      if (const char* v = p.Get(kKeys[i])) texts[i] = v;
    if (texts[1] == "WikiLink$3")
      texts[1] = std::string("WikiLink") + (context->actionText2 ? context->actionText2 : "");
    if (texts[3] == "$1") texts[3] = text;
    else if (texts[3] == "$2") texts[3] = remark;
    RecordBytes r(26);
    for (int i = 0; i < 6; ++i) {
      r.SetWord(4 + 2 * i, static_cast<WORD>(texts[i].size()));
      r.Append(texts[i]);
    }
    if ((st = EmitWordRecord(r, SIG_CD_IDNAME, writer))) return st;
  }
  const BYTE end[2] = {static_cast<BYTE>(SIG_CD_V4HOTSPOTEND), 2};
  if ((st = EmitRecord(end, SIG_CD_V4HOTSPOTEND, 2, writer))) return st;
  if (bracket && (st = EmitEndRecord(SIG_CD_V4HOTSPOTEND, 0, writer))) return st;
  return NOERROR;
}
