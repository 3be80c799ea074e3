// Paragraph definitions expanded, fields switched to the HTML editor or from MIME, images and
// attachment icons written as zip members (checked by unzip and Python's zipfile).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunk/whole_chunk.h"
#include "engine/editor_zip.h"
#include "engine/fixture_item.h"
#include "platform/item.h"
#include "support/process.h"
#include "zip/writer.h"

namespace engine_test {
namespace {

using namespace tolva_test;

// Signatures of the two record types the field tests build and then look for again in the note.
constexpr WORD kField = 0xFF8A, kExtField = 0xFFB0;

// Builds a field record with a fixed part of 36 bytes: the type word at offset 6, the name's
// length at 30, and the name itself after the fixed part. FieldName reads the same layout back, so
// the two must change together.
CdRecord NamedField(const std::string& name, WORD type) {
  CdRecord r(kField);
  r.SizeTo(36).SetWord(6, type).SetWord(30, static_cast<WORD>(name.size()));
  r.AddText(name);
  return r;
}
// One piece of image data: 10 fixed bytes with the data length at offset 6, then the data.
CdRecord Segment(const std::string& data) {
  return CdRecord(124).SizeTo(10).SetWord(6, static_cast<WORD>(data.size())).AddText(data);
}

class EditorZip : public WholeChunkTest {
 protected:
  // The name does not have to start right after the fixed part: three other variable pieces come
  // first, with their lengths at 22, 24 and 28. When those are 0, the name "Mime" is bytes 36 to
  // 39.
  std::string FieldName(const Rec& r) {
    const size_t at = 36 + WordAt(r.bytes.data(), 22) + WordAt(r.bytes.data(), 24) +
                      WordAt(r.bytes.data(), 28);
    return std::string(r.bytes.begin() + at, r.bytes.begin() + at + WordAt(r.bytes.data(), 30));
  }
  // A member's bytes read back by Python's zipfile ("" when absent), after `unzip -t` passed.
  std::string Member(const std::string& zip, const std::string& name, bool test = true) {
    std::string out;
    if (test && HaveTool("unzip")) {
      EXPECT_EQ(RunCommand("unzip -t '" + zip + "'", &out), 0) << out;
    }
    // The same string took the output of unzip, so it is emptied before Python writes the member
    // into it.
    out.clear();
    // Both names are passed in single quotes on a shell command line, so neither may contain a
    // single quote.
    RunCommand("/usr/bin/python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
               "sys.stdout.buffer.write(z.read(sys.argv[2]) if sys.argv[2] in z.namelist() "
               "else b'')\" '" + zip + "' '" + name + "'",
               &out);
    return out;
  }
};

TEST_F(EditorZip, ExpandPabDefs) {
  // One definition has the short 82-byte form and the other already has the full 90 bytes, so the
  // pass has one to expand and one to leave alone.
  Body({CdPabDefinition(1, 82), CdPabDefinition(2, 90), CdPabReference(1), CdParagraph(),
        CdText("a"), CdPabReference(2), CdParagraph(), CdText("b")});
  const Bytes longOne = NoteRecords(item)[1].bytes;
  chunk->ExpandPabDefs(nullptr);
  EXPECT_EQ(chunk->Status, 0);
  int seen = 0;
  for (const Rec& r : NoteRecords(item)) {
    if (r.signature != sig::kPabDefinition) continue;
    ASSERT_EQ(r.bytes.size(), 90u);
    if (WordAt(r.bytes.data(), 4) == 1) {
      EXPECT_EQ(WordAt(r.bytes.data(), 68) & 0x8000, 0x8000);
      // The short record grew by 8 bytes, and the new tail holds two double words, 1 at offset 82
      // and 4 at 86.
      EXPECT_EQ(DwordAt(r.bytes.data(), 82), 1u);
      EXPECT_EQ(DwordAt(r.bytes.data(), 86), 4u);
    } else {
      // A definition of full length must come through byte for byte.
      EXPECT_EQ(r.bytes, longOne);
    }
    ++seen;
  }
  // Without this count the loop would also pass if it had met no definitions at all.
  EXPECT_EQ(seen, 2);
  ExpectSound(item);
}

TEST_F(EditorZip, FieldSwitches) {
  // Rebuilds the body from scratch, because each switch rewrites the records. It has one field of
  // type 1, one of type 25, and an extension record carrying the two bits 0x10000 and 0x40.
  auto form = [&] {
    Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(),
          CdRecord(kExtField).SizeTo(24).SetDword(8, 0x10000 | 0x40), NamedField("Body", 1),
          NamedField("Mime", 25)});
  };
  form();
  // The call receives no buffer length, so the buffer has to be of the session's slot size.
  char out[kSessionTextSlotSize] = {};
  EXPECT_EQ(chunk->SwitchRTFieldsToHTMLEditor(1, nullptr, out), 0);
  EXPECT_STREQ(out, "Body_EF");
  std::vector<std::string> names;
  for (const Rec& r : NoteRecords(item)) {
    if (r.signature == kField) names.push_back(FieldName(r));
    if (r.signature == kExtField) {
      // The mask 0x10040 is both bits together, so neither may remain.
      EXPECT_EQ(DwordAt(r.bytes.data(), 8) & 0x10040, 0u);
    }
  }
  // Only the type 1 field is renamed; the one of type 25 keeps its name.
  EXPECT_EQ(names, (std::vector<std::string>{"Body_EF", "Mime"}));
  char fields[256] = {};
  // Entries count from 0, so the count less one is the last, where the new name is expected.
  EXPECT_GT(NSFItemGetTextListEntry(item->hNote, "$Fields",
                                    NSFItemGetTextListEntries(item->hNote, "$Fields") - 1, fields,
                                    sizeof fields),
            0);
  EXPECT_STREQ(fields, "Body_EF");
  ExpectSound(item);

