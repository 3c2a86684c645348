// The log at start-up: a damaged log (bytes flipped, a link dropped, the
// map's own structures broken) rebuilt from the records that are still whole,
// the sequence number never lower than before, a rebuild file taken over or
// removed, a log of the older layout converted; and a log that cannot be read
// or rebuilt left as it is, with start-up failing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include <filesystem>
#include <functional>

#include "platform/norq_base/c_mem_map.h"
#include "platform/norq_rmf/rm_errors.h"
#include "recordkeeperd/logfile/audit_format.h"
#include "tests/recordkeeperd/core/store_fixture.h"

namespace {

using namespace recordkeeper;
using rktest::StoreTest;

// The process's file size limit for the life of the object (the signal of a
// write past it ignored, so that the write fails instead).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit l = old_;
    l.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &l), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, signal_);
  }

 private:
  rlimit old_{};
  void (*signal_)(int) = nullptr;
};

class Recovery : public StoreTest {
 protected:
  // Positions of the records, oldest first.
  std::vector<std::uint32_t> positions() {
    std::vector<std::uint32_t> p;
    LogFile* f = store->file();
    for (std::uint32_t at = f->oldest(); at; at = f->newer(at)) p.push_back(at);
    return p;
  }
  void poke32(std::uint32_t off, std::uint32_t v) {
    int fd = ::open(logPath().c_str(), O_RDWR);
    ASSERT_EQ(::pwrite(fd, &v, 4, off), 4);
    ::close(fd);
  }
  void flip(std::uint32_t off) {
    int fd = ::open(logPath().c_str(), O_RDWR);
    unsigned char c = 0;
    ASSERT_EQ(::pread(fd, &c, 1, off), 1);
    c ^= 0xFF;
    ASSERT_EQ(::pwrite(fd, &c, 1, off), 1);
    ::close(fd);
  }
  std::string bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Five ALPHA records (one of the field-less template) and one of BETA.
  std::vector<std::uint32_t> fill() {
    addAlpha(10, "one", 1);
    addAlpha(20, "two", 2);
    addBeta(25, "beta");
    rktest::Sd none = rktest::record(30, 0, 2);
    cu_error_t* err = nullptr;
    EXPECT_EQ(store->addRecord(*alpha, none.sd(), &err), 0);
    addAlpha(40, "four", 4);
    addAlpha(50, "five", 5);
    return positions();
  }
};

TEST_F(Recovery, FlippedBytesLoseOnlyTheirRecord) {
  prepare();
  std::vector<std::uint32_t> p = fill();
  std::int64_t seq = store->fileLastSeq();
  store.reset();
  flip(p[1] + kSlotFields + 16);  // the first byte of the text "two"
  flip(p[4] + kSlotFields);       // the text offset of "four"
  open();
  prepare();
  EXPECT_NE(store->startupReport().find("rebuilt"), std::string::npos) << store->startupReport();
  std::vector<std::string> left = get();
  EXPECT_EQ(left, (std::vector<std::string>{"ALPHA/1/10/one/1", "BETA/3/25/beta", "ALPHA/4/30", "ALPHA/6/50/five/5"}));
  EXPECT_GE(store->fileLastSeq(), seq);
  EXPECT_EQ(alpha->records, 3u);
  EXPECT_EQ(store->oldestTime(alpha->index()), 10);
  // The rebuilt log is used as it is at the next start, and numbers go on.
  open();
  prepare();
  EXPECT_EQ(store->startupReport().find("rebuilt"), std::string::npos);
  addAlpha(60, "six");
  EXPECT_EQ(get(alpha.get(), "Who == 'six'").front().substr(0, 8), "ALPHA/7/");
  EXPECT_FALSE(std::filesystem::exists(logPath() + ".bak"));
}

TEST_F(Recovery, ALogAtTheLastSequenceNumberTakesNoMoreRecords) {
  prepare();
  fill();
  store->file()->setLastSeq(INT64_MAX);
  store->file()->map().sync();
  open();
  prepare();
  // The next number would go down: the record is refused, the others stay.
  EXPECT_EQ(addAlpha(60, "six"), 14);
  EXPECT_EQ(get().size(), 6u);
  EXPECT_EQ(store->fileLastSeq(), INT64_MAX);
}

TEST_F(Recovery, ADroppedLinkOrBrokenMapLosesNothing) {
  prepare();
  std::vector<std::uint32_t> p = fill();
  store.reset();
  poke32(p[2] + kRecNewer, 0);  // the chain ends early
  open();
  prepare();
  EXPECT_EQ(get().size(), 6u);
  std::vector<std::uint32_t> q = positions();
  store.reset();
  poke32(q[0] - norq_base::CMemMap::getBlkHdrSize(), 0xFFFF);  // a block's size in the map
  open();
  prepare();
  EXPECT_EQ(get().size(), 6u);
  EXPECT_EQ(store->fileLastSeq(), 6);
}

