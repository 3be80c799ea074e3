// libFuzzer target over the alteration engine: fuzzed records in a note's item, a fuzzed or
// chosen chunk definition, the read-only queries of the chunk (which must leave the item byte
// for byte as it was), then text appended or inserted, after which the item must be
// structurally sound wherever the input was.
//
// Input: a byte L, then L bytes of definition text (L 0: the definition is chosen from a list
// by the next byte); a byte of switches (1 insert instead of append, 2 pass-through HTML, 4 a
// font, 8 new lines, 16 a paragraph); a byte choosing a rewriting action after the append
// (0 none, then text replaced, font changed, highlighted, text set, removed, sections
// dissolved, paragraphs restyled, hide-when formula set, table appended, row copied, style set;
// on its "none" rows a section made, a hotspot, link, layer or graphic added, another chunk
// copied in, a label, title, frame or border set: after every pass that wrote, the item passes
// the library's record-stream check, or breaks no rule it did not break as often before);
// then up to eight values, each a WORD length and that many bytes (type word first), stored as
// a damaged database would hand them over.
// Built and run by scripts/fuzz; not part of the test build.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/kinds.h"
#include "fuzz_env.h"
#include "item_values.h"
#include "platform/notes.h"
#include "records/stream_check.h"
#include "session/memory.h"
#include "support/cd_checker.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

using tolva_fuzz::FuzzEnv;
using tolva_fuzz::Input;

DBHANDLE gDb = 0;
LSXLsiSession* gSession = nullptr;
const char kItem[] = "Body";

const char* const kDefinitions[] = {
    "Everything", "Text 1", "Text *", "Table 1", "Table 1; Row 2", "Table 1; Row 2; Column 2",
    "Inside Table 1", "Table *; Row *; Column 1", "Paragraph 2", "Inside Section 1",
    "Section *", "Hotspot 1", "Before Table 1", "After Table 1", "Outside Text 1",
    "Starts With Paragraph 2", "Ends With Text 2", "Graphic 1", "Text Substr 'a' *",
    "StylizedText 2", "BulletList 1", "PageBreak 1", "Layer 1", "PassthruHTML 1", "RTField 1",
    "NonBlankText 1", "PreTableParagraph 1", "TextParagraph *", "Field 1", "Record 3-5",
    "Table 1; Row 1; Column 1", "Table 1; Row 1", "Table 2; Row 1; Column 2",
    "Table 1; Row 2; Column 1; Paragraph 1", "Inside Table 1; Row 1; Column 2", "Paragraph 3",
    "Table 1; Row *", "Table *; Row 1; Column *",
};

void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "engine_fuzz: %s\n%s\n", what, detail.c_str());
  __builtin_trap();
}

