#include "platform/kz_cas/cas_paths.h"

#include <cstdlib>

namespace cas {

namespace {

std::string from_env(const char *name, const char *dflt) {
  const char *v = secure_getenv(name);
  std::string s = v != nullptr && *v != '\0' ? v : dflt;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

const std::string &socket_dir() {
  static const std::string d = from_env("KZ_CAS_SOCKETDIR", "/var/kz/IW/soc/authsvc");
  return d;
}

std::string client_socket_dir() { return socket_dir() + "/client"; }
std::string server_socket_dir() { return socket_dir() + "/server"; }
std::string server_socket_path() { return server_socket_dir() + "/.authsvcsrv"; }

const std::string &run_dir() {
  static const std::string d = from_env("KZ_CAS_RUNDIR", "/var/kz/IW/run/authsvc");
  return d;
}

const std::string &log_dir() {
  static const std::string d = from_env("KZ_CAS_LOGDIR", "/var/kz/IW/log/dizur/authsvcd");
  return d;
}

std::string default_trace_file() { return log_dir() + "/trace"; }

std::string parent_of(const std::string &path) {
  std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace cas
