// The library's error word, one per thread so concurrent callers never see
// each other's failures.
#include "crypto/nibo_base.h"

extern "C" const char NiBO_RELEASE[] = "NiBO 1.01 (Nov00B)";

namespace {
thread_local int tlsErrno = 0;
}

extern "C" int *NiBO_errnoLocation(void) { return &tlsErrno; }
