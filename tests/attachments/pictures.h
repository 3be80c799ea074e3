// Test pictures made with libgd, record-node chains built from CD records, and the outside
// decoders (Python's imaging library, `file`) that check what the library writes.
#pragma once

#include <gd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "records/records.h"
#include "support/cd_builder.h"
#include "support/process.h"
#include "support/test_env.h"

namespace pictures {

using tolva_test::Bytes;

enum class Kind { Gif, Png, Jpeg, Bmp };

// A palette picture of `w` x `h` with a pattern of `colours` colours (index = (x + 2y) % colours).
inline gdImagePtr PaletteImage(int w, int h, int colours = 7) {
  gdImagePtr im = gdImageCreate(w, h);
  for (int i = 0; i < colours; ++i) gdImageColorAllocate(im, (i * 37) % 256, (i * 91) % 256, (i * 53) % 256);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) gdImageSetPixel(im, x, y, (x + 2 * y) % colours);
  return im;
}

inline Bytes Encode(gdImagePtr im, Kind kind) {
  int size = 0;
  void* data = nullptr;
  switch (kind) {
    case Kind::Gif: data = gdImageGifPtr(im, &size); break;
    case Kind::Png: data = gdImagePngPtr(im, &size); break;
    case Kind::Jpeg: data = gdImageJpegPtr(im, &size, 90); break;
    case Kind::Bmp: data = gdImageBmpPtr(im, &size, 0); break;
  }
  Bytes out(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  gdFree(data);
  return out;
}

inline Bytes Make(Kind kind, int w, int h) {
  gdImagePtr im = PaletteImage(w, h);
  Bytes b = Encode(im, kind);
  gdImageDestroy(im);
  return b;
}

// The Python that has the imaging library (Debian's, also when another python3 comes first).
inline std::string Python() {
  return std::system("test -x /usr/bin/python3") == 0 ? "/usr/bin/python3" : "python3";
}

inline bool HavePil() {
  return tolva_test::RunCommand(Python() + " -c 'import PIL' 2>/dev/null") == 0;
}

// "W H FORMAT" of the picture file by the imaging library.
inline std::string PilSize(const std::string& path) {
  std::string out;
  tolva_test::RunCommand(Python() + " -c 'import sys; from PIL import Image; i = Image.open(sys.argv[1]); "
                                    "print(i.size[0], i.size[1], i.format)' '" + path + "'",
                         &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The pixels of the picture as RGB bytes, in hexadecimal, by the imaging library.
inline std::string PilPixels(const std::string& path) {
  std::string out;
  tolva_test::RunCommand(Python() + " -c 'import sys; from PIL import Image; "
                                    "print(Image.open(sys.argv[1]).convert(\"RGB\").tobytes().hex())' '" +
                             path + "'",
                         &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// What `file -b` says of the file.
inline std::string FileType(const std::string& path) {
  std::string out;
  tolva_test::RunCommand("file -b '" + path + "'", &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A chain of record nodes over records held by the chain (numbered from 1).
class NodeChain {
 public:
  explicit NodeChain(const std::vector<tolva_test::CdRecord>& records) {
    for (const auto& r : records) Add(r.Stored(), r.signature(), r.length());
    Link();
  }
  NodeChain() = default;
  void Add(Bytes stored, WORD signature, DWORD length) {
    bytes_.push_back(std::make_unique<Bytes>(std::move(stored)));
    auto node = std::make_unique<RecordNode>();
    node->signature = signature;
    node->length = length;
    node->bytes = bytes_.back()->data();
    nodes_.push_back(std::move(node));
  }
  void Link() {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      nodes_[i]->number = DWORD(i + 1);
      nodes_[i]->previous = i ? nodes_[i - 1].get() : nullptr;
      nodes_[i]->next = i + 1 < nodes_.size() ? nodes_[i + 1].get() : nullptr;
    }
  }
  RecordNode* at(size_t i) { return nodes_[i].get(); }
  RecordNode* first() { return nodes_.empty() ? nullptr : nodes_[0].get(); }
  size_t size() const { return nodes_.size(); }

 private:
  std::vector<std::unique_ptr<Bytes>> bytes_;
  std::vector<std::unique_ptr<RecordNode>> nodes_;
};

// Records of a byte string laid one after the other (type word excluded), as a chain.
inline void ParseRecords(const Bytes& b, NodeChain* chain) {
  size_t i = 0;
  while (i + 2 <= b.size()) {
    WORD w = WORD(b[i] | (b[i + 1] << 8));
    WORD sig;
    DWORD len;
    if (w >= 0xFF00) {
      sig = w;
      len = WORD(b[i + 2] | (b[i + 3] << 8));
    } else if (w >> 8) {
      sig = w & 0xFF;
      len = w >> 8;
    } else {
      sig = w & 0xFF;
      len = tolva_test::DwordAt(b.data(), i + 2);
    }
    if (len < 2 || i + len > b.size()) break;
    size_t end = i + len + (len & 1) < b.size() ? i + len + (len & 1) : b.size();
    chain->Add(Bytes(b.begin() + i, b.begin() + end), sig, len);
    i += len + (len & 1);
  }
  chain->Link();
}

}  // namespace pictures
