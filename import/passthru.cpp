/*
 * Copies a rich-text field's text, paragraph and pass-through records into a vector, then rewrites
 * the marked runs in that copy. Text starts at offset 8 of a text record, behind a head that the
 * rewriting carries over. The marking is one pass in record order whose flags outlive each record,
 * so a run may open in one text record and close in a later one. The result is built in a second
 * vector and swapped in at the end.
 */
#include "import/passthru.h"

#include <cstring>

#include "platform/nls.h"
#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"

namespace {

constexpr WORD kPassthruBegin = 0xFFCC;  // 65484
constexpr WORD kPassthruEnd = 0xFFCD;    // 65485

// A pass-through record is a bare 8-byte head: its signature at offset 0, its own length at offset
// 2, zeros after.
FieldRecord PassthruRecord(WORD signature) {
  FieldRecord r;
  r.signature = signature;
  r.bytes.assign(8, 0);
  WriteWordLE(r.bytes.data(), 0, signature);
  WriteWordLE(r.bytes.data(), 2, 8);
  return r;
}

bool IsText(WORD s) { return s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT; }

// The size test comes before memcmp, so a marker cut off by the end of a record does not match.
bool At(const std::vector<BYTE>& b, size_t i, const std::string& marker) {
  return !marker.empty() && i + marker.size() <= b.size() &&
         std::memcmp(b.data() + i, marker.data(), marker.size()) == 0;
}

}  // namespace

// Keeps the list's order; a null list gives an empty vector, and nodes with no bytes or fewer than
// 2 are skipped.
std::vector<FieldRecord> CopyFieldRecords(const RecordList* list) {
  std::vector<FieldRecord> out;
  if (!list) return out;
  for (const RecordNode* n = list->first; n; n = n->next) {
    if (!n->bytes || n->length < 2) continue;
    const WORD s = n->signature;
    if (!IsText(s) && s != SIG_CD_PARAGRAPH && s != kPassthruBegin && s != kPassthruEnd) continue;
    FieldRecord r;
    r.signature = s;
    if (IsText(s) && n->side && n->textSide() && n->textSide()->text) {
      // A text kept beside the record is the text the record stands for.
      const RecordTextSide* side = n->textSide();
      r.bytes.assign(n->bytes, n->bytes + std::min<DWORD>(n->length, 8));
      // A shorter head is padded with zeros so that the text still lands at offset 8, where the
      // marking looks for it.
      r.bytes.resize(8, 0);
      r.bytes.insert(r.bytes.end(), side->text, side->text + side->length);
      // The length word holds at most 65535; a longer side text is still kept whole in `bytes`.
      WriteWordLE(r.bytes.data(), 2, static_cast<WORD>(std::min<size_t>(r.bytes.size(), 0xFFFF)));
    } else {
      r.bytes.assign(n->bytes, n->bytes + n->length);
    }
    out.push_back(std::move(r));
  }
  return out;
}

STATUS MarkPassthruHTMLText(std::vector<FieldRecord>* records, const std::string& start,
                            const std::string& end) {
  if (start.empty() || end.empty()) return NOERROR;
  bool inPassthru = false, insideRun = false, runJustStarted = false, reopenPending = false;
  std::vector<FieldRecord> out;
  out.reserve(records->size());
  for (FieldRecord& r : *records) {
    if (r.signature == kPassthruBegin) inPassthru = true;
    if (r.signature == kPassthruEnd) inPassthru = false;
    // Outside a run, a record too short to hold the start marker passes unchanged; inside one,
    // even a short text is rewritten.
    const bool examine = IsText(r.signature) && r.bytes.size() > 7 &&
                         (insideRun || r.bytes.size() >= start.size() + 8);
    if (!examine) {
      out.push_back(std::move(r));
      continue;
    }
    std::vector<BYTE> w(r.bytes.begin(), r.bytes.begin() + 8);
    bool touched = insideRun;
    bool closeBefore = false, openAfter = false;
    const std::vector<BYTE>& b = r.bytes;
    size_t i = 8;
    auto put = [&](const char* s) { w.insert(w.end(), s, s + std::strlen(s)); };
    while (i < b.size()) {
      if (!insideRun) {
        if (At(b, i, start)) {
          touched = true;
          // Two complete runs in one record set the same flags twice, so the record gets one end
          // before it and one begin after it.
          if (inPassthru) {
            closeBefore = true;
            inPassthru = false;
            reopenPending = true;
          }
          put("[");
          i += start.size();
          insideRun = runJustStarted = true;
        } else {
          w.push_back(b[i++]);
        }
        continue;
      }
      touched = true;
      if (At(b, i, end)) {
        put("]");
        i += end.size();
        insideRun = false;
        if (reopenPending) {
          openAfter = true;
          inPassthru = true;
          reopenPending = false;
        }
        continue;
      }
      if (At(b, i, start)) {
        // A new start inside a run ends it; the marker then opens the next run.
        put("]");
        insideRun = false;
        openAfter = true;
        inPassthru = true;
        continue;
      }
      // With markers "[<" and ">]", "[<b>]" becomes "[<!-- -->b]". An empty run gets no comment,
      // as the end marker is tested first.
      if (runJustStarted && b[i] != '<') put("<!-- -->");
      runJustStarted = false;
      // Multi-byte characters are copied whole, so a byte inside one that equals "&" or "<" is not
      // escaped.
      const size_t n = LmbcsCharBytes(b.data() + i, b.size() - i);
      if (n > 1) {
        w.insert(w.end(), b.begin() + i, b.begin() + i + n);
        i += n;
        continue;
      }
      switch (b[i]) {
        case '"': put("&quot;"); break;
        case '&': put("&amp;"); break;
        case '<': put("&lt;"); break;
        case '>': put("&gt;"); break;
        default: w.push_back(b[i]); break;
      }
      ++i;
    }
    if (closeBefore) out.push_back(PassthruRecord(kPassthruEnd));
    if (touched) {
      // Escaping can make the text longer than one record holds: the rest goes into further
      // records of the same font.
      const size_t room = 0xFFF0;
      size_t at = 8;
      // 65520 text bytes and the 8-byte head make 65528, which fits the length word. The body runs
      // at least once, so a record left without text is still written.
      do {
        size_t piece = std::min(room, w.size() - at);
        if (at + piece < w.size()) {
          piece = LmbcsFitBytes(std::string_view(reinterpret_cast<const char*>(w.data() + at), w.size() - at), room);
          // A zero piece would leave `at` in place and the loop would not end.
          if (piece == 0) piece = 1;
        }
        FieldRecord part;
        part.signature = r.signature;
        part.bytes.assign(w.begin(), w.begin() + 8);
        part.bytes.insert(part.bytes.end(), w.begin() + at, w.begin() + at + piece);
        WriteWordLE(part.bytes.data(), 2, static_cast<WORD>(part.bytes.size()));
        out.push_back(std::move(part));
        at += piece;
      } while (at < w.size());
    } else {
      out.push_back(std::move(r));
    }
    if (openAfter) out.push_back(PassthruRecord(kPassthruBegin));
  }
  records->swap(out);
  return NOERROR;
}