std::vector<std::vector<uint8_t>> Values(NOTEHANDLE note) {
  return tolva_fuzz::ItemValues(note, kItem);
}
using tolva_fuzz::OnlyKeptForms;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzEnv::Get();
  gDb = tolva_fuzz::CreateFuzzDatabase();
  gSession = new LSXLsiSession();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 100000) return 0;
  Input in(data, size);
  std::string definition = in.Take(in.Byte());
  if (definition.empty()) definition = kDefinitions[in.Byte() % std::size(kDefinitions)];
  definition = tolva_fuzz::UpToNul(definition);
  const uint8_t switches = in.Byte();
  const uint8_t family = in.Byte();
  const std::vector<std::string> values = in.Values();
  const bool inputSound = tolva_fuzz::ValuesSound(values);
  NOTEHANDLE note = tolva_fuzz::NoteWithValues(gDb, kItem, values, tolva_fuzz::Stored::kDamaged);

  const DWORD inUse = TrackedBlocksInUse(gSession);
  {
    TolvaRTItem item(gSession);
    if (item.ConnectBackend(note, kItem, 0) == 0 && item.IsConnected) {
      item.CacheRecords = 0;
      std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk(definition.c_str()));
      if (chunk) {
        const auto before = Values(note);
        chunk->Exists();
        for (const char* p : {"LastRecord", "ContainsSomething", "ComplexText", "RecordType",
                              "InsideHotspot", "TargetColumn", "CellIsMerged", "PassthruHTML",
                              "ContainsText", "PointSize"})
          chunk->GetPropertyNumber(p);
        chunk->GetCount(GetTargetKindName(WORD(switches % kTargetKindCount), "Text"));
        char text[4096];
        for (const char* p : {"Text", "UnformattedText", "Font"})
          chunk->GetPropertyText(p, text, sizeof text);
        chunk->FontInUse("Bold");
        for (const char* p : {"CellColor", "RowLabel", "TableFitToWindow", "TableType"})
          chunk->GetPropertyText(p, text, sizeof text);
        chunk->GetTableProperties(29, WORD(switches & 1), nullptr);
        chunk->GetTargetProperties(GetTargetKindName(WORD(switches % kTargetKindCount), "Table"), "");
        if (Values(note) != before) Fail("a query changed the item", definition);

        const DWORD mode = (switches & 1) ? 0 : 1;
        const char* font = (switches & 4) ? "Bold Red 12pt" : nullptr;
        if (switches & 16)
          chunk->AppendParagraphInternal("LeftMargin=1.5 +KEEP_TOGETHER", font, nullptr, 0, mode);
        else if (switches & 8)
          chunk->AppendNewLinesInternal(WORD(switches >> 5), 1, mode);
        else
          chunk->AppendTextInternal("fuzz", 4, font, mode, (switches & 2) ? 1 : 0);
        // The stream's problems before the pass that is checked next.
        std::vector<StreamProblem> known = CheckStoredItem(note, kItem);
        auto check = [&](const char* what) {
          if (chunk->Status != 0) return;
          auto problems = tolva_test::CheckCompositeValues(Values(note));
          if (!OnlyKeptForms(problems) || (inputSound && !problems.empty()))
            Fail(what, definition + "\n" + tolva_test::JoinProblems(problems));
          const std::vector<StreamProblem> now = CheckStoredItem(note, kItem);
          if (const StreamProblem* p = FirstNewStreamProblem(now, known))
            Fail(what, definition + "\n" + DescribeStreamProblem(*p));
          known = now;
        };
        check("the item is not sound after the pass");
        // A call that ran no pass (a row probe that found nothing) leaves a damaged input as it
        // was: only what a pass wrote is checked.
        const auto beforeRewrite = Values(note);
        static const char* const kFilters[] = {nullptr, "NONTEXT", "EVERYTHING", "URL,FORMULA"};
        static const char* const kCells[] = {"a", "Text='b' CellColor=Red"};
        switch (family % 19) {
          case 1:
            chunk->ReplaceTextW((family & 8) ? "u*z" : "u", 0, (family & 16) ? "" : "zz", 0,
                                kFilters[(family >> 5) & 3]);
            break;
          case 2:
            chunk->ChangeFont("+Italic Blue 14pt", (family & 8) ? "Bold" : nullptr, family & 16);
            break;
          case 3:
            chunk->HighlightText((family & 8) ? "?" : "a", 0);
            break;
          case 4:
            chunk->SetPropertyText("Text", "set", 3);
            break;
          case 5:
            chunk->Remove();
            break;
          case 6:
            chunk->RemoveSections();
            break;
          case 7:
            chunk->ChangeParagraph((family & 8) ? "LeftMargin=2 Justify=Center +KEEP_TOGETHER"
                                                : "Tabs=L1;R3 BULLET",
                                   (family & 16) ? "NUMBERED_LIST" : nullptr, 0);
            break;
          case 8:
            chunk->SetPropertyText("HideFormula", (family & 8) ? "" : "@True", 0);
            break;
          case 9:
            chunk->AppendTableInternal(WORD(1 + (family >> 4)), WORD(1 + (family & 7)), family & 8,
                                       "BorderStyle=SOLID", kCells, 2, (family & 128) ? 0 : 1);
            break;
          case 10:
            chunk->AppendRowInternal(0, WORD(family >> 4), kCells, 2, (family & 8) ? 0 : 1);
            break;
          case 11:
            chunk->SetPropertyText("ParagraphStyle", "Above=Double RightMargin=1", 0);
            break;
          case 12:
            chunk->SetCellColor((family & 8) ? "#123456" : "Red");
            break;
          case 13:
            chunk->SetPropertyText("RowLabel", "row", 0);
            break;
          case 14:
            chunk->SetPropertyNumber("TableFitToWindow", (family & 8) ? 1 : 0);
            break;
          case 15:
            chunk->ChangeTable("RowDisplay=Animated RowCycleMilliseconds=500 TableColorStyle=Solid", 100);
            break;
          case 16: {
            static const char* const kKinds[] = {"Graphic", "Paragraph", "HR", "Layer", "URLLink"};
            static const char* const kProps[] = {
                "AltText='a' Caption='c' GraphicHTMLClass=g BorderStyle=Solid",
                "BorderStyle=Double", "FitToWindow=Yes Color=Red HRHTMLId=h",
                "ZIndex=2 Top=1in Scheme=fixed BackgroundRepeat=tile LayerHTMLTitle=t",
                "Target=_blank Class=x"};
            const int k = (family >> 5) % 5;
            chunk->SetTargetProperties(kKinds[k], kProps[k]);
            break;
          }
          case 17:
            chunk->Sort((family & 8) ? "SECTION" : "TEXT", family & 16, family & 32);
            break;
          case 18:
            chunk->SortByRow(WORD(1 + ((family >> 4) & 3)), family & 8, family & 64, family & 128,
                             (family & 4) ? "SecondaryCol1=2 TitleRows=0" : nullptr);
            break;
          default:
            break;
        }
        if (chunk->Status == ERR_STRUCTURE && Values(note) != beforeRewrite)
          Fail("a refused edit changed the item", definition);
        // Built elements, sections, inserted text and label properties: on the switch's "none"
        // row, chosen by the family byte's high bits (bit 8 picks the variant). A family byte
        // can pick an edit of both kinds: a refusal of the second leaves the first one's change.
        const auto beforeBuilt = Values(note);
        if (family % 12 == 0) {
          const bool variant = family & 8;
          switch ((family >> 4) % 10) {
            case 1:
              chunk->MakeSection("S", "Bold", variant ? "BorderStyle=PostReply" : nullptr);
              break;
            case 2:
              if (variant)
                chunk->InsertHotspot("Button Formula", "@Command([FileSave])", 0, "", "b", 0);
              else
                chunk->AppendHotspot("Popup Text", "", 0, "", "p", 0);
              break;
            case 3:
              chunk->AppendLinkInternal("l", 0, variant ? "https://x.org/" : "0123456789ABCDEF",
                                        nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, mode);
              break;
            case 4: {
              std::unique_ptr<TolvaRTChunk> source(item.DefineChunk(variant ? "Paragraph 1" : "Text 2"));
              if (source) chunk->AppendRTChunkInternal(source.get(), 0, mode);
              break;
            }
            case 5:
              chunk->SetPropertyText(variant ? "AnchorText" : "SectionTitle", "title", 0);
              break;
            case 6:
              chunk->SetPropertyText("ButtonText", "b", 1);
              break;
            case 7:
              chunk->SetPropertyText("TargetFrame", variant ? "_top" : "", 0);
              break;
            case 8:
              chunk->SetPropertyNumber("HotspotBorder", variant ? 1 : 0);
              break;
            case 9:
              if (variant)
                chunk->AppendLayer("", "", "", "", 1, "", "Justify=Center", nullptr, 0);
              else
                chunk->InsertGraphic("URL", "https://x.org/a.gif", "");
              break;
            default:
              break;
          }
        }
        if (chunk->Status == ERR_STRUCTURE && Values(note) != beforeBuilt)
          Fail("a refused edit changed the item", definition);
        if (Values(note) != beforeRewrite) check("the item is not sound after the rewriting pass");
      }
    }
  }
  if (TrackedBlocksInUse(gSession) != inUse) Fail("tracked memory left in use");
  NSFNoteClose(note);
  return 0;
}
