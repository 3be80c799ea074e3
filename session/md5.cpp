/*
 * Computes MD5 digests as hex text for buffers, attachments, CD storage layouts and image
 * resources, and builds length-limited MIME encoded words. Digest work goes from Md5Init through
 * Md5Update calls to Md5Final, all on one Md5Context whose state Transform advances block by
 * block. Attachment bytes arrive through an extraction callback, which feeds either a context
 * directly or a CdStorageImageDigest that strips the record framing first. An image resource is
 * read from locked item values whose records are linked into a list. The encoded-word code shares
 * no state with the digests.
 */
#include "session/md5.h"

#include <cstring>
#include <string>

#include "platform/attach.h"
#include "platform/cd.h"
#include "platform/design.h"
#include "platform/item.h"
#include "platform/note.h"
#include "session/escape.h"

namespace {

// The four rounds of RFC 1321, one step each: a = b + ((a + f(b, c, d) + x + t) <<< r), with
// the additive constants t (the integer parts of 2^32 * |sin(i)|) and rotations r written out.
inline DWORD Rotl(DWORD x, int n) { return (x << n) | (x >> (32 - n)); }
// A bitwise choice: where x has a 1 the result takes the bit of y, elsewhere that of z. MD5_G is
// the same choice steered by its third argument.
#define MD5_F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define MD5_G(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Only the first register named is assigned. The calls therefore rotate the order (a, b, c, d),
// (d, a, b, c) and so on instead of moving values between variables.
#define MD5_STEP(f, a, b, c, d, x, t, r) (a) = (b) + Rotl((a) + f((b), (c), (d)) + (x) + (t), (r))

void Transform(DWORD state[4], const BYTE block[64]) {
  DWORD x[16];
  for (int i = 0; i < 16; ++i) x[i] = session_detail::Le32(block + i * 4);
  DWORD a = state[0], b = state[1], c = state[2], d = state[3];

  MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

  // From here the message words are taken out of order: step i of this round uses word (5i + 1)
  // mod 16, so 1, 6, 11, 0.
  MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

  // Step i of the third round uses word (3i + 5) mod 16: 5, 8, 11, 14, 1.
  MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

  // Step i of the last round uses word 7i mod 16: 0, 7, 14, 5, 12.
  MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

  // Adding to the incoming state, rather than replacing it, chains the blocks, so they must be
  // transformed in message order.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_STEP
#undef MD5_I
#undef MD5_H
#undef MD5_G
#undef MD5_F

// Writes the high half of each byte first, so 0xa7 becomes "a7". It fills 33 bytes of `out` with
// the NUL and checks no size; callers do that beforehand.
void ToHex(const BYTE digest[16], char* out) {
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    out[i * 2] = hex[digest[i] >> 4];
    out[i * 2 + 1] = hex[digest[i] & 15];
  }
  out[32] = '\0';
}

}  // namespace

STATUS Md5Init(Md5Context* context) {
  if (!context) return ERR_FAILURE;
  memset(context, 0, sizeof *context);
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  return NOERROR;
}

// Works for pieces of any size. With nothing waiting, 100 bytes run one block straight from the
// caller's memory and leave 36 in `block`; 28 more complete that block and run it.
STATUS Md5Update(Md5Context* context, const void* data, size_t length) {
  if (!context || (length && !data)) return ERR_FAILURE;
  const BYTE* p = static_cast<const BYTE*>(data);
  context->total += length;
  while (length > 0) {
    // The direct path is open only while nothing waits. Otherwise later bytes would be hashed
    // ahead of the earlier ones held in `block`.
    if (context->waiting == 0 && length >= 64) {
      Transform(context->state, p);
      p += 64;
      length -= 64;
      continue;
    }
    size_t take = 64 - context->waiting;
    if (take > length) take = length;
    memcpy(context->block + context->waiting, p, take);
    context->waiting += static_cast<DWORD>(take);
    p += take;
    length -= take;
    // Emptying a full block at once keeps `waiting` between 0 and 63 between calls, which the
    // padding arithmetic in Md5Final depends on.
    if (context->waiting == 64) {
      Transform(context->state, context->block);
      context->waiting = 0;
    }
  }
  return NOERROR;
}

