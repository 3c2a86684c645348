// Where the authentication daemon keeps its sockets, working directory and
// default trace, shared by the daemon and its clients. Each directory may be
// moved by an environment variable (read with secure_getenv, so never for
// set-user-id programs), for tests only (docs/tests.md; the daemon refuses a
// value that is not an absolute path at its start):
//   KZ_CAS_SOCKETDIR  default /var/kz/IW/soc/authsvc (its parent must exist)
//   KZ_CAS_RUNDIR     default /var/kz/IW/run/authsvc (its parent must exist)
//   KZ_CAS_LOGDIR     default /var/kz/IW/log/dizur/authsvcd
// The texts are computed once per process (they are read-only afterwards).
#pragma once

#include <string>

namespace cas {

const std::string &socket_dir();       // .../authsvc
std::string client_socket_dir();       // .../authsvc/client
std::string server_socket_dir();       // .../authsvc/server
std::string server_socket_path();      // .../authsvc/server/.authsvcsrv
const std::string &run_dir();          // .../authsvc
const std::string &log_dir();          // .../authsvcd
std::string default_trace_file();      // <log dir>/trace

// The directory part of a path ("." for none, "/" for the root).
std::string parent_of(const std::string &path);

}  // namespace cas
