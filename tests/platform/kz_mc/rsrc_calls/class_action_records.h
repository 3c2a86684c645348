// Class action answers laid out as the daemon writes them, for the reader's
// test and fuzz seeds.
#pragma once

#include "tests/platform/kz_mc/answers/answer_records.h"

namespace classaction {

// An answer with a result of one int32 (7) and, when given, the answering node.
inline answers::Bytes answer(const char* node) {
  answers::Rec a(tavp::kAnsActionSize + 24);
  a.u32(tavp::kAnsActionType, 11);
  a.u32(tavp::kOffRspRmdataOff, tavp::kAnsActionSize);
  a.u32(tavp::kOffRspRmdataLen, 24);
  a.u32(tavp::kAnsActionSize, 1);
  a.u32(tavp::kAnsActionSize + 8, 2);
  a.u32(tavp::kAnsActionSize + 16, 7);
  a.u32(tavp::kAnsActionValue, 0);
  a.u32(tavp::kAnsActionValue + 4, 24);
  a.u32(tavp::kAnsClassName, a.text("ZEQ.TestScript"));
  a.u32(tavp::kAnsActionNode, node ? a.text(node) : tavp::kAbsent);
  return a.done();
}

}  // namespace classaction
