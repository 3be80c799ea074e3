// The platform layer: our stand-in for the Notes run time. Callers include this one header.
#pragma once

#include "platform/types.h"
#include "platform/status.h"
#include "platform/memory.h"
#include "platform/ini.h"
#include "platform/log.h"
#include "platform/files.h"
#include "platform/timedate.h"
#include "platform/nls.h"
#include "platform/ods.h"
#include "platform/cd.h"
#include "platform/database.h"
#include "platform/note.h"
#include "platform/item.h"
#include "platform/attach.h"
#include "platform/idtable.h"
#include "platform/design.h"
#include "platform/compound.h"
#include "platform/names.h"
#include "platform/unsupported.h"
#include "platform/search.h"  // formulas (platform/formula/formula.h) and formula search
#include "platform/fulltext.h"  // views (platform/view/view.h) and full-text search
