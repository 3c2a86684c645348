// Ends the process at once with `code`, after writing out what the trace
// still buffers: for a stop or a severe error, where no destructor may run.
#pragma once

namespace rmcommon {

[[noreturn]] void end_process(int code);

}  // namespace rmcommon
