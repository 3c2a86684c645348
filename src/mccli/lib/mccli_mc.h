// The client library's calls and records that the resource command library
// is written against.
#pragma once

#include "platform/kz_cu/kz_types.h"
#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_qdef.h"
#include "platform/kz_mc/mc_rsrc_calls.h"

// Offline option: 1 asks for the offline the resource manager calls forced.
typedef std::uint32_t mc_offline_opts_t;
