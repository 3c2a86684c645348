// The common utility library: every public header in one include.
#pragma once

#include "platform/kz_cu/cu_cluster.h"
#include "platform/kz_cu/cu_codes.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/cu_locale.h"
#include "platform/kz_cu/cu_time.h"
#include "platform/kz_cu/expr/cu_expr.h"
#include "platform/kz_cu/kz_types.h"
#include "platform/kz_cu/cu_host.h"
#include "platform/kz_cu/cu_iconv.h"
#include "platform/kz_cu/cu_proc.h"
#include "platform/kz_cu/cu_protect.h"
