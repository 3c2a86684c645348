// authsvc_bench: credentials issued and checked per second by authsvcd on
// this host, beside Debian's munge doing the same on the same machine.
//
//   authsvc_bench [--seconds S] [--threads 1,4,16] [--keys 1024|512]
//
// Starts its own authsvcd (with -b, in a private directory tree, as many
// workers as the most client threads) and, when munged and libmunge are
// there, its own munged (private socket and key). For each number of client
// threads every thread loops over one request for the given seconds: acquire
// (a credential for this host, with a session key), authenticate (a
// credential made before), and both in turn; munge encodes and decodes an
// empty payload. A benchmark, not a test: run it by hand, as root.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef HAVE_MUNGE
#include <munge.h>
#endif

#include "platform/kz_cas/cas_client.h"
#include "tests/authsvcd/support/daemon.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  double seconds = 3;
  std::vector<int> threads;
  int key_bits = 1024;
};

std::vector<int> parse_list(const char *s) {
  std::vector<int> v;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ','))
    if (!item.empty()) v.push_back(std::atoi(item.c_str()));
  return v;
}

// Calls per second of op over all threads; 0 when an op failed.
double rate(int threads, double seconds, const std::function<bool()> &op) {
  std::atomic<long> done{0};
  std::atomic<bool> failed{false};
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> pool;
  const auto t0 = Clock::now();
  for (int t = 0; t < threads; t++)
    pool.emplace_back([&] {
      long n = 0;
      while (Clock::now() < until && !failed.load()) {
        if (!op()) {
          failed.store(true);
          break;
        }
        n++;
      }
      done += n;
    });
  for (auto &p : pool) p.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  return failed.load() ? 0 : static_cast<double>(done.load()) / elapsed;
}

// The processor time a process has used so far (user and system, all its
// threads), in seconds.
double cpu_seconds(pid_t pid) {
  FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return 0;
  char buf[2048] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  const char *p = std::strrchr(buf, ')');
  if (n == 0 || p == nullptr) return 0;
  std::stringstream in(p + 2);
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && (in >> field); i++) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string hostname() {
  char b[256] = {};
  gethostname(b, sizeof b - 1);
  return b;
}

#ifdef HAVE_MUNGE
// A private munged: its own socket, key, pid, log and seed files.
struct Munged {
  pid_t pid = -1;
  std::string socket;
  explicit Munged(const fs::path &dir, int threads) {
    fs::create_directories(dir);
    chmod(dir.c_str(), 0700);
    const fs::path key = dir / "munge.key";
    {
      FILE *r = std::fopen("/dev/urandom", "rb");
      FILE *w = std::fopen(key.c_str(), "wb");
      char buf[1024];
      if (r != nullptr && w != nullptr && std::fread(buf, 1, sizeof buf, r) == sizeof buf) std::fwrite(buf, 1, sizeof buf, w);
      if (r != nullptr) std::fclose(r);
      if (w != nullptr) std::fclose(w);
      chmod(key.c_str(), 0400);
    }
    socket = (dir / "munge.socket").string();
    const std::string nthreads = "--num-threads=" + std::to_string(threads);
    const std::string s = "--socket=" + socket, k = "--key-file=" + key.string(),
                      p = "--pid-file=" + (dir / "munged.pid").string(),
                      l = "--log-file=" + (dir / "munged.log").string(),
                      e = "--seed-file=" + (dir / "munged.seed").string();
    pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("munged", "munged", "-F", "--force", "--benchmark", s.c_str(), k.c_str(), p.c_str(), l.c_str(), e.c_str(),
             nthreads.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && !fs::exists(socket); i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~Munged() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int st;
      waitpid(pid, &st, 0);
    }
  }
  bool up() const { return pid > 0 && fs::exists(socket); }
};
#endif

}  // namespace