  // Without renaming the field keeps its name and its mark.
  form();
  EXPECT_EQ(chunk->SwitchRTFieldsToHTMLEditor(0, nullptr, out), 0);
  EXPECT_STREQ(out, "Body");
  for (const Rec& r : NoteRecords(item))
    if (r.signature == kExtField) {
      EXPECT_EQ(DwordAt(r.bytes.data(), 8) & 0x10000, 0x10000u);
    }

  // MIME to rich text: the name's letters in any case, its length exactly.
  form();
  // A name that matches only in part returns 0 like a success but changes no field, while an empty
  // name is refused with 1028. The type is therefore checked after both calls.
  EXPECT_EQ(chunk->SwitchRTFieldToNotSaveAsMIME("MIM"), 0);
  EXPECT_EQ(chunk->SwitchRTFieldToNotSaveAsMIME(""), 1028);
  for (const Rec& r : NoteRecords(item))
    if (r.signature == kField && FieldName(r) == "Mime") {
      EXPECT_EQ(WordAt(r.bytes.data(), 6), 25);
    }
  EXPECT_EQ(chunk->SwitchRTFieldToNotSaveAsMIME("mime"), 0);
  for (const Rec& r : NoteRecords(item))
    if (r.signature == kField) {
      // Body had type 1 from the start and Mime has gone from 25 to 1, so every field must now
      // match.
      EXPECT_EQ(WordAt(r.bytes.data(), 6), 1);
    }
  ExpectSound(item);
}

