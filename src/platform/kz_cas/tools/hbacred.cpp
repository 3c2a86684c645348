// hbacred: asks the local authentication daemon for host-based credentials
// and checks credentials, for administrators and tests.
//
//   hbacred acquire [-2] [-n] [-s socket] [-t ms] <user> <host> <file>
//       credentials for <user> on <host> into <file> (-2: version 2, the
//       client host named by this host's addresses or names; -n: no session key)
//   hbacred authenticate [-n] [-s socket] [-t ms] <file>
//       checks the credentials in <file> for the calling user
//   hbacred mutual [-n] [-s socket] [-t ms] <file> <back-file>
//       checks them and writes the credentials back to the client into <back-file>
//
// Prints "status <n>", then "identity <user@host>", "flags <n>" and
// "key <type> <hex>" as the answer carries them; a failure prints the
// daemon's message and "error id <n>" (its error object's id) on the
// standard error. The exit code is the status
// (0 success).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/kz_cas/cas_client.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/cu_file.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: hbacred acquire [-2] [-n] [-s socket] [-t ms] <user> <host> <file>\n"
               "       hbacred authenticate [-n] [-s socket] [-t ms] <file>\n"
               "       hbacred mutual [-n] [-s socket] [-t ms] <file> <back-file>\n");
  return 2;
}

bool read_file(const char *path, std::vector<unsigned char> *out) {
  FILE *in = cu_fopen_regular_1(path);
  if (!in) return false;
  out->clear();
  unsigned char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) out->insert(out->end(), buf, buf + n);
  bool ok = !std::ferror(in);
  std::fclose(in);
  return ok;
}

bool write_file(const char *path, const sec_buffer_desc &b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char *>(b.value), b.length);
  return static_cast<bool>(out);
}

int report(int rc, const kz_cas_result &r) {
  std::printf("status %d\n", rc);
  if (rc != 0) {
    cu_error_t *e = nullptr;
    char *text = nullptr;
    if (cu_get_error_1(&e) == 0 && e != nullptr) cu_get_errmsg_1(e, &text);
    std::fprintf(stderr, "hbacred: %s\n", text != nullptr && *text ? text : "request failed");
    if (e != nullptr && e->cu_error_id != 0) std::fprintf(stderr, "hbacred: error id %d\n", e->cu_error_id);
    cu_rel_errmsg_1(text);
    cu_rel_error_1(e);
    return rc;
  }
  if (r.identity != nullptr) std::printf("identity %s\nflags %u\n", r.identity, r.flags);
  if (r.key.length > 0) {
    std::printf("key %08x ", r.key.type);
    for (int i = 0; i < r.key.length; i++) std::printf("%02x", r.key.bytes[i]);
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  std::uint32_t flags = 0;
  kz_cas_options opts{nullptr, 0};
  optind = 2;
  int opt;
  while ((opt = getopt(argc, argv, "2ns:t:")) != -1) {
    switch (opt) {
      case '2': flags |= KZ_CAS_F_NO_RESOLVE; break;
      case 'n': flags |= KZ_CAS_F_NO_SESSION_KEY; break;
      case 's': opts.socket_path = optarg; break;
      case 't': opts.timeout_ms = std::atoi(optarg); break;
      default: return usage();
    }
  }
  const int left = argc - optind;
  char **arg = argv + optind;
  kz_cas_result result{};
  int rc;
  if (command == "acquire" && left == 3) {
    rc = kz_cas_acquire_creds(arg[0], arg[1], flags, &opts, &result);
    if (rc == 0 && !write_file(arg[2], result.creds)) {
      std::fprintf(stderr, "hbacred: cannot write %s\n", arg[2]);
      rc = 1;
    }
  } else if ((command == "authenticate" && left == 1) || (command == "mutual" && left == 2)) {
    std::vector<unsigned char> creds;
    if (!read_file(arg[0], &creds) || creds.empty()) {
      std::fprintf(stderr, "hbacred: cannot read %s\n", arg[0]);
      return 1;
    }
    if (command == "authenticate") {
      rc = kz_cas_authenticate(creds.data(), creds.size(), flags, &opts, &result);
    } else {
      rc = kz_cas_authenticate_acquire(creds.data(), creds.size(), flags, &opts, &result);
      if (rc == 0 && !write_file(arg[1], result.creds)) {
        std::fprintf(stderr, "hbacred: cannot write %s\n", arg[1]);
        rc = 1;
      }
    }
  } else {
    return usage();
  }
  int status = report(rc, result);
  kz_cas_release_result(&result);
  return status > 255 ? 255 : status;
}
