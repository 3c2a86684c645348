// The log at start-up: a damaged log (bytes flipped, a link dropped, the
// map's own structures broken) rebuilt from the records that are still whole,
// the sequence number never lower than before, a rebuild file taken over or
// removed, and a log of the older layout converted.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/norq_base/c_mem_map.h"
#include "recordkeeperd/logfile/audit_format.h"
#include "tests/recordkeeperd/core/store_fixture.h"

namespace {

using namespace recordkeeper;
using rktest::StoreTest;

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

TEST_F(Recovery, AnOlderLayoutIsConverted) {
  store.reset();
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
    m.sync();
  }
  open();
  prepare();
  EXPECT_NE(store->startupReport().find("converted"), std::string::npos) << store->startupReport();
  EXPECT_EQ(get(), (std::vector<std::string>{"ALPHA/40/100/old-a/7", "ALPHA/41/101/old-b/8"}));
  EXPECT_EQ(store->file()->magic(), kMagicAud2);
  addAlpha(102, "new");
  EXPECT_EQ(get(alpha.get(), "Who == 'new'").front().substr(0, 9), "ALPHA/42/");
}

}  // namespace
