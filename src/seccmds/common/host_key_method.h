// The names of the host key generation methods that the host key commands
// take and show: "rsa512" (type 8193) and "rsa1024" (type 8194), given in
// letters and digits of any case.
#pragma once

#include <cstdint>
#include <string>

namespace seccmd {

// The type a method name stands for, or 0.
std::int32_t host_key_method_type(const std::string &name);

// The name of a method type (lower case), or nullptr.
const char *host_key_method_name(std::int32_t type);

}  // namespace seccmd