int main(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc)
      o.seconds = std::atof(argv[++i]);
    else if (a == "--threads" && i + 1 < argc)
      o.threads = parse_list(argv[++i]);
    else if (a == "--keys" && i + 1 < argc)
      o.key_bits = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--threads 1,4,16] [--keys 1024|512]\n", argv[0]);
      return 2;
    }
  }
  if (o.threads.empty()) o.threads = {1, 4, static_cast<int>(std::max(4u, std::thread::hardware_concurrency()))};
  if (geteuid() != 0) {
    std::fprintf(stderr, "authsvc_bench: run as root (authsvcd needs it)\n");
    return 1;
  }
  const int most = *std::max_element(o.threads.begin(), o.threads.end());
  char tmpl[] = "/tmp/authsvc_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const fs::path root = tmpl;
  chmod(root.c_str(), 0755);
  struct Remove {
    fs::path p;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } remove_root{root};
  int result = 0;
  {
    castest::Daemon d(root / "authsvcd");
    d.config["MAXTHREADS"] = std::to_string(most);
    d.config["MINTHREADS"] = std::to_string(most);
    d.config["TRACELEVELS"] = "_SEC:Info=0,_SEC:Errors=1,_SEC:Perf=0";
    d.config["HBA_KEYGEN_METHOD"] = o.key_bits == 512 ? "RSA512" : "RSA1024";
    for (const auto &kv : d.env()) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    if (!d.start()) {
      std::fprintf(stderr, "authsvc_bench: authsvcd did not start:\n%s\n", d.output().c_str());
      return 1;
    }
    const std::string host = hostname(), sock = d.socket_path();
    kz_cas_options opts{sock.c_str(), 10000};
    kz_cas_result made{};
    if (kz_cas_acquire_creds("root", host.c_str(), 0, &opts, &made) != 0 || made.key.length != 8) {
      std::fprintf(stderr, "authsvc_bench: no credentials for root@%s with a session key (%d)\n", host.c_str(),
                   made.status);
      return 1;
    }
    const std::string creds(static_cast<const char *>(made.creds.value), made.creds.length);
    kz_cas_release_result(&made);

    auto acquire = [&] {
      kz_cas_result r{};
      int rc = kz_cas_acquire_creds("root", host.c_str(), 0, &opts, &r);
      kz_cas_release_result(&r);
      return rc == 0;
    };
    auto authenticate = [&] {
      kz_cas_result r{};
      int rc = kz_cas_authenticate(creds.data(), creds.size(), 0, &opts, &r);
      kz_cas_release_result(&r);
      return rc == 0;
    };
    auto pair = [&] {
      kz_cas_result a{}, b{};
      int rc = kz_cas_acquire_creds("root", host.c_str(), 0, &opts, &a);
      if (rc == 0) rc = kz_cas_authenticate(a.creds.value, static_cast<std::size_t>(a.creds.length), 0, &opts, &b);
      kz_cas_release_result(&a);
      kz_cas_release_result(&b);
      return rc == 0;
    };

#ifdef HAVE_MUNGE
    Munged m(root / "munge", most);
    const bool have_munge = m.up();
    auto mctx = [&] {
      munge_ctx_t c = munge_ctx_create();
      munge_ctx_set(c, MUNGE_OPT_SOCKET, m.socket.c_str());
      return c;
    };
    auto mencode = [&] {
      thread_local munge_ctx_t c = mctx();
      char *cred = nullptr;
      bool ok = munge_encode(&cred, c, nullptr, 0) == EMUNGE_SUCCESS;
      std::free(cred);
      return ok;
    };
    auto mpair = [&] {
      thread_local munge_ctx_t c = mctx();
      char *cred = nullptr;
      bool ok = munge_encode(&cred, c, nullptr, 0) == EMUNGE_SUCCESS &&
                munge_decode(cred, c, nullptr, nullptr, nullptr, nullptr) == EMUNGE_SUCCESS;
      std::free(cred);
      return ok;
    };
#else
    const bool have_munge = false;
#endif

    std::printf("authsvcd (RSA-%d host keys, %d workers) beside munge on %s, %u processors, %.1f s per figure\n",
                o.key_bits, most, host.c_str(), std::thread::hardware_concurrency(), o.seconds);
    if (!have_munge) std::printf("munge: not measured (munged or libmunge missing)\n");
    std::printf("\n%8s %14s %14s %14s %14s %14s\n", "threads", "acquire/s", "authenticate/s", "both/s",
                "munge enc/s", "munge both/s");
    std::vector<std::pair<int, double>> cpu_per_pair;
    for (int t : o.threads) {
      double a = rate(t, o.seconds, acquire), b = rate(t, o.seconds, authenticate);
      const double cpu0 = cpu_seconds(d.pid());
      const auto t0 = Clock::now();
      double c = rate(t, o.seconds, pair);
      const double pairs = c * std::chrono::duration<double>(Clock::now() - t0).count();
      cpu_per_pair.emplace_back(t, pairs > 0 ? (cpu_seconds(d.pid()) - cpu0) / pairs * 1e6 : 0);
      double me = 0, mp = 0;
#ifdef HAVE_MUNGE
      if (have_munge) {
        me = rate(t, o.seconds, mencode);
        mp = rate(t, o.seconds, mpair);
      }
#endif
      std::printf("%8d %14.0f %14.0f %14.0f %14s %14s\n", t, a, b, c, have_munge ? std::to_string(static_cast<long>(me)).c_str() : "-",
                  have_munge ? std::to_string(static_cast<long>(mp)).c_str() : "-");
      if (a == 0 || b == 0 || c == 0) result = 1;
    }
    std::printf("\nauthsvcd processor time per credential issued and checked:");
    for (const auto &c : cpu_per_pair) std::printf(" %d thread%s %.0f us;", c.first, c.first == 1 ? "" : "s", c.second);
    std::printf("\n");
    std::printf("\nboth/s: one credential issued and checked (authsvcd: acquire, then authenticate; munge: encode,\n"
                "then decode). Each authsvcd credential costs two RSA private-key operations (the signature and\n"
                "the session key's decryption) and two public-key operations.\n");
    d.stop();
  }
  return result;
}
