// The text of the calling thread's current error object, as a failed call of a
// platform library left it: what commands print after such a call.
#pragma once

#include <string>

namespace kz::cu {

// "" when there is no error or it cannot be formatted. Any thread.
std::string thread_error_text();

}  // namespace kz::cu
