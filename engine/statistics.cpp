// Text statistics and digests: read-only passes that measure the text and records of a chunk
// (codes 77, 80-83 and 95).
#include <cstring>
#include <memory>
#include <new>

#include "engine/answers.h"
#include "engine/engine.h"
#include "engine/families.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "records/le.h"
#include "records/signatures.h"
#include "session/md5.h"

namespace {

constexpr WORD kStatistics = 77;
constexpr WORD kTextMd5 = 80;
constexpr WORD kRichTextMd5 = 81;
constexpr WORD kTextLength = 82;
constexpr WORD kRecordBytes = 83;
constexpr WORD kTextDirection = 95;

bool Serves(WORD code) {
  switch (code) {
    case kStatistics: case kTextMd5: case kRichTextMd5: case kTextLength: case kRecordBytes:
    case kTextDirection:
      return true;
    default:
      return false;
  }
}

bool IsTextRecord(WORD s) { return s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT; }

Md5Context* Digest(ProcessingContext* c) { return static_cast<Md5Context*>(c->familyState); }

// Only the two MD5 codes get family state. The other codes add straight into the session's answer,
// so Finish finds no digest for them and just passes the status through.
STATUS SetUp(ProcessingContext* c) {
  if (c->action != kTextMd5 && c->action != kRichTextMd5) return 0;
  auto* digest = new (std::nothrow) Md5Context();
  if (!digest) return ERR_MEMORY;
  Md5Init(digest);
  c->familyState = digest;
  return 0;
}

void Release(ProcessingContext* c) {
  delete Digest(c);
  c->familyState = nullptr;
}

STATUS Finish(ProcessingContext* c, STATUS status) {
  if (Md5Context* digest = Digest(c)) {
    // ERR_UNCHANGED counts as a clean end here, since a pass that only measures has nothing to
    // change. After any other error the answer text is not written, but the digest is still freed.
    if (status == 0 || status == ERR_UNCHANGED)
      Md5FinalHex(digest, AnswerText(c->session, 0), kSessionReturnBufferSize);
    // Release also clears familyState, so calling it again later deletes a null pointer, which
    // does nothing.
    Release(c);
  }
  return status;
}

// Words: runs of ASCII letters and digits; every other byte ends a word.
DWORD CountWords(const BYTE* text, DWORD length) {
  DWORD words = 0;
  // "don't stop 42" gives 4: don, t, stop and 42, because the apostrophe ends a word.
  bool inWord = false;
  for (DWORD i = 0; i < length; ++i) {
    BYTE b = text[i];
    bool alnum = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
    if (alnum && !inWord) ++words;
    inWord = alnum;
  }
  return words;
}

// Records whose paragraph-definition ids would make two equal texts digest apart: the ids
// are zeroed in a copy before it is digested.
void DigestRecord(Md5Context* digest, const BYTE* r, WORD s, DWORD length) {
  // Offset 0 means "no id", which is why the loop below skips it.
  size_t idAt[2] = {0, 0};
  switch (s) {
    case SIG_CD_PABDEFINITION:
    case SIG_CD_STYLENAME:
      return;
    case SIG_CD_PABREFERENCE: idAt[0] = 2; break;
    case SIG_CD_PABHIDE: idAt[0] = 4; break;
    case SIG_CD_PABFORMREF: idAt[0] = 2; idAt[1] = 4; break;
    default:
      Md5Update(digest, r, length);
      return;
  }
  // Eight bytes cover the furthest id, at offsets 4 and 5. For a 10-byte SIG_CD_PABFORMREF, bytes
  // 2 to 5 are zeroed in the copy, its 8 bytes are digested, then the last 2 come from the record
  // itself, which stays untouched.
  BYTE copy[8];
  DWORD head = std::min<DWORD>(length, sizeof copy);
  std::memcpy(copy, r, head);
  for (size_t at : idAt)
    if (at && at + 2 <= head) WriteWordLE(copy, at, 0);
  Md5Update(digest, copy, head);
  if (length > head) Md5Update(digest, r + head, length - head);
}

STATUS Record(RecordWork& w, WORD s, ProcessingContext* c) {
  const BYTE* r = w.record;
  const DWORD length = w.length;
  // The text starts at byte 8, so this test keeps the unsigned length - 8 from wrapping: a 20-byte
  // record holds 12 bytes of text.
  const bool text = IsTextRecord(s) && length >= 8;
  LSXLsiSession* session = c->session;
  switch (c->action) {
    case kStatistics:
      if (!text) return 0;
      // actionArg1 picks the unit: 1 bytes, 2 characters, 3 words. Other values add nothing.
      if (c->actionArg1 == 1) {
        AnswerValue(session) += length - 8;
      } else if (c->actionArg1 == 2 && length > 8) {
        DWORD chars = 0;
        if (NLS_string_chars(r + 8, length - 8, &chars, nullptr) == 0)
          AnswerValue(session) += chars;
      } else if (c->actionArg1 == 3) {
        AnswerValue(session) += CountWords(r + 8, length - 8);
      }
      return 0;
    case kTextLength:
      if (text && length > 8) AnswerValue(session) += length - 8;
      return 0;
    case kRecordBytes:
      // With actionArg2 set, the total leaves out the same two record types that DigestRecord
      // skips.
      if (c->actionArg2 && (s == SIG_CD_PABDEFINITION || s == SIG_CD_STYLENAME)) return 0;
      AnswerValue(session) += length;
      return 0;
    case kTextMd5:
      // Text is digested without separators, so "ab" then "c" gives the same digest as "abc" in
      // one record.
      if (text && length > 8 && Digest(c)) Md5Update(Digest(c), r + 8, length - 8);
      return 0;
    case kRichTextMd5:
      if (Digest(c)) DigestRecord(Digest(c), r, s, length);
      return 0;
    case kTextDirection:
      // The first text record decides, even one without text; actionDone makes later ones ignored.
      if (IsTextRecord(s) && !c->actionDone) {
        std::strcpy(AnswerText(session, 3), s == SIG_CD_BIDI_TEXT ? "rtl" : "ltr");
        c->actionDone = 1;
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace

// Without extern, a const at namespace scope would be invisible to other source files.
extern const ActionFamily kStatisticsFamily = {Serves, SetUp, Record, Finish, Release};
