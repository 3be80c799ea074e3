// The target property family (engine/target_props.cpp): GetTargetProperties (2436) and
// SetTargetProperties (2437).
#pragma once

#include "engine/engine.h"

// SetTargetProperties after the chunk's last record: the attribute records the chunk's graphic
// or layer lacks (handlers.cpp calls it).
STATUS TargetPropsChunkEnd(ProcessingContext* context);
