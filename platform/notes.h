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
