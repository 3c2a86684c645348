// The message of this thread's last error (as the platform libraries left
// it), for traces and audit records: "" when there is none.
#pragma once

#include <string>

namespace reaction {

std::string last_error_text();

}  // namespace reaction
