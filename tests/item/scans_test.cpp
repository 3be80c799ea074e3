// Scans of stored rich text: element kinds, the 25 rendering-feature counts (real rich text
// against an independent Python reading), named elements (formula names too), the image-listing
// copy, and CD files in and out.
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "item/copier.h"
#include "item/scans.h"
#include "item_fixture.h"
#include "item_records.h"
#include "platform/formula/formula.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "records/writer.h"
#include "support/process.h"

namespace {

using namespace item_test;
using tolva_test::CdHotspotBegin;
using tolva_test::CdPabDefinition;
using tolva_test::CdPabReference;
using tolva_test::CdText;
using tolva_test::CompositeValue;
using tolva_test::FontId;

CdRecord Hotspot(WORD type, DWORD flags = 0, WORD signature = SIG_CD_HOTSPOTBEGIN) {
  return CdHotspotBegin(type, flags, "", signature);
}
CdRecord Begin(WORD bracketed) { return CdRecord(SIG_CD_BEGIN).AddWord(0).AddWord(bracketed); }
CdRecord End(WORD bracketed) { return CdRecord(SIG_CD_END).AddWord(0).AddWord(bracketed); }
CdRecord PreTable(BYTE viewer, DWORD flags = 0, WORD rows = 0) {
  return CdRecord(SIG_CD_PRETABLEBEGIN).SetDword(4, flags).SetByte(18, viewer).SetWord(20, rows);
}
CdRecord Border(WORD style, WORD width, WORD inner = 0, WORD outer = 0) {
  CdRecord r(SIG_CD_BORDERINFO);
  r.SetWord(8, style);
  for (int i = 0; i < 4; ++i) r.SetWord(10 + 2 * i, width);
  r.SetWord(26, inner).SetWord(34, outer).SizeTo(42);
  return r;
}
// A resource reference: type, class, flags and the name (or compiled formula) as its anchor.
CdRecord Resource(WORD type, WORD cls, const std::string& name, DWORD flags = 0,
                  WORD signature = SIG_CD_HREF) {
  CdRecord r(signature);
  r.AddDword(flags).AddWord(type).AddWord(cls).AddWord(static_cast<WORD>(name.size()));
  r.AddWord(0).AddWord(0).AddZeros(8).AddZeros(8).AddText(name);
  return r;
}

class Scans : public ItemTest {
 protected:
  std::unique_ptr<TolvaRTItem> ItemOver(const std::vector<Bytes>& values, NOTEID* id = nullptr) {
    std::vector<std::pair<std::string, Bytes>> items;
    for (const Bytes& v : values) items.push_back({"Body", v});
    NOTEID made = AddDocument(items);
    if (id) *id = made;
    auto item = std::make_unique<TolvaRTItem>(session.get());
    EXPECT_EQ(item->Connect("", "items.nsf", made, "Body", 0, nullptr), 0);
    return item;
  }
  std::string Kind(const std::vector<CdRecord>& records, const char* kinds) {
    auto item = ItemOver({CompositeValue(records)});
    char name[32] = "unchanged";
    int found = FindElementOfKinds(item.get(), kinds, name);
    return found == 1 ? name : found == 0 ? "" : "error";
  }
  std::vector<DWORD> Counts(const std::vector<CdRecord>& records, const char* options = nullptr) {
    NOTEID id = AddDocument({{"Body", CompositeValue(records)}});
    tolva_test::Note note = tolva_test::OpenNote(db, id);
    DWORD counts[25] = {};
    EXPECT_EQ(CountRenderingFeatures(note, options, counts), 0);
    return std::vector<DWORD>(counts, counts + 25);
  }
  static std::vector<DWORD> Only(std::map<int, DWORD> set) {
    std::vector<DWORD> v(25, 0);
    for (auto [k, n] : set) v[k] = n;
    return v;
  }
};

TEST_F(Scans, ElementKinds) {
  struct Case {
    std::vector<CdRecord> records;
    const char* kinds;
    const char* expected;
  } cases[] = {
      {{Hotspot(2)}, "3", "Action Hotspot"},
      {{Hotspot(2)}, "6", ""},
      {{Hotspot(3, 0, SIG_CD_V5HOTSPOTBEGIN)}, "+", "Button"},
      {{Hotspot(12)}, "+", ""},
      {{Hotspot(12)}, "*", "Section"},
      {{Hotspot(2), Hotspot(7)}, "63", "Action Hotspot"},
      {{Hotspot(1)}, "7", "Popup"},
      {{Hotspot(22, 0, SIG_CD_V4HOTSPOTBEGIN)}, "7", "Popup"},
      {{Hotspot(1, 0x40000)}, "7", ""},
      {{Hotspot(1, 0x40000)}, "8", "Computed Text"},
      {{PreTable(0), PreTable(3)}, "2", "Tabbed or Animated table"},
      {{PreTable(3)}, "+", ""},
      {{CdRecord(SIG_CD_OLEBEGIN).SizeTo(18)}, "+", "OLE object"},
      {{CdRecord(SIG_CD_LAYOUT).SizeTo(20)}, "9", "Layout region"},
      {{CdText("nothing")}, "*", ""},
      {{CdText("x")}, "", "error"},
  };
  for (const Case& c : cases) EXPECT_EQ(Kind(c.records, c.kinds), c.expected) << c.kinds;
  EXPECT_EQ(FindElementOfKinds(nullptr, "*", nullptr), ERR_FAILURE);
}

TEST_F(Scans, EachCounterCountsItsRecords) {
  CdRecord cell(SIG_CD_TABLECELL);
  cell.SizeTo(18).SetByte(10, 0x01);  // one side differs
  CdRecord cellWord(SIG_CD_TABLECELL);
  cellWord.SizeTo(18).SetByte(11, 0x12).SetWord(12, 0x1111);  // equal, gradient
  CdRecord pab = CdPabDefinition(1, 82);
  pab.SetWord(62, 0x8800).SetWord(68, 0x0002);
  CdRecord bar = CdRecord(SIG_CD_BAR).SetDword(4, 0x10000000).SizeTo(20);
  CdRecord fancy = CdRecord(SIG_CD_BAR).SetDword(4, 0x10002000).SizeTo(20);
  CdRecord dataFlags = CdRecord(SIG_CD_DATAFLAGS).SetWord(4, 0x80).SizeTo(18);
  CdRecord colour = CdRecord(SIG_CD_COLOR).SetWord(2, 0x1011).SizeTo(8);
  struct Case {
    std::vector<CdRecord> records;
    std::map<int, DWORD> counts;
  } cases[] = {
      {{CdRecord(SIG_CD_LINK2).AddWord(0), Resource(2, 0, "x"),
        Resource(2, 0, "y", 0, SIG_CD_HREFBORDER)},
       {{0, 3}}},
      {{cell, cellWord}, {{1, 1}, {23, 1}}},
      {{PreTable(4), PreTable(5, 0x80), PreTable(5), PreTable(8, 0, 3)}, {{2, 2}, {22, 1}, {24, 1}}},
      {{CdRecord(SIG_CD_HORIZONTALRULE).SizeTo(20), CdRecord(SIG_CD_LAYOUT).SizeTo(20)},
       {{3, 1}, {5, 1}}},
      {{Hotspot(3), Hotspot(2), Hotspot(1), Hotspot(22), Hotspot(1, 0x40000), Hotspot(28),
        CdRecord(SIG_CD_KEYWORD).SizeTo(14)},
       {{6, 1}, {7, 1}, {12, 2}, {16, 1}, {18, 2}}},
      {{Begin(SIG_CD_GRAPHIC), Border(0, 1), Border(0, 1, 2), Border(2, 1), End(SIG_CD_GRAPHIC),
        Border(3, 5)},
       {{8, 1}, {9, 1}}},
      {{Begin(SIG_CD_PRETABLEBEGIN), Border(1, 1), Border(0, 1, 0, 1), End(SIG_CD_PRETABLEBEGIN)},
       {{10, 1}}},
      {{Resource(3, 19, "logo.gif")}, {{11, 1}}},
      {{colour}, {{13, 1}, {23, 1}}},
      {{bar, fancy, dataFlags}, {{14, 1}, {15, 2}}},
      {{pab}, {{17, 1}, {19, 1}, {20, 1}}},
      {{CdRecord(SIG_CD_STORAGELINK).SizeTo(10)}, {{21, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Counts(c.records), Only(c.counts));
}

TEST_F(Scans, OptionsSwitchCountersOffAndStoredFormIsCountedOnce) {
  std::vector<CdRecord> records = {CdRecord(SIG_CD_LINK2).AddWord(0),
                                   CdRecord(SIG_CD_HORIZONTALRULE).SizeTo(20),
                                   CdRecord(SIG_CD_LAYOUT).SizeTo(20)};
  EXPECT_EQ(Counts(records, "NNNNN"), Only({{5, 1}}));
  EXPECT_EQ(Counts(records, std::string(25, 'N').c_str()), Only({}));
  NOTEID id = AddDocument({{"$Body", CompositeValue({CdText("a")})},
                           {"Other", CompositeValue({Hotspot(3)})}});
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  DWORD counts[25] = {};
  counts[6] = 10;
  ASSERT_EQ(CountRenderingFeatures(note, nullptr, counts), 0);
  EXPECT_EQ(counts[4], 1u);
  EXPECT_EQ(counts[6], 11u);
  EXPECT_EQ(CountRenderingFeatures(0, nullptr, counts), ERR_FAILURE);
  // Through the session.
  DWORD totals[25] = {};
  EXPECT_EQ(session->RenderingImproved(note, nullptr, totals, 1), 1);
  EXPECT_EQ(totals[4], 1u);
  EXPECT_EQ(totals[6], 1u);
}

TEST_F(Scans, RealRichTextCountsAgreeWithAnIndependentReading) {
  auto corpus = CorpusItems();
  ASSERT_GT(corpus.size(), 90u);
  std::ostringstream mine;
  for (const auto& [id, values] : corpus) {
    auto item = ItemOver(values);
    DWORD counts[25] = {};
    ASSERT_EQ(CountRenderingFeatures(item->hNote, nullptr, counts), 0);
    char name[32] = "";
    EXPECT_GE(FindElementOfKinds(item.get(), "*", name), 0) << id;
    mine << id;
    for (DWORD c : counts) mine << ' ' << c;
    mine << '\n';
  }
  // The same counts read by Python from the stored values.
  const char* script = R"PY(
import glob, os, struct, sys
root = sys.argv[1]
items = {}
for f in sorted(glob.glob(os.path.join(root, '*.cd'))):
    i, k, _ = os.path.basename(f).rsplit('.', 2)
    items.setdefault(i, []).append((int(k), open(f, 'rb').read()))
def records(b):
    i = 0
    while i + 2 <= len(b):
        w = struct.unpack_from('<H', b, i)[0]
        if w >> 8 == 0:
            if i + 6 > len(b): return
            n = struct.unpack_from('<I', b, i + 2)[0]; s = w & 0xFF
        elif w >> 8 == 0xFF:
            if i + 4 > len(b): return
            n = struct.unpack_from('<H', b, i + 2)[0]; s = w
        else:
            n = w >> 8; s = w & 0xFF
        if n < 2 or i + n > len(b): return
        yield s, b[i:i + n]
        i += n + (n & 1)
W = lambda r, o: struct.unpack_from('<H', r, o)[0] if o + 2 <= len(r) else None
D = lambda r, o: struct.unpack_from('<I', r, o)[0] if o + 4 <= len(r) else None
for i in sorted(items):
    c = [0] * 25; img = tab = False
    for _, b in sorted(items[i]):
        for s, r in records(b):
            if s in (0xFFA9, 0xFFAD, 0xFF7E) and D(r, 6) is not None:
                t, comp = W(r, 4), D(r, 6) & 0x40000
                c[6] += t == 3; c[7] += t == 2; c[12] += (t == 1 and not comp) or t == 22
                c[16] += t == 1 and bool(comp); c[18] += t in (28, 35)
            elif s in (0xFF91, 0xFF92): c[0] += 1
            elif s == 0xA4 and len(r) > 11:
                if r[11] & 2:
                    v = W(r, 12)
                    if v is not None: c[1] += len({(v >> k) & 15 for k in (0, 4, 8, 12)}) > 1
                else: c[1] += len({(r[10] >> k) & 3 for k in (0, 2, 4, 6)}) > 1
                c[23] += bool(r[11] & 0x10)
            elif s == 0xFFFB and len(r) > 18:
                v = r[18]; c[2] += v == 4 or (v == 5 and bool(D(r, 4) & 0x80)); c[22] += v == 8
                c[24] += (W(r, 20) or 0) > 0
            elif s == 0xFFC9: c[3] += 1
            elif s == 0xB7: c[5] += 1
            elif s == 0xFFFC and len(r) >= 42:
                inner = sum(W(r, 26 + 2 * k) for k in range(4)); outer = sum(W(r, 34 + 2 * k) for k in range(4))
                ws = {W(r, 10 + 2 * k) for k in range(4)}
                plain = W(r, 8) <= 1 and len(ws) == 1 and min(ws) < 2
                if img: c[8] += inner > 0 or outer > 0; c[9] += not plain
                elif tab: c[10] += not (plain and inner == 0 and outer == 0)
            elif s in (0x72, 0xD2, 0xD3) and len(r) >= 4:
                c[13] += bool(W(r, 2) & 0xF000); c[23] += bool(W(r, 2) & 0x10)
            elif s == 0xFFAC and len(r) >= 8:
                f = D(r, 4); k = (f >> 28) & 7
                if not f & 0x2000 and k in (1, 2): c[14] += 1
                else: c[15] += 1
            elif s == 0x62: c[15] += W(r, 4) == 0x80
            elif s == 0xFF82 and len(r) >= 70:
                f, g = W(r, 62), W(r, 68)
                c[17] += bool(g & 2); c[19] += bool(f & 0x8000) or bool(g & 1); c[20] += bool(f & 0x800)
            elif s == 0xFF8F: c[18] += 1
            elif s == 0xFFC4: c[21] += 1
            elif s == 0xDD:
                t = W(r, 4); img = t == 0x99; tab = t == 0xFFFB
            elif s == 0xDE: img = tab = False
            elif s in (0xFFF6, 0xFF71, 0xFF78, 0xFF5A, 0xFF5B) and len(r) >= 10:
                c[0] += W(r, 8) == 2; c[11] += W(r, 8) == 3
    print(i, ' '.join(str(int(x)) for x in c))
)PY";
  std::string path = folder_.Path("count.py");
  tolva_test::WriteFile(path, script);
  std::string theirs;
  ASSERT_EQ(tolva_test::RunCommand("/usr/bin/python3 " + path + " " +
                                       tolva_test::SharedCorpus("real-rich-text/values"),
                                   &theirs),
            0)
      << theirs;
  EXPECT_EQ(mine.str(), theirs);
}

TEST_F(Scans, NamedElementsOncePerNameAndKind) {
  auto item = ItemOver({CompositeValue({Resource(3, 19, "logo.gif|alias"),
                                        Resource(3, 19, "LOGO.GIF", 0, SIG_CD_HREF2),
                                        Resource(3, 19, "banner.png", 0, SIG_CD_TABLECELL_HREF),
                                        Resource(3, 18, "not-an-image"),
                                        Resource(2, 19, "a-link"),
                                        Resource(3, 19, "border", 0, SIG_CD_HREFBORDER)})});
  ElementRef* list = nullptr;
  ASSERT_EQ(CollectEmbeddedElementNames(item.get(), &list, 7), 0);
  ASSERT_EQ(CollectEmbeddedElementNames(item.get(), &list, 7), 0);
  ASSERT_EQ(CollectEmbeddedElementNames(item.get(), &list, 8), 0);
  std::vector<std::string> names;
  for (ElementRef* e = list; e; e = e->next) {
    names.push_back(e->text + "/" + std::to_string(e->kind));
    EXPECT_EQ(e->named, 1u);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"logo.gif/7", "banner.png/7", "logo.gif/8",
                                             "banner.png/8"}));
  FreeElementRefs(list);
  EXPECT_EQ(CollectEmbeddedElementNames(item.get(), nullptr, 7), 0);
}

TEST_F(Scans, FormulaNamesAreComputedOnTheNote) {
  auto compile = [](const std::string& text) {
    FORMULAHANDLE h = 0;
    WORD length = 0;
    EXPECT_EQ(NSFFormulaCompile(nullptr, 0, text.c_str(), static_cast<WORD>(text.size()), &h,
                                &length, nullptr, nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    std::string bytes(static_cast<const char*>(OSLockObject(h)), length);
    OSUnlockObject(h);
    OSMemFree(h);
    return bytes;
  };
  NOTEID id = AddDocument({{"Pic", TextValue("photo")},
                           {"Body", CompositeValue({Resource(3, 19, compile("Pic + \".jpg\""), 1),
                                                    Resource(3, 19, compile("\"a\":\"b\""), 1),
                                                    Resource(3, 19, compile("@Error"), 1),
                                                    Resource(3, 19, compile("1+1"), 1)})}});
  auto item = std::make_unique<TolvaRTItem>(session.get());
  ASSERT_EQ(item->Connect("", "items.nsf", id, "Body", 0, nullptr), 0);
  ElementRef* list = nullptr;
  ASSERT_EQ(CollectEmbeddedElementNames(item.get(), &list, 1), 0);
  std::vector<std::string> names;
  for (ElementRef* e = list; e; e = e->next) names.push_back(e->text);
  EXPECT_EQ(names, (std::vector<std::string>{"photo.jpg", "a;b", "2"}));
  FreeElementRefs(list);
  list = nullptr;
  // Bytes that are no compiled formula cannot be started: that status ends the walk.
  auto broken = ItemOver({CompositeValue({Resource(3, 19, "garbage", 1)})});
  EXPECT_NE(CollectEmbeddedElementNames(broken.get(), &list, 1), 0);
  EXPECT_EQ(list, nullptr);
}

TEST_F(Scans, ImageListingCopyListsImagesAndFramesThem) {
  CdRecord graphic = tolva_test::CdFixedRecord(SIG_CD_GRAPHIC);
  CdRecord header = tolva_test::CdFixedRecord(SIG_CD_IMAGEHEADER).SetWord(6, 2);
  CdRecord segment = tolva_test::CdFixedRecord(SIG_CD_IMAGESEGMENT).AddZeros(4);
  CdRecord alt(SIG_CD_ALTTEXT);
  alt.AddText("alternative");
  NOTEID id = 0;
  auto source = ItemOver({CompositeValue({CdText("before"), graphic, header, segment, alt,
                                          CdText("after")})},
                         &id);
  tolva_test::Note target = tolva_test::NewNote(db);
  auto targetItem = std::make_unique<TolvaRTItem>(session.get());
  ASSERT_EQ(targetItem->ConnectBackend(target, "Body", 1), 0);
  ElementRef* list = nullptr;
  ASSERT_EQ(CopyRichTextWithImageList(source.get(), targetItem.get(), 0, &list), 0);
  EXPECT_EQ(SignaturesOf(RecordsOf(tolva_test::ItemValues(target, "Body"))),
            (std::vector<WORD>{SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_PARAGRAPH,
                               SIG_CD_PABREFERENCE, SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER,
                               SIG_CD_IMAGESEGMENT, SIG_CD_TEXT}));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->next, nullptr);
  char unid[33];
  ORIGINATORID oid{};
  NSFNoteGetInfo(source->hNote, _NOTE_OID, &oid);
  std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", unsigned(oid.File.Innards[1]),
                unsigned(oid.File.Innards[0]), unsigned(oid.Note.Innards[1]),
                unsigned(oid.Note.Innards[0]));
  // The header stands after the type word, the definition the references name, the
  // reference, paragraph, reference and graphic.
  char offset[16];
  std::snprintf(offset, sizeof offset, "%x", 2 + 70 + 4 + 2 + 4 + 28);
  EXPECT_EQ(list->text, std::string("items.nsf/0/") + unid + "/Body/0." + offset +
                            "?OpenElement&amp;FieldElemFormat=jpeg");
  EXPECT_EQ(list->recordIndex, 2u);
  FreeElementRefs(list);

  // Without a list everything is copied, the graphic framed.
  ASSERT_EQ(CopyRichTextWithImageList(source.get(), targetItem.get(), 0, nullptr), 0);
  EXPECT_EQ(SignaturesOf(RecordsOf(tolva_test::ItemValues(target, "Body"))),
            (std::vector<WORD>{SIG_CD_TEXT, SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION,
                               SIG_CD_PABREFERENCE, SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER,
                               SIG_CD_IMAGESEGMENT, SIG_CD_TEXT, SIG_CD_ALTTEXT, SIG_CD_TEXT}));
}

class CdFiles : public ItemTest {};

TEST_F(CdFiles, ExportedFileIsTypeWordFontsAndBody) {
  Bytes fonts = FontsValue({{5, "Arial"}});
  Bytes first = CompositeValue({CdPabDefinition(1, 70), CdPabReference(1), CdText("one", FontId(5))});
  Bytes second = CompositeValue({CdText("two")});
  NOTEID id = AddDocument({{"$Fonts", fonts}, {"Body", first}, {"Body", second}});
  auto item = std::make_unique<TolvaRTItem>(session.get());
  ASSERT_EQ(item->Connect("", "items.nsf", id, "Body", 0, nullptr), 0);
  std::string path = folder_.Path("out.cd");
  ASSERT_EQ(ExportCdFile(item.get(), path.c_str()), 0);
  // Python joins the stored values the same way.
  std::string script = folder_.Path("join.py");
  auto hexOf = [](const Bytes& b) {
    std::string h;
    char two[3];
    for (BYTE c : b) {
      std::snprintf(two, sizeof two, "%02x", c);
      h += two;
    }
    return h;
  };
  tolva_test::WriteFile(script,
                        "import sys\n"
                        "vals=[bytes.fromhex(h) for h in sys.argv[2:]]\n"
                        "want=b'\\x01\\x00'+b''.join(v[2:] for v in vals)\n"
                        "sys.exit(0 if open(sys.argv[1],'rb').read()==want else 1)\n");
  EXPECT_EQ(tolva_test::RunCommand("/usr/bin/python3 " + script + " " + path + " " + hexOf(fonts) + " " +
                                   hexOf(first) + " " + hexOf(second)),
            0);
  // A file that cannot be made answers 257 and leaves nothing.
  std::string bad = folder_.Path("missing/dir/out.cd");
  EXPECT_EQ(ExportCdFile(item.get(), bad.c_str()), ERR_FAILURE);
  EXPECT_FALSE(std::filesystem::exists(bad));
}

TEST_F(CdFiles, ImportShiftsIdsPastTheItemsAndRemapsFaces) {
  std::string path = folder_.Path("in.cd");
  CdRecord table(tolva_test::sig::kFontTable);
  table.AddWord(1).AddByte(5).AddByte(0x20).AddText(std::string("Arial") + std::string(27, '\0'));
  Bytes file = tolva_test::CdFileBytes({table, CdPabDefinition(1, 70), CdPabReference(1),
                                        CdText("one", FontId(5)), CdPabDefinition(2, 70),
                                        CdPabReference(2), CdText("two", FontId(1))});
  tolva_test::WriteFile(path, std::string(file.begin(), file.end()));
  NOTEID id = AddDocument({{"$Fonts", FontsValue({{5, "Verdana"}})},
                           {"Body", CompositeValue({CdPabDefinition(7, 70), CdPabReference(7)})}});
  auto item = std::make_unique<TolvaRTItem>(session.get());
  ASSERT_EQ(item->Connect("", "items.nsf", id, "Body", 0, nullptr), 0);
  auto context = std::make_unique<ProcessingContext>();
  context->session = session.get();
  context->writer.session = session.get();
  context->writer.item = item.get();
  context->writer.note = item->hNote;
  context->writer.itemName = item->itemName;
  context->chunk = item->DefineChunk("Everything");
  session->globals->chunkResult = 7;  // the item's highest paragraph id
  ASSERT_EQ(BeginOutputSegment(&context->writer), NOERROR);
  ASSERT_EQ(InsertCDFileRecords(path.c_str(), context.get()), 0);
  EndOutputSegment(&context->writer);
  std::vector<Rec> out;
  for (RecordNode* n = item->state->outputList->first; n; n = n->next)
    out.push_back({n->signature, Bytes(n->bytes, n->bytes + n->length)});
  FreeRecordList(session.get(), item->state->outputList);
  item->state->outputList = nullptr;
  ASSERT_EQ(SignaturesOf(out),
            (std::vector<WORD>{SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT,
                               SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT}));
  EXPECT_EQ(ReadWordLE(out[0].bytes.data(), 4), 133);
  EXPECT_EQ(ReadWordLE(out[1].bytes.data(), 2), 133);
  EXPECT_EQ(ReadWordLE(out[3].bytes.data(), 4), 134);
  EXPECT_EQ(ReadWordLE(out[4].bytes.data(), 2), 134);
  EXPECT_EQ(out[2].bytes[4], 6);  // Arial joined the item's table as face 6
  EXPECT_EQ(out[5].bytes[4], 1);
  EXPECT_EQ(ReadWordLE(context->writer.currentPabDefinition, 14), 1440);

  context->chunk->ExtendedCode = 0;
  ASSERT_EQ(BeginOutputSegment(&context->writer), NOERROR);
  EXPECT_NE(InsertCDFileRecords(folder_.Path("none.cd").c_str(), context.get()), 0);
  EXPECT_EQ(context->chunk->ExtendedCode, kExtendedCdFile);
  FreeRecordList(session.get(), item->state->outputList);
  item->state->outputList = nullptr;
}

}  // namespace
