// MD5 digests (RFC 1321) as 32 lower-case hexadecimal digits, one-shot and incremental, over
// buffers, image records, attachments and image resources; and MIME encoded words for mail
// headers.
//
// The bit count is kept in 64 bits, so messages of any length digest correctly.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/status.h"
#include "platform/types.h"
#include "session/base64.h"

class LSXLsiSession;

// Digest text: 32 hexadecimal digits and a NUL.
constexpr size_t kMd5HexSize = 33;

// Incremental digest state, owned by the caller.
struct Md5Context {
  DWORD state[4];  // A, B, C, D
  uint64_t total;  // bytes added so far
  DWORD waiting;   // bytes waiting in block
  BYTE block[64];
};

// Clears the context and sets the initial state. ERR_FAILURE without a context.
STATUS Md5Init(Md5Context* context);
// Adds `length` bytes. ERR_FAILURE without a context, or without data for a non-zero length.
STATUS Md5Update(Md5Context* context, const void* data, size_t length);
// Pads, finishes and writes the digest text into `out` (`size` bytes, at least 33; else
// ERR_NOT_FIT and nothing is written). The context must be initialised again before reuse.
STATUS Md5FinalHex(Md5Context* context, char* out, size_t size);

// One-shot digest of `length` bytes. ERR_FAILURE without data, without output or for a length
// of 0 (the incremental form digests an empty message); ERR_NOT_FIT for an output of fewer
// than 33 bytes.
STATUS Md5DigestHex(const void* data, size_t length, char* out, size_t size);

// The raw 16-byte digest (the test helpers and the hex forms use it).
void Md5Final(Md5Context* context, BYTE digest[16]);

// Digest of the image data that follows an image header node: as many bytes as the image
// declares (the DWORD at offset 4 of a signature-82 record right after the header when there
// is one, else the header's image size at offset 12), read across the image segments; bytes
// the segments do not hold count as zeros. ERR_FAILURE when the node is not an image header
// followed by image data; ERR_NOT_FIT for an output of fewer than 33 bytes.
template <class Node>
STATUS Md5ImageDigestHex(const Node* header, char* out, size_t size);

// Digest of the image of the image resource `name` of database `db`: its design note (class
// form, flags "+i"), its "$ImageData" records, the first image header among them. Answers 0;
// ERR_FAILURE without a name; ERR_ITEM_NOT_FOUND when the resource or its image header is not
// found; the platform status of a failed open.
STATUS GetImageResourceMD5(LSXLsiSession* session, DBHANDLE db, const char* name, char* out,
                           size_t size);

// Digest of the content of the first attachment of the note named `fileName` (same length,
// without regard to case). ERR_BAD_ARG when no attachment of that name exists; the platform
// status of a failed look-up or extraction.
STATUS GetAttachmentMD5(NOTEHANDLE note, char* out, size_t size, const char* fileName,
                        WORD extractFlags);

// Digest of an image kept as CD records in an attachment (CD storage): the image data of its
// image segment records, equal to Md5ImageDigestHex of the same image held in rich text.
// As GetAttachmentMD5; ERR_FAILURE for a malformed storage layout.
STATUS GetAttachedImageMD5(NOTEHANDLE note, char* out, size_t size, const char* fileName);

// Reads the CD storage layout of a stored graphic as it arrives in pieces and digests the data
// of its image segment records. A record split between pieces is held back until it is whole.
class CdStorageImageDigest {
 public:
  CdStorageImageDigest();
  // Feeds the next piece. ERR_FAILURE once the layout proved malformed (a segment count of 0
  // or above 1,000, a record that does not fit its segment); later pieces are ignored.
  STATUS Feed(const BYTE* data, size_t length);
  // ERR_FAILURE when the layout was malformed or ended inside a header or record, else 0 and
  // the digest text (ERR_NOT_FIT for an output of fewer than 33 bytes).
  STATUS FinishHex(char* out, size_t size);

 private:
  STATUS Parse();
  Md5Context md5_;
  std::vector<BYTE> pending_;  // bytes not yet consumed: at most one header or record
  bool headerDone_ = false;
  bool typeDue_ = false;
  WORD segmentCount_ = 0;
  WORD segmentIndex_ = 0;
  DWORD segmentLeft_ = 0;
  std::vector<WORD> sizes_;
  STATUS status_ = NOERROR;
};

// A MIME encoded word of `text` into `dest` (`size` bytes): with `encode`, "=?UTF-8?B?", the
// base64 of the text's bytes on one line and "?=" (the caller passes UTF-8 text); without it,
// the text itself. With `json` the result is then JSON-escaped and kept to 159 characters.
// When the result would not fit (the buffer, or 159 characters with `json`), the text is
// shortened at a UTF-8 character boundary so that the word stays whole and decodable; the
// answer is then ERR_NOT_FIT when the buffer was the reason, 0 when the 159-character limit
// was. ERR_BAD_ARG without a destination; a null text gives an empty destination and 0.
// `code` is reserved (callers pass 0).
STATUS EncodeMimeHeaderWord(LSXLsiSession* session, const char* text, char* dest, size_t size,
                            WORD code, bool encode, bool json);

// ---------------------------------------------------------------------------------------------

template <class Node>
STATUS Md5ImageDigestHex(const Node* header, char* out, size_t size) {
  using T = ImageNodeTraits<Node>;
  if (!out) return ERR_FAILURE;
  if (size < kMd5HexSize) return ERR_NOT_FIT;
  const Node* segment = FirstImageSegment(header);
  if (!segment) return ERR_FAILURE;
  DWORD declared = 0;
  const Node* second = T::Next(header);
  if (T::Signature(second) == kImageSigHeader2 && T::Length(second) >= 8) {
    declared = session_detail::Le32(T::Bytes(second) + 4);
  } else if (T::Length(header) >= 16) {
    declared = session_detail::Le32(T::Bytes(header) + 12);
  }
  Md5Context context;
  Md5Init(&context);
  DWORD offset = 0;
  BYTE block[64];
  uint64_t left = declared;
  while (left > 0) {
    ReadImageData64(segment, offset, block);
    size_t n = left < 64 ? static_cast<size_t>(left) : 64;
    Md5Update(&context, block, n);
    left -= n;
  }
  return Md5FinalHex(&context, out, size);
}