void Md5Final(Md5Context* context, BYTE digest[16]) {
  // Taken before any padding, because the Md5Update calls below count their own bytes into
  // `total`.
  uint64_t bits = context->total * 8;
  // The padding is one 0x80 byte followed by zeros. Its length runs from 1 (55 bytes waiting) to
  // 64 (56 waiting), so it stays inside this array.
  BYTE pad[72] = {0x80};
  // Pad to 56 bytes modulo 64, then the bit count, 64-bit little-endian.
  size_t padLen = context->waiting < 56 ? 56 - context->waiting : 120 - context->waiting;
  uint64_t total = context->total;
  // With 3 bytes waiting, 53 of padding reach 56 and the 8 length bytes fill the block. With 60
  // waiting there is no room for the length, so 60 of padding run into a second block.
  Md5Update(context, pad, padLen);
  BYTE length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<BYTE>(bits >> (8 * i));
  Md5Update(context, length, 8);
  // Only the byte count is put back. The state has absorbed the padding, so a second call gives a
  // different digest.
  context->total = total;
  for (int i = 0; i < 4; ++i) {
    // Each state word goes out lowest byte first: 0x67452301 would be written as 01 23 45 67.
    for (int j = 0; j < 4; ++j) digest[i * 4 + j] = static_cast<BYTE>(context->state[i] >> (8 * j));
  }
}

STATUS Md5FinalHex(Md5Context* context, char* out, size_t size) {
  if (!context || !out) return ERR_FAILURE;
  // Checked before Md5Final touches the context, so a caller with too small a buffer can try again
  // with a larger one.
  if (size < kMd5HexSize) return ERR_NOT_FIT;
  BYTE digest[16];
  Md5Final(context, digest);
  ToHex(digest, out);
  return NOERROR;
}

STATUS Md5DigestHex(const void* data, size_t length, char* out, size_t size) {
  if (!data || !out || length == 0) return ERR_FAILURE;
  if (size < kMd5HexSize) return ERR_NOT_FIT;
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, data, length);
  return Md5FinalHex(&context, out, size);
}

// ---------------------------------------------------------------------------------------------
// CD storage attachments.

CdStorageImageDigest::CdStorageImageDigest() { Md5Init(&md5_); }

// A layout error sticks in `status_` and is returned by each later call. A null piece with a
// length is refused without being recorded, so feeding can continue after it.
STATUS CdStorageImageDigest::Feed(const BYTE* data, size_t length) {
  if (status_) return status_;
  if (length && !data) return ERR_FAILURE;
  pending_.insert(pending_.end(), data, data + length);
  status_ = Parse();
  return status_;
}

