// cJSON on demand (see platform/ondemand.h): only the JSON commands, scripts and design
// properties read JSON, so a command that reads none (most of them) does not map and relocate
// the library at start-up. Every cJSON function the library calls is forwarded here; one
// missing from the list still links, against cJSON itself, and NlsIcu.NotLoadedAtStartUp
// reports it.
#include <cjson/cJSON.h>

#include "platform/ondemand.h"

TOLVA_FORWARD_ON_DEMAND(TOLVA_CJSON_SONAME, void, cJSON_InitHooks, (cJSON_Hooks* hooks), (hooks))
TOLVA_FORWARD_ON_DEMAND(TOLVA_CJSON_SONAME, cJSON*, cJSON_Parse, (const char* value), (value))
TOLVA_FORWARD_ON_DEMAND(TOLVA_CJSON_SONAME, cJSON*, cJSON_ParseWithLength,
                        (const char* value, size_t length), (value, length))
TOLVA_FORWARD_ON_DEMAND(TOLVA_CJSON_SONAME, cJSON*, cJSON_ParseWithOpts,
                        (const char* value, const char** end, cJSON_bool requireNullTerminated),
                        (value, end, requireNullTerminated))
TOLVA_FORWARD_ON_DEMAND(TOLVA_CJSON_SONAME, cJSON*, cJSON_ParseWithLengthOpts,
                        (const char* value, size_t length, const char** end, cJSON_bool nullEnd),
                        (value, length, end, nullEnd))
TOLVA_FORWARD_ON_DEMAND(TOLVA_CJSON_SONAME, const char*, cJSON_GetErrorPtr, (void), ())
TOLVA_FORWARD_ON_DEMAND(TOLVA_CJSON_SONAME, void, cJSON_Delete, (cJSON* item), (item))
TOLVA_FORWARD_ON_DEMAND(TOLVA_CJSON_SONAME, int, cJSON_GetArraySize, (const cJSON* array), (array))
TOLVA_FORWARD_ON_DEMAND(TOLVA_CJSON_SONAME, cJSON*, cJSON_GetObjectItem,
                        (const cJSON* const object, const char* const name), (object, name))
TOLVA_FORWARD_ON_DEMAND(TOLVA_CJSON_SONAME, cJSON*, cJSON_CreateNumber, (double number), (number))
TOLVA_FORWARD_ON_DEMAND(TOLVA_CJSON_SONAME, cJSON*, cJSON_CreateString, (const char* text), (text))
TOLVA_FORWARD_ON_DEMAND(TOLVA_CJSON_SONAME, cJSON_bool, cJSON_IsFalse, (const cJSON* const item), (item))
TOLVA_FORWARD_ON_DEMAND(TOLVA_CJSON_SONAME, cJSON_bool, cJSON_IsTrue, (const cJSON* const item), (item))
TOLVA_FORWARD_ON_DEMAND(TOLVA_CJSON_SONAME, cJSON_bool, cJSON_IsBool, (const cJSON* const item), (item))
TOLVA_FORWARD_ON_DEMAND(TOLVA_CJSON_SONAME, cJSON_bool, cJSON_IsNull, (const cJSON* const item), (item))
TOLVA_FORWARD_ON_DEMAND(TOLVA_CJSON_SONAME, cJSON_bool, cJSON_IsNumber, (const cJSON* const item), (item))
TOLVA_FORWARD_ON_DEMAND(TOLVA_CJSON_SONAME, cJSON_bool, cJSON_IsString, (const cJSON* const item), (item))
TOLVA_FORWARD_ON_DEMAND(TOLVA_CJSON_SONAME, cJSON_bool, cJSON_IsArray, (const cJSON* const item), (item))
TOLVA_FORWARD_ON_DEMAND(TOLVA_CJSON_SONAME, cJSON_bool, cJSON_IsObject, (const cJSON* const item), (item))
