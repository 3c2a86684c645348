/*
 * Translates host key generation method names to numeric types and back. The two functions hold
 * the same pairs in separate branches, so a new method needs one in each.
 */
#include "seccmds/common/host_key_method.h"

#include <cctype>

#include "platform/kz_cas/cas_config.h"

namespace seccmd {

std::int32_t host_key_method_type(const std::string &name) {
  std::string low;
  for (char c : name) {
    // One character outside letters and digits refuses the whole name: "RSA1024" becomes "rsa1024"
    // and is found, while "rsa-1024" and " rsa1024" give 0. The casts keep negative char values
    // out of the ctype calls, where they are undefined.
    if (!std::isalnum(static_cast<unsigned char>(c)))
      return 0;
    low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (low == "rsa512")
    return cas::kKeyTypeRsa512;
  if (low == "rsa1024")
    return cas::kKeyTypeRsa1024;
  // An empty name also ends here, since the loop adds nothing to low.
  return 0;
}

// The caller must test for nullptr before it prints the result, because a type other than the two
// below has no name.
const char *host_key_method_name(std::int32_t type) {
  if (type == cas::kKeyTypeRsa512)
    return "rsa512";
  if (type == cas::kKeyTypeRsa1024)
    return "rsa1024";
  return nullptr;
}

}  // namespace seccmd
