#include "hostauth/thl/thl_name.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hostauth/common/sec_error.h"

using namespace hostauth;

kz_int32_t sec__get_thl_filename(char **filename) {
  if (filename == nullptr || *filename != nullptr)
    return err_param(kInternal, "sec__get_thl_filename", 1, 0);
  // The test switch redirects every program's list; it must not work for a
  // program started set-user-id from someone else's environment.
  const char *name = secure_getenv(kThlFileEnv);
  if (name == nullptr)
    name = kThlDefaultFile;
  // A name cut to the block would name another file, whose key or list
  // would then be trusted or overwritten.
  if (std::strlen(name) >= static_cast<std::size_t>(kNameBlock))
    return err_file(kFileBad, name, ENAMETOOLONG);
  auto *block = static_cast<char *>(std::calloc(1, kNameBlock));
  if (block == nullptr)
    return err_nomem("sec__get_thl_filename", kNameBlock);
  std::strcpy(block, name);
  *filename = block;
  return 0;
}
