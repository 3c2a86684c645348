// The Operator type: no device and no state; every reservation is undetermined,
// so the domain waits for an operator to settle the tie.
#include "tiebreaker/tb_module.h"

namespace {

int op_reserve(void*) { return TB_RESERVE_UNDETERMINED; }
int op_release(void*) { return 0; }

}  // namespace

const tb_func_table tb_operator = {36, nullptr, nullptr, nullptr, op_reserve, op_release, nullptr, nullptr, nullptr};
