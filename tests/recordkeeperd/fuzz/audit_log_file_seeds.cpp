// Writes the seeds of rk_audit_log_file_fuzz: logs made by the store itself
// (records of every template, of both subsystems, after deletions), one with
// a link dropped and one with a flipped byte, and a log of the older layout.
// Each file is cut after its last non-zero byte, as the target expects.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_seed_writer.h"
#include "platform/norq_base/c_mem_map.h"
#include "recordkeeperd/logfile/audit_format.h"
#include "tests/recordkeeperd/fuzz/log_subsystems.h"

namespace {

using namespace recordkeeper;

std::vector<std::uint8_t> trimmed(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!b.empty() && b.back() == 0) b.pop_back();
  return b;
}

void add(AuditStore& store, Subsystem& s, rktest::Sd& r) {
  cu_error_t* err = nullptr;
  store.addRecord(s, r.sd(), &err);
  cu_rel_error_1(err);
}

// A log of the store's own making; `damage` changes the file afterwards.
std::vector<std::uint8_t> made(const std::string& dir, bool deletions, int damage) {
  std::string path = dir + "/auditlog";
  std::filesystem::remove(path);
  std::uint32_t second = 0;
  {
    AuditStore store(path);
    store.setClock([] { return std::int64_t{1000}; });
    rkfuzz::Subsystems s = rkfuzz::add_subsystems(store);
    store.prepareFile();
    rktest::Sd a = rktest::record(10, 0, 1);
    a.text("one").i32(1);
    add(store, *s.alpha, a);
    rktest::Sd b = rktest::record(20, 1, 1);
    b.text("beta note");
    add(store, *s.beta, b);
    rktest::Sd c = rktest::record(30, 0, 2);
    add(store, *s.alpha, c);
    rktest::Sd d = rktest::record(40, 0, 3);
    d.binary("xy").texts({"a", "bc"}).i64s({1, 2}).handle(7).binaries({"p", ""}).handles({1, 2});
    add(store, *s.alpha, d);
    rktest::Sd e = rktest::record(35, 0, 1);  // linked before the previous one by its time
    e.text("two").i32(2);
    add(store, *s.alpha, e);
    if (deletions) {
      std::uint32_t n = 0;
      cu_error_t* err = nullptr;
      store.deleteRecords(nullptr, "Subsystem == 'BETA'", [](const Subsystem&) { return true; }, &n, &err);
      cu_rel_error_1(err);
    }
    second = store.file()->newer(store.file()->oldest());
    store.file()->map().sync();
  }
  if (damage) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    if (damage == 1) {  // the oldest record no longer links to the next
      std::uint32_t zero = 0;
      f.seekp(0);
      std::vector<char> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      std::uint32_t oldest = 0;
      // The application header follows the map's own; find it by its magic.
      for (std::size_t i = 0; i + 20 <= all.size(); ++i)
        if (ld32(all.data() + i) == kMagicAud2) {
          oldest = ld32(all.data() + i + kHdrOldest);
          break;
        }
      f.clear();
      f.seekp(oldest + kRecNewer);
      f.write(reinterpret_cast<const char*>(&zero), 4);
    } else {  // a byte of the second record's body flipped
      f.seekg(second + kSlotFields);
      char c = 0;
      f.get(c);
      f.seekp(second + kSlotFields);
      f.put(static_cast<char>(c ^ 0x5A));
    }
  }
  return trimmed(path);
}

std::vector<std::uint8_t> older(const std::string& dir) {
  std::string path = dir + "/auditlog";
  std::filesystem::remove(path);
  {
    norq_base::CMemMap m(path.c_str(), kAppHeaderSize, 0, nullptr);
    auto* h = static_cast<unsigned char*>(m.getHeader());
    st32(h + kHdrMagic, kMagicAudt);
    st64(h + kHdrLastSeq, 41);
    std::uint32_t prev = 0;
    const char* whos[] = {"old-a", "old-b"};
    for (int i = 0; i < 2; ++i) {
      auto* b = static_cast<unsigned char*>(m.alloc(8 + 40 + 16 + 8, 1));
      std::uint32_t pos = m.offset(b);
      std::uint32_t body = pos + kOldBody;
      st64(b + kOldBody + 0, 100 + i);
      st32(b + kOldBody + 8, 0);
      st64(b + kOldBody + 16, 40 + i);
      st32(b + kOldBody + 32, 1);
      st32(b + kOldBody + 40, body + 56);
      st32(b + kOldBody + 48, 7 + i);
      std::memcpy(b + kOldBody + 56, whos[i], 6);
      st32(b + kOldOlder, prev);
      st32(b + kOldNewer, 0);
      if (prev) st32(static_cast<unsigned char*>(m.getPtr(prev)) + kOldNewer, pos);
      else st32(h + kHdrOldest, pos);
      st32(h + kHdrNewest, pos);
      prev = pos;
    }
    m.sync();
  }
  return trimmed(path);
}

}  // namespace

int main(int argc, char** argv) {
  std::string out = fuzzseed::seed_dir(argc, argv);
  char t[] = "/tmp/rk_log_seeds_XXXXXX";
  std::string work = ::mkdtemp(t);
  fuzzseed::write_seed(out, "records", made(work, false, 0));
  fuzzseed::write_seed(out, "after-deletion", made(work, true, 0));
  fuzzseed::write_seed(out, "dropped-link", made(work, false, 1));
  fuzzseed::write_seed(out, "flipped-byte", made(work, false, 2));
  fuzzseed::write_seed(out, "older-layout", older(work));
  std::filesystem::remove_all(work);
  return 0;
}
