// First-failure id generation.
#pragma once

#include <string>

namespace kz::ffdc {

// A fresh id of FC_EID_CHARS characters from [A-Za-z0-9./]: time in microseconds,
// a hash of the host name, the process id, a per-process counter and random bits, so
// ids never repeat across threads, processes or nodes. Thread-safe, never blocks.
std::string make_eid();

}  // namespace kz::ffdc
