// authsvc_bench: credentials issued and checked per second by authsvcd on
// this host, beside Debian's munge doing the same on the same machine.
//
//   authsvc_bench [--seconds S] [--threads 1,4,16] [--keys 1024|512] [--rounds R]
//
// Starts its own authsvcd (with -b, in a private directory tree, as many
// workers as the most client threads) and, when munged and libmunge are
// there, its own munged (private socket and key). For each number of client
// threads every thread loops over one request for the given seconds: acquire
// (a credential for this host, with a session key), authenticate (a
// credential made before), and both in turn; munge encodes and decodes an
// empty payload. With --rounds, only "both" is measured, R rounds per number
// of client threads (1 unless --threads is given), authsvcd and munge taking
// turns every fifth of a second, and the ratio of each round is printed with
// their median: on a shared machine the load changes between two figures
// taken seconds apart, so one pair of such figures says little. A benchmark, not a
// test: run it by hand, as root.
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
  int rounds = 0;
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

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "both" of authsvcd and of munge (when there) in rounds; within a round the
// two take turns in slices of a fifth of a second, so that a change of load
// on the machine falls on both alike. 1 when a figure failed.
int run_rounds(const Options &o, const std::function<bool()> &ours, const std::function<bool()> &munge,
               const std::function<bool()> &empty) {
  constexpr double kSlice = 0.2;
  int result = 0;
  std::printf("\n%8s %6s %16s %16s %8s %16s\n", "threads", "round", "authsvcd both/s", "munge both/s", "ratio",
              "empty request/s");
  for (int t : o.threads) {
    // Both warmed up first: the first seconds of a fresh daemon, whose key
    // files have only just been made, are no figure.
    rate(t, 2, ours);
    if (munge) rate(t, 0.5, munge);
    std::vector<double> ratios, mine, theirs, empties;
    for (int r = 1; r <= o.rounds; r++) {
      double a_ops = 0, a_time = 0, m_ops = 0, m_time = 0;
      bool failed = false;
      const int slices = std::max(1, static_cast<int>(o.seconds / kSlice + 0.5));
      for (int i = 0; i < slices && !failed; i++) {
        // Who goes first changes from slice to slice.
        for (int turn = 0; turn < 2; turn++) {
          const bool mine_now = (turn == 0) == (i % 2 == 0);
          if (!mine_now && !munge) continue;
          const auto t0 = Clock::now();
          const double per_s = rate(t, kSlice, mine_now ? ours : munge);
          const double took = std::chrono::duration<double>(Clock::now() - t0).count();
          if (per_s == 0) failed = true;
          (mine_now ? a_ops : m_ops) += per_s * took;
          (mine_now ? a_time : m_time) += took;
        }
      }
      // The empty requests after the round, for a tenth of its time.
      const double e = rate(t, std::max(kSlice, o.seconds / 10), empty);
      if (failed || e == 0) result = 1;
      const double a = failed || a_time == 0 ? 0 : a_ops / a_time, m = failed || m_time == 0 ? 0 : m_ops / m_time;
      mine.push_back(a);
      empties.push_back(e);
      if (munge) {
        theirs.push_back(m);
        if (m > 0) ratios.push_back(a / m);
        std::printf("%8d %6d %16.0f %16.0f %8.2f %16.0f\n", t, r, a, m, m > 0 ? a / m : 0.0, e);
      } else {
        std::printf("%8d %6d %16.0f %16s %8s %16.0f\n", t, r, a, "-", "-", e);
      }
      std::fflush(stdout);
    }
    std::printf("%8d %6s %16.0f %16s", t, "median", median(mine),
                munge ? std::to_string(static_cast<long>(median(theirs))).c_str() : "-");
    std::printf(" %8s %16.0f\n", ratios.empty() ? "-" : (std::to_string(median(ratios)).substr(0, 4)).c_str(),
                median(empties));
    if (!ratios.empty())
      std::printf("%8d ratios %.2f to %.2f\n", t, *std::min_element(ratios.begin(), ratios.end()),
                  *std::max_element(ratios.begin(), ratios.end()));
  }
  std::printf("\nratio: authsvcd's issues-and-checks per second over munge's encode-and-decodes per second in\n"
              "the same round, the two taking turns every %.1f s. empty request: one for a service authsvcd\n"
              "does not offer, answered with no work behind it (one round trip by itself).\n", kSlice);
  return result;
}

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
    else if (a == "--rounds" && i + 1 < argc)
      o.rounds = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--threads 1,4,16] [--keys 1024|512] [--rounds R]\n", argv[0]);
      return 2;
    }
  }
  if (o.threads.empty() && o.rounds > 0) o.threads = {1};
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
    // The daemon keeps a key file or the trusted host list it read only once
    // the file has stayed unchanged for two seconds; before that it reads
    // them again for every credential. Those made for this run are let settle
    // first, so that the figures are those of a daemon in service.
    {
      struct timespec newest {};
      for (const fs::path &f : {d.private_key(), d.public_key(), d.thl()}) {
        struct stat st {};
        if (stat(f.c_str(), &st) == 0 && st.st_ctim.tv_sec > newest.tv_sec) newest = st.st_ctim;
      }
      const auto settled = std::chrono::system_clock::from_time_t(newest.tv_sec + 3);
      if (std::chrono::system_clock::now() < settled) std::this_thread::sleep_until(settled);
    }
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
    // A request for a service the daemon does not offer: answered with no
    // work behind it, what one round trip costs by itself.
    std::string probe;
    for (std::uint32_t w : {0x77656D70u, 1u, 0x12345678u, 0u, 0u, 0u, 0u, 0u, 0u})
      for (int sh = 24; sh >= 0; sh -= 8) probe.push_back(static_cast<char>(w >> sh));
    auto empty = [&] { return !castest::round_trip(sock, probe, std::chrono::seconds(10)).empty(); };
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
    const std::function<bool()> munge_pair = have_munge ? std::function<bool()>(mpair) : std::function<bool()>();
#else
    const bool have_munge = false;
    const std::function<bool()> munge_pair;
#endif

    std::printf("authsvcd (RSA-%d host keys, %d workers) beside munge on %s, %u processors, %.1f s per figure\n",
                o.key_bits, most, host.c_str(), std::thread::hardware_concurrency(), o.seconds);
    if (!have_munge) std::printf("munge: not measured (munged or libmunge missing)\n");
    if (o.rounds > 0) {
      result = run_rounds(o, pair, munge_pair, empty);
      d.stop();
      return result;
    }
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
