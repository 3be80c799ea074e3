// Links made of the chunk, document links changed, hotspots and links removed, image hotspots:
// each one engine pass (engine/links.h).
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "engine/actions.h"
#include "engine/links.h"
#include "platform/formula/formula.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "records/build_imagemap.h"
#include "session/design.h"
#include "session/memory.h"
#include "session/messages.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

bool Given(const char* text) { return text && *text; }

// The test of text[6] refuses longer texts, so "*NONE*x" is taken literally.
bool IsNone(const char* text) { return text && strncasecmp(text, "*NONE*", 6) == 0 && !text[6]; }

// A replica id into the note link's 8 bytes; an empty text is not taken.
bool TakeReplica(const char* text, BYTE* out) {
  // False means the part was not given or does not parse, and ChangeDoclinks then leaves that
  // part's switch off. out needs room for 8 bytes and stays untouched in that case.
  TIMEDATE id{};
  if (!Given(text) || !ParseReplicaIDText(&id, text, 0, 1)) return false;
  // Each 32-bit half is written low byte first whatever the machine's byte order: 0x11223344
  // becomes 44 33 22 11. Innards[0] fills bytes 0 to 3 and Innards[1] bytes 4 to 7.
  for (int i = 0; i < 2; ++i)
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<BYTE>(id.Innards[i] >> (8 * b));
  return true;
}
bool TakeUnid(const char* text, BYTE* out) {
  UNIVERSALNOTEID unid{};
  if (!Given(text) || !ParseUNIDText(&unid, text, 0, 1, 1)) return false;
  // Sixteen bytes in the order file half, then note half, each word low byte first as in
  // TakeReplica.
  const DWORD parts[4] = {unid.File.Innards[0], unid.File.Innards[1], unid.Note.Innards[0],
                          unid.Note.Innards[1]};
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<BYTE>(parts[i] >> (8 * b));
  return true;
}
bool TakeText(const char* text, std::string* out) {
  // Null and empty both mean "not given". "*NONE*" counts as given and is stored as a single
  // blank, which keeps it distinct from a text the caller left out.
  if (!Given(text)) return false;
  *out = IsNone(text) ? " " : text;
  return true;
}

// The six event texts lent to the engine for one call.
struct LentLinkTexts {
  TolvaRTChunk* chunk;
  // texts[0] to texts[5] go to slots 1 to 6. Each slot is cleared first, so a null text leaves an
  // empty slot and not what an earlier call put there.
  LentLinkTexts(TolvaRTChunk* c, const char* const texts[6]) : chunk(c) {
    for (WORD n = 1; n <= 6; ++n) {
      chunk->CleanupEventRetString(n);
      if (texts[n - 1])
        chunk->SetEventRetString(n, texts[n - 1], static_cast<WORD>(std::strlen(texts[n - 1])));
    }
  }
  // Clearing in the destructor means the texts last exactly as long as the pass, on whichever path
  // the caller returns. The chunk is borrowed and must outlive this object.
  ~LentLinkTexts() {
    for (WORD n = 1; n <= 6; ++n) chunk->CleanupEventRetString(n);
  }
};

// The event text of a LotusScript hotspot around `value`.
std::string LotusScriptClick(const char* value, size_t length) {
  std::string text =
      "'++LotusScript Development Environment:2:5:(Options):0:66\n\n"
      "'++LotusScript Development Environment:2:5:(Forward):0:1\n"
      "Declare Sub Click(Source As Button)\n\n"
      "'++LotusScript Development Environment:2:5:(Declarations):0:2\n\n"
      "'++LotusScript Development Environment:2:2:BindEvents:1:129\n"
      "Private Sub BindEvents(Byval Objectname_ As String)\n"
      "  Static Source As BUTTON\n"
      "  Set Source = Bind(Objectname_)\n"
      "  On Event Click From Source Call Click\n"
      "End Sub\n\n"
      "'++LotusScript Development Environment:2:2:Click:1:12\n";
  // Taken by length, since value need not end at that point.
  std::string code(value, length);
  std::string lower = code;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // Code that contains "sub click" in any mix of case is used as it stands, and the caller then
  // supplies the whole Sub. Other code is wrapped: Beep becomes a Click Sub with Beep as its body,
  // which is what BindEvents above attaches to the button.
  if (lower.find("sub click") != std::string::npos)
    text += code;
  else
    text += "Sub Click(Source As Button)\n" + code + "\nEnd Sub";
  return text;
}

}  // namespace

