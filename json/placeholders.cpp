// Placeholders filled from JSON: each member of a JSON object names a placeholder (its name
// between "{{" and "}}", or the "StartDelim=" and "EndDelim=" texts), and every occurrence in
// the chunk is replaced by the member's value as text through the chunk's own text replacement
// (its matching settings and the filter words decide where a placeholder is found).
#include <cjson/cJSON.h>

#include <cstring>
#include <string>

#include "json/builders.h"
#include "json/docs.h"
#include "json/text.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "session/propstring.h"

namespace {

constexpr WORD kDelimiterMax = 15;
constexpr WORD kBooleanTextMax = 131;
constexpr size_t kPlaceholderNameMax = 99;
constexpr WORD kExtendedNoText = 20017;

// An option's value, or `dflt` when it is absent or empty.
std::string Option(const char* properties, const char* name, WORD limit, const char* dflt) {
  std::string value(limit + 1u, '\0');
  if (!GetPropertyValueN(properties, name, value.data(), limit) || !value[0]) return dflt;
  value.resize(std::strlen(value.c_str()));
  return value;
}

// The object whose members fill the placeholders, or null.
const cJSON* SourceObject(const cJSON* root, const char* properties) {
  if ((!cJSON_IsObject(root) && !cJSON_IsArray(root)) || !root->child) return nullptr;
  const cJSON* at = FollowChildOf(root, properties, true);
  while (cJSON_IsArray(at) && at->child && !cJSON_IsObject(at->child)) at = at->child;
  if (cJSON_IsArray(at)) at = at->child;
  return cJSON_IsObject(at) ? at : nullptr;
}

}  // namespace

WORD ChunkReplaceTextWithJSON(TolvaRTChunk* chunk, const char* json, const char* properties,
                              const char* includeFilter) {
  if (!chunk->item || !chunk->item->state) return chunk->Status = ERR_FAILURE;
  if (!json || !*json) {
    chunk->ExtendedCode = kExtendedNoText;
    return chunk->Status = ERR_BAD_ARG;
  }
  chunk->Status = 0;
  STATUS parsed = 0;
  cJSON* root = ParseJsonText(chunk->session, json, &parsed);
  if (!root) return chunk->Status = static_cast<WORD>(parsed);
  const cJSON* source = SourceObject(root, properties);
  if (!source) {
    cJSON_Delete(root);
    return chunk->Status = ERR_FAILURE;
  }
  // Placeholders are found in the rich text's own characters (LMBCS).
  const std::string start = Option(properties, "StartDelim=", kDelimiterMax, "{{");
  const std::string end = Option(properties, "EndDelim=", kDelimiterMax, "}}");
  WORD first = 0;
  for (const cJSON* m = source->child; m; m = m->next) {
    if (!m->string || !*m->string || m->string[0] == '@' || cJSON_IsArray(m) ||
        cJSON_IsObject(m))
      continue;
    std::string name = LmbcsFromScript(m->string);
    if (name.find(start) != std::string::npos || name.find(end) != std::string::npos) continue;
    name.resize(LmbcsFitBytes(name, kPlaceholderNameMax));
    const std::string placeholder = start + name + end;
    std::string replacement;
    if (cJSON_IsFalse(m)) replacement = Option(properties, "FalseString=", kBooleanTextMax, "false");
    else if (cJSON_IsTrue(m)) replacement = Option(properties, "TrueString=", kBooleanTextMax, "true");
    else if (cJSON_IsNumber(m)) replacement = NumberText(m->valuedouble);
    else if (cJSON_IsString(m)) replacement = LmbcsFromScript(m->valuestring);
    if (replacement.size() > 0xFFFF || placeholder.size() > 0xFFFF) {
      if (!first) first = ERR_NOT_FIT;
      continue;
    }
    const WORD st = chunk->ReplaceTextW(placeholder.c_str(), static_cast<WORD>(placeholder.size()),
                                        replacement.c_str(),
                                        static_cast<WORD>(replacement.size()), includeFilter);
    if (st && !first) first = st;
  }
  cJSON_Delete(root);
  return chunk->Status = first;
}