// Consumes as much of `pending_` as is complete, with `pos` as the count of bytes used up. The
// layout is a segment count, one 2-byte size per segment, then the segments, each a 2-byte type
// followed by records. Running out of bytes is no error: the members keep the position and the
// next Feed resumes there.
STATUS CdStorageImageDigest::Parse() {
  size_t pos = 0;
  const size_t n = pending_.size();
  const BYTE* p = pending_.data();
  if (!headerDone_) {
    if (n < 2) return NOERROR;
    WORD count = session_detail::Le16(p);
    if (count == 0 || count > 1000) return ERR_FAILURE;
    // A count of 3 needs 8 header bytes. Nothing is consumed before they are all there, so the
    // count is simply read again with the next piece.
    if (n < 2 + 2u * count) return NOERROR;
    segmentCount_ = count;
    sizes_.resize(count);
    for (WORD i = 0; i < count; ++i) sizes_[i] = session_detail::Le16(p + 2 + 2 * i);
    pos = 2 + 2u * count;
    headerDone_ = true;
    segmentIndex_ = 0;
    segmentLeft_ = sizes_[0];
    typeDue_ = true;
  }
  while (segmentIndex_ < segmentCount_) {
    // Steps on as soon as a segment is used up, without needing another byte, so the last record
    // also completes the layout. A segment of size 0 is passed over without a type word.
    if (segmentLeft_ == 0) {
      if (++segmentIndex_ >= segmentCount_) break;
      segmentLeft_ = sizes_[segmentIndex_];
      typeDue_ = true;
      continue;
    }
    if (typeDue_) {
      if (segmentLeft_ < 2) return ERR_FAILURE;
      if (n - pos < 2) break;
      pos += 2;
      segmentLeft_ -= 2;
      typeDue_ = false;
      continue;
    }
    // One record: its header tells its length; it must lie within the segment.
    if (n - pos < 2) break;
    WORD stored = session_detail::Le16(p + pos);
    WORD headerSize = CdHeaderSizeOf(stored);
    if (n - pos < headerSize) break;
    DWORD length;
    // The length sits in one of three places: a DWORD or a WORD after the signature, or the
    // signature's own high byte, where 0x0C31 would mean 12 bytes.
    switch (CdHeaderFormOf(stored)) {
      case CdHeaderForm::Long:
        length = session_detail::Le32(p + pos + 2);
        break;
      case CdHeaderForm::Word:
        length = session_detail::Le16(p + pos + 2);
        break;
      default:
        length = stored >> 8;
        break;
    }
    // Refusing a length shorter than the record's own header also rules out 0, with which the loop
    // would never move on.
    if (length < headerSize || length > segmentLeft_) return ERR_FAILURE;
    // Records are padded to an even length that the stored length leaves out: 7 bytes take up 8.
    // The cap allows for a last record whose segment ends without the pad byte.
    DWORD advance = length + (length & 1);
    if (advance > segmentLeft_) advance = segmentLeft_;
    if (n - pos < advance) break;
    if (CdNormalizeSignature(stored) == kImageSigSegment && length >= kImageSegmentDataOffset) {
      // The declared data size is cut to what the record really holds, so the digest never takes
      // in bytes of the next record.
      DWORD dataSize = session_detail::Le16(p + pos + 6);
      DWORD room = length - kImageSegmentDataOffset;
      Md5Update(&md5_, p + pos + kImageSegmentDataOffset, dataSize < room ? dataSize : room);
    }
    pos += advance;
    segmentLeft_ -= advance;
  }
  if (segmentIndex_ >= segmentCount_) {
    pending_.clear();  // whatever follows the layout is not part of it
  } else {
    // Drops only what was consumed; an unfinished header or record moves to the front, where the
    // next piece is appended to it.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  return NOERROR;
}

// A complete layout without image segments still succeeds and gives the digest of an empty
// message.
STATUS CdStorageImageDigest::FinishHex(char* out, size_t size) {
  if (status_) return status_;
  // Only a layout read to its end gives a digest.
  if (!headerDone_ || segmentIndex_ < segmentCount_) return ERR_FAILURE;
  return Md5FinalHex(&md5_, out, size);
}

// ---------------------------------------------------------------------------------------------
// Attachments and image resources.

namespace {

// The first $FILE item of the note whose file name equals `fileName` (same length, without
// regard to case).
STATUS FindAttachment(NOTEHANDLE note, const char* fileName, BLOCKID* found) {
  size_t want = strlen(fileName);
  BLOCKID item, value;
  WORD type;
  DWORD valueLen;
  STATUS s = NSFItemInfo(note, "$FILE", 5, &item, &type, &value, &valueLen);
  while (s == NOERROR) {
    const BYTE* v = OSLockBlock(const BYTE, value);
    if (v && type == TYPE_OBJECT && valueLen >= 2 + sizeof(FILEOBJECT)) {
      FILEOBJECT fo;
      // Copied out because the object descriptor follows a 2-byte type word and need not be
      // aligned for direct access.
      memcpy(&fo, v + 2, sizeof fo);
      const char* name = reinterpret_cast<const char*>(v + 2 + sizeof fo);
      // Bytes of the value left for the name. The name is compared by count, not by a NUL, so
      // `want` must lie within this room.
      size_t room = valueLen - 2 - sizeof fo;
      if (fo.FileNameLength == want && want <= room && strncasecmp(name, fileName, want) == 0) {
        OSUnlockBlock(value);
        *found = item;
        return NOERROR;
      }
    }
    if (v) OSUnlockBlock(value);
    // `item` is both the starting point and the result, so the search continues behind the item
    // just examined.
    s = NSFItemInfoNext(note, item, "$FILE", 5, &item, &type, &value, &valueLen);
  }
  return s == ERR_ITEM_NOT_FOUND ? ERR_BAD_ARG : s;
}

STATUS FeedMd5(const BYTE* bytes, DWORD length, void* ctx) {
  return Md5Update(static_cast<Md5Context*>(ctx), bytes, length);
}

STATUS FeedStorage(const BYTE* bytes, DWORD length, void* ctx) {
  return static_cast<CdStorageImageDigest*>(ctx)->Feed(bytes, length);
}

// Checks the caller's digest buffer, finds the attachment and hands its bytes to `feed`.
STATUS FeedAttachment(NOTEHANDLE note, const char* out, size_t size, const char* fileName,
                      WORD extractFlags, NOTEEXTRACTCALLBACK feed, void* ctx) {
  if (!out || !fileName) return ERR_BAD_ARG;
  if (size < kMd5HexSize) return ERR_NOT_FIT;
  BLOCKID item;
  STATUS s = FindAttachment(note, fileName, &item);
  if (s) return s;
  return NSFNoteExtractWithCallback(note, item, nullptr, extractFlags, feed, ctx);
}

// A record of an image resource's "$ImageData" values, as a node for the image routines.
struct ImageRecordNode {
  WORD signature;
  DWORD length;
  // Points into a locked item value; it is valid only while that value stays locked.
  const BYTE* bytes;
  const ImageRecordNode* next;
};

struct CollectContext {
  std::vector<ImageRecordNode>* nodes;
};

STATUS CollectRecord(const BYTE* record, WORD signature, DWORD length, void* ctx) {
  auto* c = static_cast<CollectContext*>(ctx);
  // `next` stays null here, because a later push_back may move the nodes and leave any link
  // dangling.
  c->nodes->push_back({signature, length, record, nullptr});
  return NOERROR;
}

}  // namespace

STATUS GetAttachmentMD5(NOTEHANDLE note, char* out, size_t size, const char* fileName,
                        WORD extractFlags) {
  Md5Context context;
  Md5Init(&context);
  // A failed look-up or extraction returns before the digest is written, so `out` never receives
  // the digest of part of a file.
  STATUS s = FeedAttachment(note, out, size, fileName, extractFlags, FeedMd5, &context);
  if (s) return s;
  return Md5FinalHex(&context, out, size);
}

STATUS GetAttachedImageMD5(NOTEHANDLE note, char* out, size_t size, const char* fileName) {
  CdStorageImageDigest digest;
  STATUS s = FeedAttachment(note, out, size, fileName, 0, FeedStorage, &digest);
  if (s) return s;
  return digest.FinishHex(out, size);
}

STATUS GetImageResourceMD5(LSXLsiSession* session, DBHANDLE db, const char* name, char* out,
                           size_t size) {
  (void)session;
  if (!name || !*name || !out) return ERR_FAILURE;
  if (size < kMd5HexSize) return ERR_NOT_FIT;
  NOTEID id = 0;
  STATUS s = NIFFindDesignNoteExt(db, name, NOTE_CLASS_FORM, "+i", &id, 0);
  if (s == ERR_NOT_FOUND) return ERR_ITEM_NOT_FOUND;
  if (s) return s;
  NOTEHANDLE note = 0;
  s = NSFNoteOpen(db, id, 0, &note);
  if (s) return s;
  // The records of every "$ImageData" value, in order, chained as one list.
  std::vector<BLOCKID> locked;
  std::vector<ImageRecordNode> nodes;
  CollectContext ctx{&nodes};
  BLOCKID item, value;
  WORD type;
  DWORD valueLen;
  STATUS walk = NSFItemInfo(note, "$ImageData", 10, &item, &type, &value, &valueLen);
  while (walk == NOERROR) {
    const BYTE* v = OSLockBlock(const BYTE, value);
    if (v) {
      // The value stays locked after its records are collected, because the nodes keep pointers
      // into it.
      locked.push_back(value);
      if (type == TYPE_COMPOSITE) EnumCompositeValue(v, valueLen, CollectRecord, &ctx);
    }
    walk = NSFItemInfoNext(note, item, "$ImageData", 10, &item, &type, &value, &valueLen);
  }
  // Linked only now that the vector has stopped growing. Writing the bound as i + 1 keeps it
  // correct for an empty vector, where size() - 1 would wrap.
  for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].next = &nodes[i + 1];
  s = ERR_ITEM_NOT_FOUND;
  for (const ImageRecordNode& node : nodes) {
    if (node.signature == kImageSigHeader) {
      s = Md5ImageDigestHex(&node, out, size);
      // The output arguments were checked above, so this failure can only mean that no image data
      // follows the header. Only the first header is tried.
      if (s == ERR_FAILURE) s = ERR_ITEM_NOT_FOUND;
      break;
    }
  }
  // The values belong to the note, so they are unlocked before it is closed, and only after the
  // digest has read them.
  for (BLOCKID b : locked) OSUnlockBlock(b);
  NSFNoteClose(note);
  return s;
}