WORD TolvaRTChunk::MakeLink(const char* repIdOrUrl, const char* viewUnid, const char* noteUnid,
                            const char* popupText, WORD, const char* serverHint, WORD,
                            const char* anchorText, WORD) {
  // A colon in the first argument marks it as a URL and gives 4; without one it is taken for a
  // replica id and gives 3. The engine pass gets no arguments of its own: this number and the six
  // lent texts are its input.
  EventRetshort1 = Given(repIdOrUrl) && std::strchr(repIdOrUrl, ':') ? 4 : 3;
  if (!Given(repIdOrUrl)) return ERR_BAD_ARG;
  const char* const texts[6] = {repIdOrUrl, viewUnid, noteUnid, popupText, serverHint,
                                anchorText};
  LentLinkTexts lent(this, texts);
  // AlterRichText has its result read from Status, so the value of an earlier call is cleared
  // before the pass. The other methods here do the same.
  Status = 0;
  AlterRichText(kActionMakeLink, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return Status;
}

WORD TolvaRTChunk::ChangeDoclinks(const char* replicaId, const char* viewUnid,
                                  const char* noteUnid, const char* popupText, WORD,
                                  const char* serverHint, const char* matchReplicaId,
                                  const char* matchViewUnid, const char* matchNoteUnid,
                                  const char* matchPopupText, WORD,
                                  const char* matchServerHint, const char* anchorText, WORD,
                                  const char* matchAnchorText, WORD) {
  // One shared record carries the request to the pass. It is reset first because the Take
  // functions leave a value alone when nothing was given, and an earlier call's values would
  // otherwise remain.
  DoclinkChange& d = CurrentDoclinkChange();
  d = DoclinkChange{};
  // Each part of a link has two independent switches: match says which links qualify, replace says
  // what they receive. With only noteUnid and matchReplicaId given, just note.replace and
  // replica.match are on.
  d.replica.replace = TakeReplica(replicaId, d.newReplica);
  d.view.replace = TakeUnid(viewUnid, d.newView);
  d.note.replace = TakeUnid(noteUnid, d.newNote);
  d.popup.replace = TakeText(popupText, &d.newPopup);
  d.server.replace = TakeText(serverHint, &d.newServer);
  d.anchor.replace = TakeText(anchorText, &d.newAnchor);
  d.replica.match = TakeReplica(matchReplicaId, d.matchReplica);
  d.view.match = TakeUnid(matchViewUnid, d.matchView);
  d.note.match = TakeUnid(matchNoteUnid, d.matchNote);
  d.popup.match = TakeText(matchPopupText, &d.matchPopup);
  d.server.match = TakeText(matchServerHint, &d.matchServer);
  d.anchor.match = TakeText(matchAnchorText, &d.matchAnchor);
  Status = 0;
  AlterRichText(kActionChangeDoclinks, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return Status;
}

WORD TolvaRTChunk::RemoveHotspots() {
  Status = 0;
  AlterRichText(kActionRemoveHotspots, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return Status;
}

WORD TolvaRTChunk::RemoveLinks(int excludeUrls) {
  Status = 0;
  AlterRichText(kActionRemoveLinks, excludeUrls ? 1 : 0, 0, 0, 0, nullptr, nullptr, nullptr,
                nullptr);
  return Status;
}

// The hotspot's code travels in the session's return buffer, the type in currentProperties and the
// area kind in chunkLong1; the pass itself receives the properties, the coordinates and the
// number.
WORD TolvaRTChunk::SetImageHotspot(const char* hotspotType, const char* value,
                                   WORD valueLength, const char* properties,
                                   const char* coordinates, WORD number) {
  if (!session || !session->globals) return ERR_FAILURE;
  sessionglobals_info* g = session->globals;
  g->colorValue = 0;
  const char* type = hotspotType ? hotspotType : "";
  DWORD kind = 0;
  // An unknown type is refused here, before anything has been lent to the globals.
  if (strcasecmp(type, "FORMULA") == 0) kind = kAreaCodeFormula;
  else if (strcasecmp(type, "LOTUSSCRIPT") == 0 || strcasecmp(type, "LOTUSCRIPT") == 0)
    kind = kAreaCodeScript;
  else if (strcasecmp(type, "JAVASCRIPT") == 0) kind = kAreaCodeJavaScript;
  else return ERR_FAILURE;
  // The type is the call's property string while the pass runs.
  char* lent = TOLVA_STRDUP(session, type, 0);
  if (!lent) return ERR_MEMORY;
  char* const savedProperties = g->currentProperties;
  // Puts the old pointer back before freeing the copy, so the globals never point at freed memory,
  // and covers each of the returns below.
  struct Restore {
    LSXLsiSession* s;
    char* lent;
    char* saved;
    ~Restore() {
      s->globals->currentProperties = saved;
      TOLVA_FREE(s, lent);
    }
  } restore{session, lent, savedProperties};
  g->currentProperties = lent;
  g->chunkLong1 = kind;
  session->returnLength = 0;
  session->returnBuffer[0] = 0;
  const size_t own = value ? std::strlen(value) : 0;
  if (value) {
    // A length of 0, or one past the end of the text, becomes the text's own length: "abc" with 10
    // is read as 3.
    if (valueLength == 0 || valueLength > own) valueLength = static_cast<WORD>(own);
    std::string code;
    if (kind == kAreaCodeFormula) {
      FORMULAHANDLE handle = 0;
      WORD compiledLength = 0;
      STATUS compileStatus = 0;
      STATUS st = NSFFormulaCompile(nullptr, 0, value, valueLength, &handle, &compiledLength,
                                    &compileStatus, nullptr, nullptr, nullptr, nullptr);
      if (st) {
        char text[1025] = {};
        // The buffer starts zeroed and the load is given one byte less, so the message ends in a
        // zero even when it fills the rest.
        OSLoadString(0, st, text, sizeof text - 1);
        ShowUserMessage((std::string("Quarn: ") + text).c_str());
        return kExtendedBadArgument;
      }
      const void* compiled = OSLockObject(handle);
      // A compiled formula is binary and may contain zero bytes, so it is copied by its length and
      // not as a C string.
      if (compiled) code.assign(static_cast<const char*>(compiled), compiledLength);
      OSUnlockObject(handle);
      OSMemFree(handle);
      if (code.empty()) return 0;
    } else if (kind == kAreaCodeJavaScript) {
      code.assign(value, valueLength);
      // The code "a()" has 3 bytes and is stored as 5, with a returnLength of 4.
      code.push_back('\0');  // the length counts one of the two closing zeros
    } else {
      code = LotusScriptClick(value, valueLength);
    }
    // A size equal to the buffer is refused too, because the line after the copy writes a closing
    // zero behind the code.
    if (code.size() >= kSessionReturnBufferSize) return ERR_NOT_FIT;
    std::memcpy(session->returnBuffer, code.data(), code.size());
    session->returnBuffer[code.size()] = 0;
    session->returnLength = static_cast<WORD>(code.size());
  }
  Status = 0;
  // valueLength is the length of the source text; the length of what is really stored, such as the
  // compiled formula, is in returnLength.
  AlterRichText(kActionSetImageHotspot, 0, 0, valueLength, number, properties,
                Given(coordinates) ? coordinates : "Default", nullptr, nullptr);
  return Status;
}
