// The Fail type: no device and no state; every reservation is denied, so a tie
// never keeps quorum.
#include "tiebreaker/tb_module.h"

namespace {

int fail_reserve(void*) { return TB_RESERVE_DENIED; }
int fail_release(void*) { return 0; }

}  // namespace

const tb_func_table tb_fail = {36, nullptr, nullptr, nullptr, fail_reserve, fail_release, nullptr, nullptr, nullptr};