// ---------------------------------------------------------------------------------------------
// MIME encoded words.

namespace {

// The encoded word for the first `n` bytes of `text`, JSON-escaped when asked.
std::string MimeWord(const char* text, size_t n, bool encode, bool json) {
  std::string word;
  if (encode) {
    word = "=?UTF-8?B?";
    std::string b64(Base64EncodedLength(static_cast<DWORD>(n), false, false) + 1, '\0');
    DWORD written = 0;
    Base64EncodeData(nullptr, b64.data(), static_cast<DWORD>(b64.size()), text,
                     static_cast<DWORD>(n), nullptr, kBase64LineCrLf, false, &written);
    // `written` is the real length of the base64; the spare byte in the buffer must not get into
    // the word.
    word.append(b64.data(), written);
    word += "?=";
  } else {
    word.assign(text, n);
  }
  if (!json) return word;
  std::string escaped;
  AppendJsonEscaped(escaped, word);
  return escaped;
}

// The start of the UTF-8 character that holds byte `n` (n itself when it starts one).
size_t Utf8Boundary(const char* text, size_t n) {
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  // Continuation bytes have the form 10xxxxxx. In the bytes 61 C3 A9, position 2 moves back to 1,
  // where the two-byte character starts.
  return n;
}

}  // namespace

