// The common utility library: every public header in one include.
#pragma once

#include "platform/kz_cu/cu_cluster.h"
#include "platform/kz_cu/cu_codes.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/cu_locale.h"
#include "platform/kz_cu/cu_time.h"