TEST_F(EditorZip, ImagesAndAttachmentIconsAsMembers) {
  // 26 bytes in all, stored below as two segments of 10 and 16 bytes, so the member is right only
  // if both are joined in order.
  const std::string gif = "GIF89a" + std::string(20, 'x');
  // The header counts 2 segments. The hotspot strings hold two names with a zero byte between
  // them, so their lengths are given explicitly, as in 10 + 1 + 18 = 29; a plain literal would end
  // at the zero.
  Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(), Bracket(sig::kBegin, 153),
        CdRecord(153).SizeTo(40), CdRecord(125).SizeTo(28).SetDword(16, 2),
        Segment(gif.substr(0, 10)), Segment(gif.substr(10)), Bracket(sig::kEnd, 153),
        CdHotspotBegin(4, 0, std::string("report.pdf\0C:\\docs\\report.pdf", 29)),
        CdText("report.pdf"), CdHotspotEnd(),
        CdHotspotBegin(4, 0, std::string("../../evil.txt\0evil.txt", 23)), CdText("evil"),
        CdHotspotEnd()});
  // Writing to the archive only reads the item, so its bytes must be the same afterwards.
  const std::string before = AllBytes();
  const std::string path = folder_.data() + "/out.zip";
  {
    zipstorage archive(session.get());
    ASSERT_EQ(OpenZipWriter(&archive, kZipCreate, path.c_str()), 0);
    EXPECT_EQ(chunk->AddImageToZip(&archive, "images/picture.gif"), 0);
    char manifest[4096] = "<manifest>\r\n";
    // The session only borrows this local buffer. It is set back to null after the call, before
    // the buffer goes out of scope.
    EpubManifestText(session.get()) = manifest;
    EXPECT_EQ(chunk->AddAttachmentsToZip(&archive, "EPUB/xhtml/abc"), 0);
    EpubManifestText(session.get()) = nullptr;
    // The id is the member's path without its extension and with slashes turned into underscores.
    EXPECT_NE(std::string(manifest).find("<item href=\"EPUB/xhtml/abc/report.gif\" "
                                         "id=\"EPUB_xhtml_abc_report\" media-type=\"image/gif\"/>"),
              std::string::npos)
        << manifest;
    // Without a manifest nothing is written.
    EXPECT_EQ(chunk->AddAttachmentsToZip(&archive, "other"), 0);
    // A zip's directory is written at its end, so the archive has to be closed before the tools
    // can read it.
    EXPECT_EQ(CloseZipWriter(&archive), 0);
  }
  EXPECT_EQ(Member(path, "images/picture.gif"), gif);
  // The icon takes the attachment's name with the extension changed to gif. Only the first four
  // bytes are compared, enough to show that an image was written.
  EXPECT_EQ(Member(path, "EPUB/xhtml/abc/report.gif").substr(0, 4), "GIF8");
  EXPECT_EQ(Member(path, "other/report.gif"), "");
  // A path in the attachment's name does not reach the member's name.
  EXPECT_EQ(Member(path, "EPUB/xhtml/abc/evil.gif").substr(0, 4), "GIF8");
  EXPECT_EQ(AllBytes(), before);

  // A header that counts more segments than follow: the member holds what there is, closed.
  Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(),
        CdRecord(125).SizeTo(28).SetDword(16, 3), Segment("GIF89a"), CdText("after")});
  const std::string shortOne = folder_.data() + "/short.zip";
  {
    zipstorage archive(session.get());
    ASSERT_EQ(OpenZipWriter(&archive, kZipCreate, shortOne.c_str()), 0);
    EXPECT_EQ(chunk->AddImageToZip(&archive, "short.gif"), 0);
    EXPECT_EQ(CloseZipWriter(&archive), 0);
  }
  EXPECT_EQ(Member(shortOne, "short.gif"), "GIF89a");

  // A bitmap first: nothing.
  Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(), CdRecord(149).SizeTo(30),
        CdRecord(125).SizeTo(28).SetDword(16, 1), Segment("GIF89a")});
  // The graphic after the bitmap is complete with its one segment, so it is the bitmap ahead of it
  // that keeps the member from being written.
  const std::string second = folder_.data() + "/second.zip";
  {
    zipstorage archive(session.get());
    ASSERT_EQ(OpenZipWriter(&archive, kZipCreate, second.c_str()), 0);
    EXPECT_EQ(chunk->AddImageToZip(&archive, "none.gif"), 0);
    // A null archive is no error either: the call returns 0.
    EXPECT_EQ(chunk->AddImageToZip(nullptr, "none.gif"), 0);
    CloseZipWriter(&archive);
  }
  // The archive has no members, and unzip -t reports an empty archive as a problem, so that check
  // is switched off here.
  EXPECT_EQ(Member(second, "none.gif", /*test=*/false), "");
}

// An icon that cannot be stored fails the pass, and the manifest lists no member the package
// lacks.
TEST_F(EditorZip, AnIconThatCannotBeStoredIsNotListed) {
  Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(),
        CdHotspotBegin(4, 0, std::string("report.pdf\0report.pdf", 21)), CdText("report.pdf"),
        CdHotspotEnd()});
  const std::string path = folder_.data() + "/closed.zip";
  zipstorage archive(session.get());
  // The archive is opened and closed again at once, which makes the later write fail without
  // needing a full disk or a bad path.
  ASSERT_EQ(OpenZipWriter(&archive, kZipCreate, path.c_str()), 0);
  ASSERT_EQ(CloseZipWriter(&archive), 0);  // no member can be written any more
  char manifest[4096] = "<manifest>\r\n";
  EpubManifestText(session.get()) = manifest;
  EXPECT_NE(chunk->AddAttachmentsToZip(&archive, "EPUB/xhtml/abc"), 0);
  EpubManifestText(session.get()) = nullptr;
  // The text must be exactly what it was before the call, so an entry may be added only once its
  // icon has been stored.
  EXPECT_STREQ(manifest, "<manifest>\r\n");
}

}  // namespace
}  // namespace engine_test