// A log an earlier build wrote with its CRC-32C check fails the start-up
// check and is rebuilt whole, each record sealed with the byte sum.
TEST_F(Recovery, ALogWithTheEarlierCheckIsRebuiltWhole) {
  prepare();
  std::vector<std::uint32_t> p = fill();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> checks;
  for (std::uint32_t at : p) {
    const unsigned char* b = store->file()->block(at);
    checks.emplace_back(at + kRecCheck, earlier_record_checksum(b + kRecBody, ld32(b + kRecLength)));
  }
  store.reset();
  for (const auto& c : checks) poke32(c.first, c.second);
  open();
  prepare();
  EXPECT_NE(store->startupReport().find("rebuilt"), std::string::npos) << store->startupReport();
  EXPECT_EQ(get().size(), 6u);
  for (std::uint32_t at : positions()) EXPECT_TRUE(store->file()->checksumOk(at));
  EXPECT_EQ(store->fileLastSeq(), 6);
}

TEST_F(Recovery, AFileThatIsNoLongerAMapIsRescuedFromItsBytes) {
  // Damage the map itself refuses to open: its header, or a file longer than
  // the header says (a crash while the file grew).
  struct Case {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"the map's magic", [this] { flip(0); }},
      {"the map's size", [this] { poke32(8, 12345); }},
      {"a file grown past its header",
       [this] { std::filesystem::resize_file(logPath(), std::filesystem::file_size(logPath()) + 8192); }},
  };
  for (const Case& c : cases) {
    open();
    prepare();
    std::uint32_t before = static_cast<std::uint32_t>(get().size());
    if (before == 0) fill();
    std::int64_t seq = store->fileLastSeq();
    store.reset();
    c.damage();
    open();
    prepare();
    EXPECT_NE(store->startupReport().find("not a readable map"), std::string::npos) << c.what;
    EXPECT_EQ(get().size(), 6u) << c.what;
    EXPECT_EQ(store->fileLastSeq(), seq) << c.what;
    addAlpha(90, "after");
    EXPECT_EQ(get(alpha.get(), "Who == 'after'").size(), 1u) << c.what;
    cu_error_t* err = nullptr;
    std::uint32_t gone = 0;
    ASSERT_EQ(store->deleteRecords(alpha.get(), "Who == 'after'", [](const Subsystem&) { return true; }, &gone, &err), 0);
  }
  // A file too short to be a map holds nothing: the log starts empty.
  store.reset();
  std::filesystem::resize_file(logPath(), 10);
  open();
  prepare();
  EXPECT_TRUE(get().empty());
}

TEST_F(Recovery, RecordsOfSubsystemsOrTemplatesThatWentAreDropped) {
  prepare();
  fill();
  store.reset();
  // A start where BETA is no longer defined and ALPHA lost template 2.
  store = std::make_unique<AuditStore>(logPath());
  store->setListener(&told);
  beta.reset();
  alpha = subsystem("ALPHA", {{1, {{"Who", KZ_CHAR_PTR}, {"Count", KZ_INT32}}}});
  prepare();
  EXPECT_EQ(get().size(), 4u);
  EXPECT_EQ(store->fileLastSeq(), 6);
}

TEST_F(Recovery, ARebuildFileIsTakenOverOrRemoved) {
  prepare();
  fill();
  store.reset();
  std::filesystem::rename(logPath(), logPath() + ".bak");
  open();
  prepare();
  EXPECT_NE(store->startupReport().find("rebuild file became the log"), std::string::npos);
  EXPECT_EQ(get().size(), 6u);
  store.reset();
  std::filesystem::copy_file(logPath(), logPath() + ".bak");
  open();
  prepare();
  EXPECT_FALSE(std::filesystem::exists(logPath() + ".bak"));
  EXPECT_EQ(get().size(), 6u);
}

TEST_F(Recovery, ARebuildWhoseMapCannotGrowLeavesTheLogAsItWas) {
  prepare();
  std::string text(700, 'x');
  for (int i = 0; i < 120; ++i) ASSERT_EQ(addAlpha(100 + i, text.c_str(), i), 0);
  ASSERT_GT(std::filesystem::file_size(logPath()), 64u * 1024) << "the rebuilt map must need to grow";
  std::uint32_t damaged = positions()[7];
  store.reset();
  poke32(damaged + kRecCheck, 0);  // one record fails its check: the log is rebuilt
  std::string before = bytes(logPath());

  // A new map of the first size fits, growing it does not.
  open();
  bool refused = false;
  int code = -1;
  std::string message, other;
  {
    FileSizeLimit limit(64 * 1024);
    try {
      store->prepareFile();
    } catch (const norq_rmf::RMOperError& e) {
      refused = true;
      code = e.getErrorCode();
      char* msg = nullptr;
      if (cu_get_errmsg_1(e.getError(), &msg) == 0 && msg) message = msg;
      cu_rel_errmsg_1(msg);
    } catch (const std::exception& e) {
      other = e.what();
    }
  }
  ASSERT_TRUE(refused) << "a rebuild that cannot allocate is not a start; it threw: " << other;
  EXPECT_EQ(code, 0);
  EXPECT_NE(message.find("CMemMap::alloc"), std::string::npos) << message;
  store.reset();
  EXPECT_EQ(bytes(logPath()), before) << "the log stays as it was";

  // The next start removes what the failed rebuild left and rebuilds.
  open();
  prepare();
  EXPECT_EQ(get().size(), 119u);
  EXPECT_FALSE(std::filesystem::exists(logPath() + ".bak"));
}