STATUS EncodeMimeHeaderWord(LSXLsiSession* session, const char* text, char* dest, size_t size,
                            WORD code, bool encode, bool json) {
  (void)session;
  (void)code;
  if (!dest || size == 0) return ERR_BAD_ARG;
  dest[0] = '\0';
  if (!text) return NOERROR;
  size_t len = strlen(text);
  size_t room = size - 1;
  size_t limit = json && kJsonInPlaceLimit < room ? kJsonInPlaceLimit : room;
  // Start near the longest text that can fit, then shorten one character at a time.
  size_t n = len;
  if (encode) {
    // The 12 characters are the wrapper, 10 in front and 2 behind; every 4 base64 characters carry
    // 3 bytes. A limit of 159 leaves 147, thus 36 groups or 108 bytes of text.
    size_t most = limit > 12 ? (limit - 12) / 4 * 3 : 0;
    if (n > most) n = Utf8Boundary(text, most);
  } else if (n > limit) {
    n = Utf8Boundary(text, limit);
  }
  std::string word = MimeWord(text, n, encode, json);
  // Escaping can still lengthen the word past the estimate. Each pass drops the last whole
  // character and builds the word again from the shorter text.
  while (word.size() > limit && n > 0) {
    n = Utf8Boundary(text, n - 1);
    word = MimeWord(text, n, encode, json);
  }
  // Even with no text left, the wrapper alone can exceed a very small limit; the result is then
  // empty rather than a broken word.
  if (word.size() > limit) word.clear();
  memcpy(dest, word.data(), word.size());
  dest[word.size()] = '\0';
  if (n == len) return NOERROR;
  // Shortened: by the buffer, unless the 159-character limit alone would have cut as much.
  bool byLimit = json && kJsonInPlaceLimit <= room;
  // With `json`, a buffer of 160 bytes has room for 159 characters, so a cut answers 0; with 100
  // bytes the buffer is the tighter bound and the answer is ERR_NOT_FIT.
  return byLimit ? NOERROR : ERR_NOT_FIT;
}
