/*
 * Flushes the trace explicitly, since _Exit runs no exit handlers.
 */
#include "rmcommon/main/process_end.h"

#include <cstdlib>

#include "platform/kz_tr/tr.h"

namespace rmcommon {

void end_process(int code) {
  tr_flush_1();
  std::_Exit(code);
}

}  // namespace rmcommon