TEST_F(Recovery, ALogThatCannotBeReadIsNotReplaced) {
  prepare();
  fill();
  store.reset();
  std::string elsewhere = dir + "/real-log";
  std::filesystem::rename(logPath(), elsewhere);
  std::string records = bytes(elsewhere);
  struct Case {
    const char* what;
    std::string target;  // of the link in the log's place
    bool rebuildFile;
  } cases[] = {
      // The map opens no link; rescued from no bytes, the log would be empty.
      {"a link to a log elsewhere", elsewhere, false},
      // Its status cannot be read (ELOOP): it is not a missing log, so the
      // rebuild file does not take its place.
      {"a link to itself, beside a rebuild file", logPath(), true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(logPath());
    std::filesystem::remove(logPath() + ".bak");
    std::filesystem::create_symlink(c.target, logPath());
    if (c.rebuildFile) std::filesystem::copy_file(elsewhere, logPath() + ".bak");
    open();
    EXPECT_THROW(store->prepareFile(), norq_base::CException) << c.what;
    store.reset();
    EXPECT_TRUE(std::filesystem::is_symlink(logPath())) << c.what << ": the log's place was taken";
    EXPECT_EQ(std::filesystem::exists(logPath() + ".bak"), c.rebuildFile) << c.what;
    EXPECT_EQ(bytes(elsewhere), records) << c.what;
  }
}

// The older layout is converted, also when the map's own bookkeeping is
// damaged (a block no record uses with a broken size, as a crash leaves it):
// its records are reached through their links all the same.
TEST_F(Recovery, AnOlderLayoutIsConverted) {
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged map" : "sound map");
    store.reset();
    ::unlink(logPath().c_str());
    std::uint32_t stray = 0;
    {
      // The older layout: {newer, older} then the body from its Time slot, no
      // magic, length or checksum; the body fills the block.
      norq_base::CMemMap m(logPath().c_str(), kAppHeaderSize, 0, nullptr);
      auto* h = static_cast<unsigned char*>(m.getHeader());
      st32(h + kHdrMagic, kMagicAudt);
      st64(h + kHdrLastSeq, 41);
      std::uint32_t prev = 0;
      const char* whos[] = {"old-a", "old-b"};
      for (int i = 0; i < 2; ++i) {
        auto* b = static_cast<unsigned char*>(m.alloc(8 + 40 + 16 + 8, 1));
        std::uint32_t pos = m.offset(b);
        std::uint32_t body = pos + kOldBody;
        st64(b + kOldBody + 0, 100 + i);          // Time
        st32(b + kOldBody + 8, 0);                // subsystem index (ALPHA)
        st64(b + kOldBody + 16, 40 + i);          // sequence number
        st32(b + kOldBody + 32, 1);               // template id
        st32(b + kOldBody + 40, body + 56);       // Who: a text right after the two field slots
        st32(b + kOldBody + 48, 7 + i);           // Count
        std::memcpy(b + kOldBody + 56, whos[i], 6);
        st32(b + kOldOlder, prev);
        st32(b + kOldNewer, 0);
        if (prev) st32(static_cast<unsigned char*>(m.getPtr(prev)) + kOldNewer, pos);
        else st32(h + kHdrOldest, pos);
        st32(h + kHdrNewest, pos);
        prev = pos;
      }
      if (damaged) stray = m.offset(m.alloc(64, 1));
      m.sync();
    }
    if (damaged) {
      poke32(stray - norq_base::CMemMap::getBlkHdrSize(), 0xFFFF);
      norq_base::CMemMap check(logPath().c_str(), kAppHeaderSize, 0, nullptr);
      ASSERT_TRUE(check.isCorrupted());
    }
    open();
    prepare();
    EXPECT_NE(store->startupReport().find("converted"), std::string::npos) << store->startupReport();
    EXPECT_EQ(get(), (std::vector<std::string>{"ALPHA/40/100/old-a/7", "ALPHA/41/101/old-b/8"}));
    EXPECT_EQ(store->file()->magic(), kMagicAud2);
    addAlpha(102, "new");
    EXPECT_EQ(get(alpha.get(), "Who == 'new'").front().substr(0, 9), "ALPHA/42/");
  }
}

}  // namespace
