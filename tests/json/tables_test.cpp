// The script class tables answer every row as they did when they were first laid out: one
// digest of their names, numbers and parameter lists, and of what a look-up by each name finds.
#include <gtest/gtest.h>

#include <string>

#include "json/tables.h"
#include "support/digest.h"

namespace json_test {
namespace {

using tolva_test::Digest;

// The row's parameter list, whichever way the row holds it.
template <typename Method>
const ScriptArg* ArgsOf(const Method& m) {
  if constexpr (requires { m.args(); })
    return m.args();
  else
    return m.args;
}

// A row's name, or null for a row that cannot be found by name.
const char* NameOf(const char* name) { return name && *name ? name : nullptr; }

TEST(ScriptTables, EveryRowAnswersAsBefore) {
  Digest d;
  for (ScriptObjectKind kind : {kScriptSession, kScriptItem, kScriptChunk, kScriptCollection,
                                kScriptDatabase, kScriptDocument}) {
    const ScriptClassTables& t = ClassTables(kind);
    d.Mix(t.methodCount);
    for (size_t i = 0; i < t.methodCount; ++i) {
      const ClassMethodDef& m = t.methods[i];
      d.Mix(NameOf(m.name));
      d.Mix(m.id);
      d.Mix(m.argCount);
      d.Mix(m.kind);
      const ScriptArg* args = ArgsOf(m);
      d.Mix(args ? 1 : 0);
      for (WORD a = 0; args && a < m.argCount; ++a) {
        d.Mix(args[a].name);
        d.Mix(args[a].type);
      }
      if (NameOf(m.name)) {
        const ScriptMember found = FindScriptMember(kind, m.name);
        d.Mix(found.id());
        d.Mix(found.method == &m ? 1 : 0);
      }
      if (kind == kScriptChunk) d.Mix(FindChunkMethod(m.id) == &m ? 1 : 0);
    }
    d.Mix(t.propertyCount);
    for (size_t i = 0; i < t.propertyCount; ++i) {
      const ClassPropertyDef& p = t.properties[i];
      d.Mix(NameOf(p.name));
      d.Mix(p.id);
      d.Mix(p.type);
      d.Mix(p.readOnly ? 1 : 0);
      if (!NameOf(p.name)) continue;
      for (const char* prefix : {"get", "Set"}) {
        const ScriptMember found = FindScriptMember(kind, (prefix + std::string(p.name)).c_str());
        d.Mix(found.id());
        d.Mix(found.set ? 1 : 0);
      }
    }
  }
  EXPECT_EQ(d.value(), 7675919961072988942ull);
}

}  // namespace
}  // namespace json_test
