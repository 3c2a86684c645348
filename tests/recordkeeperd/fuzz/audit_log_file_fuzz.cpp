// The audit log file as recordkeeperd finds it at start-up: any bytes in the
// log's place are opened, converted or checked and rebuilt, then read,
// written to (a record twice) and pruned. The input is the file with its trailing zeros cut
// (a fresh map's free space); it is padded back to the map's first size.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/recordkeeperd/fuzz/log_subsystems.h"
#include "tests/support/fuzz_private_dir.h"

namespace {

constexpr std::size_t kFirstMapSize = 64 * 1024;

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  std::vector<std::uint8_t> bytes(data, data + size);
  if (bytes.size() < kFirstMapSize) bytes.resize(kFirstMapSize, 0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::size_t get(recordkeeper::AuditStore& store, recordkeeper::Subsystem* only, const char* criteria) {
  std::vector<recordkeeper::OwnedRecord> out;
  cu_error_t* err = nullptr;
  store.getRecords(only, criteria, 1, "C", &out, &err);
  cu_rel_error_1(err);
  return out.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = fuzzin::private_dir("rk_log_fuzz");
  const std::string path = dir + "/auditlog";
  std::error_code ec;
  std::filesystem::remove(path + ".bak", ec);
  write_file(path, data, size);

  recordkeeper::AuditStore store(path);
  store.setClock([] { return std::int64_t{1000000000000000LL}; });
  rkfuzz::Subsystems s = rkfuzz::add_subsystems(store);
  try {
    store.prepareFile();
  } catch (const std::exception&) {
    return 0;
  }
  // Everything that survived start-up reads back whole, at both levels.
  get(store, nullptr, "");
  get(store, s.alpha.get(), "Who == 'one' || Count > 1");
  get(store, s.alpha.get(), "");
  // The log stays writable: a new record, then deletion and pruning.
  rktest::Sd r = rktest::record(1000000000000000LL, 0, 1);
  r.text("new").i32(1);
  cu_error_t* err = nullptr;
  store.addRecord(*s.alpha, r.sd(), &err);
  cu_rel_error_1(err);
  err = nullptr;
  // Sent again (a writer that lost the answer): compared with every stored
  // record of its time, found or not.
  store.addRecord(*s.alpha, r.sd(), &err);
  cu_rel_error_1(err);
  err = nullptr;
  std::uint32_t deleted = 0;
  store.deleteRecords(s.beta.get(), "Note != ''", [](const recordkeeper::Subsystem&) { return true; }, &deleted,
                      &err);
  cu_rel_error_1(err);
  {
    std::unique_lock<std::shared_mutex> l(store.logLock());
    store.deleteBySize(s.alpha->index(), 256);
  }
  store.refresh();
  get(store, nullptr, "");
  return 0;
}
