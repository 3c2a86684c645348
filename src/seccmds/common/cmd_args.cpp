#include "seccmds/common/cmd_args.h"

#include <cstdlib>
#include <cstring>

namespace seccmd {

bool copy_arg(const char *arg, std::size_t max, std::string *out) {
  if (arg == nullptr)
    return false;
  if (std::strlen(arg) > max)
    return false;
  out->assign(arg);
  return true;
}

int set_file_env(const char *name, const std::string &value) {
  if (value.size() > kMaxPath)
    return 4;
  return setenv(name, value.c_str(), 1) == 0 ? 0 : 6;
}

const char *base_name(const char *argv0) {
  if (argv0 == nullptr)
    return "";
  const char *slash = std::strrchr(argv0, '/');
  return slash ? slash + 1 : argv0;
}

void hide_arg(char *arg) {
  if (arg != nullptr)
    explicit_bzero(arg, std::strlen(arg));
}

}  // namespace seccmd
