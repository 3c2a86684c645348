// The audit log manager as clients reach it: started by the monitoring daemon
// on the first request, subsystems and templates defined, records added,
// listed, selected, pruned by size and retention and deleted; killed, its log
// damaged, and started again with the intact records and a sequence number
// that never goes down. Changing the log is the super-user's: the manager
// refuses anybody else, even a user the ACL lets act.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/proberd/support/manager_node.h"
#include "tests/recordkeeperd/support/values.h"
#include "tests/tavd/support/other_user.h"

namespace {

using namespace rmtesting;
using rktest::Sd;

class AuditLogE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // nobody may act as far as the daemon's ACL goes; the manager still checks.
    node_ = new ManagerNode({test_rmdefs("recordkeeperd/main")}, "ZEQ.RecordKeeper", {},
                            "DEFAULT\n  root@LOCALHOST * rwax\n  nobody@LOCALHOST * rwax\n  LOCALHOST * r\n");
    node_->keep_test_classes = true;
    node_->start();
  }
  static void TearDownTestSuite() {
    delete node_;
    node_ = nullptr;
  }
  void SetUp() override {
    if (!node_ || node_->node().pid() <= 0) GTEST_SKIP() << "tavd did not start";
    ASSERT_TRUE(session_.ok());
  }
  mc_sess_hndl_t s() { return session_.s(); }

  Outcome subsystem(const char* name, const char* catalog = "SUB.cat") {
    return define_resource(s(), "ZEQ.AuditLog",
                           {text_attr("Name", name), text_attr("MessageCatalog", catalog),
                            u32_attr("MessageSet", 1), u32_attr("DescriptionId", 1)});
  }
  // A template {Who text, Rc int32} of a subsystem.
  Outcome templ(const char* sub, std::uint32_t id, const char* format, bool oneField = false) {
    std::vector<Sd> defs(oneField ? 1 : 2);
    defs[0].text("Who").u32(KZ_CHAR_PTR).u32(0).text("Who").u32(0).text("who it was").u32(0);
    if (!oneField) defs[1].text("Rc").u32(KZ_INT32).u32(0).text("Rc").u32(0).text("its code").u32(0);
    Sd holder;
    holder.sds(defs);
    mc_attribute_t fd{};
    fd.mc_at_name = const_cast<char*>("FieldDefinitions");
    fd.mc_at_dtype = KZ_SD_PTR_ARRAY;
    fd.mc_at_value = holder.sd()->elements[0].value;
    return define_resource(s(), "ZEQ.AuditLogTemplate",
                           {u32_attr("TemplateId", id), text_attr("Subsystem", sub), fd,
                            u32_attr("FormatMessageId", 1), text_attr("FormatMessageText", format)});
  }
  // A template without fields: its records are the common fields alone.
  Outcome bareTempl(const char* sub, std::uint32_t id, const char* format) {
    std::vector<Sd> none;
    Sd holder;
    holder.sds(none);
    mc_attribute_t fd{};
    fd.mc_at_name = const_cast<char*>("FieldDefinitions");
    fd.mc_at_dtype = KZ_SD_PTR_ARRAY;
    fd.mc_at_value = holder.sd()->elements[0].value;
    return define_resource(s(), "ZEQ.AuditLogTemplate",
                           {u32_attr("TemplateId", id), text_attr("Subsystem", sub), fd,
                            u32_attr("FormatMessageId", 1), text_attr("FormatMessageText", format)});
  }
  ActionAnswer add(const kz_resource_handle_t& h, std::int64_t time, const char* who, std::int32_t rc,
                   std::uint32_t tid = 1) {
    Sd r = rktest::record(time, rc ? 1 : 0, tid);
    r.text(who).i32(rc);
    return resource_action(s(), h, "AddRecord", r.sd());
  }
  ActionAnswer get(const kz_resource_handle_t* h, const char* criteria, std::uint32_t detail = 1) {
    Sd in;
    in.text(criteria).u32(detail);
    return h ? resource_action(s(), *h, "GetRecords", in.sd())
             : class_action(s(), "ZEQ.AuditLog", "GetRecords", in.sd());
  }
  ActionAnswer del(const kz_resource_handle_t* h, const char* criteria) {
    Sd in;
    in.text(criteria);
    return h ? resource_action(s(), *h, "DeleteRecords", in.sd())
             : class_action(s(), "ZEQ.AuditLog", "DeleteRecords", in.sd());
  }
  std::string logFile() const { return node_->node().var() + "/IW/run/mc/ZEQ.RecordKeeper/auditlog"; }

  static ManagerNode* node_;
  Client session_;
};
ManagerNode* AuditLogE2e::node_ = nullptr;

TEST_F(AuditLogE2e, SubsystemsTemplatesAndRecords) {
  Outcome a = subsystem("ALPHA");
  ASSERT_TRUE(a.ok()) << a.rc << " " << a.error << " " << a.error_text << node_->logs();
  EXPECT_GT(node_->manager_pid(), 0);
  EXPECT_NE(subsystem("ALPHA").error_text.find("2639-029"), std::string::npos);
  // A catalog name must be given; a subsystem name may not hold a quote (it
  // stands quoted in the selections of its records); the rest is taken.
  EXPECT_NE(subsystem("NOCAT", "").error_text.find("2639-025"), std::string::npos);
  EXPECT_NE(subsystem("QUO'TE").error_text.find("2639-024"), std::string::npos);
  EXPECT_TRUE(subsystem("with blanks", "a/path.cat").ok());
  // Formats are checked for what they are (no %n), not against the fields.
  EXPECT_NE(templ("ALPHA", 1, "wrote %n").error_text.find("2639-041"), std::string::npos);
  EXPECT_TRUE(templ("ALPHA", 7, "%1$s %2$d %3$s").ok());
  EXPECT_TRUE(templ("ALPHA", 8, "%1$d").ok());
  EXPECT_NE(templ("NOSUCH", 1, "%1$s").error_text.find("2639-019"), std::string::npos);
  ASSERT_TRUE(templ("ALPHA", 1, "%1$s ended with %2$d").ok());
  EXPECT_NE(templ("ALPHA", 1, "%1$s").error_text.find("2639-028"), std::string::npos);

  ActionAnswer r = add(a.handle, 3000, "third", 0);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.error, 0u) << r.error_text;
  ASSERT_EQ(add(a.handle, 1000, "first", 2).error, 0u);
  ASSERT_EQ(add(a.handle, 2000, "second", 0).error, 0u);
  // A record that does not follow its template is refused.
  Sd bad = rktest::record(1, 0, 1);
  bad.text("only one field");
  EXPECT_NE(resource_action(s(), a.handle, "AddRecord", bad.sd()).error_text.find("2639-030"), std::string::npos);
  Sd unknown = rktest::record(1, 0, 9);
  EXPECT_NE(resource_action(s(), a.handle, "AddRecord", unknown.sd()).error_text.find("2639-032"), std::string::npos);

  r = get(&a.handle, "");
  ASSERT_EQ(r.error, 0u) << r.error_text;
  ASSERT_EQ(r.values.size(), 3u);
  // Oldest first by Time; sequence numbers in the order of adding.
  EXPECT_EQ(r.values[0], (std::vector<std::string>{"1000", "ALPHA", "2", "1", "1", "%1$s ended with %2$d", "first", "2"}));
  EXPECT_EQ(r.values[1][6], "second");
  EXPECT_EQ(r.values[2][2], "1");
  // Selections: a subsystem's field at resource level, common fields at class level.
  EXPECT_EQ(get(&a.handle, "Rc != 0").values.size(), 1u);
  EXPECT_EQ(get(nullptr, "Category == 1 && Subsystem == 'ALPHA'").values.size(), 1u);
  EXPECT_NE(get(nullptr, "Rc != 0").error, 0u);
  // Without detail a record carries its message inserts only.
  EXPECT_EQ(get(&a.handle, "Who == 'first'", 0).values.at(0).size(), 8u);
  ActionAnswer d = del(&a.handle, "Who == 'second'");
  ASSERT_EQ(d.error, 0u) << d.error_text;
  EXPECT_EQ(d.values.at(0), (std::vector<std::string>{"1"}));
  EXPECT_EQ(get(&a.handle, "").values.size(), 2u);
}

// Two events of the same second and text are two records, each with its
// sequence number.
TEST_F(AuditLogE2e, EqualRecordsAreEachKept) {
  Outcome a = subsystem("TWINS");
  ASSERT_TRUE(a.ok()) << a.error_text;
  ASSERT_TRUE(templ("TWINS", 1, "%1$s ended with %2$d").ok());
  for (int i = 0; i < 2; ++i) {
    ActionAnswer r = add(a.handle, 5000, "same", 1);
    ASSERT_EQ(r.error, 0u) << r.error_text;
  }
  ActionAnswer r = get(&a.handle, "");
  ASSERT_EQ(r.error, 0u) << r.error_text;
  ASSERT_EQ(r.values.size(), 2u);
  EXPECT_EQ(r.values[0][6], "same");
  EXPECT_EQ(r.values[1][6], "same");
  EXPECT_LT(std::stoll(r.values[0][2]), std::stoll(r.values[1][2]));
}

TEST_F(AuditLogE2e, ABudgetPrunesOnlyItsSubsystemAndALowerRetentionPrunesAtOnce) {
  Outcome big = subsystem("BIG");
  Outcome other = subsystem("OTHER");
  ASSERT_TRUE(big.ok() && other.ok());
  ASSERT_TRUE(templ("BIG", 1, "%1$s").ok());
  ASSERT_TRUE(templ("OTHER", 1, "%1$s").ok());
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::int64_t now = tv.tv_sec * 1000000LL;
  ASSERT_EQ(add(other.handle, now - 10 * 3600000000LL, "ten hours old", 0).error, 0u);
  ASSERT_EQ(add(other.handle, now, "fresh", 0).error, 0u);
  std::string text(30000, 'b');
  for (int i = 0; i < 60; ++i) ASSERT_EQ(add(big.handle, now + i, text.c_str(), i).error, 0u) << i;
  ActionAnswer r = get(&big.handle, "", 0);
  EXPECT_GT(r.values.size(), 10u);
  EXPECT_LT(r.values.size(), 36u);  // 1 MiB holds about 34 of them
  EXPECT_EQ(r.values.back()[0], std::to_string(now + 59));
  EXPECT_EQ(get(&other.handle, "").values.size(), 2u);

  mc_set_rsp_t* rsp = nullptr;
  mc_attribute_t ret = u32_attr("RetentionPeriod", 5);
  ASSERT_EQ(mc_set_handle_bp(s(), &rsp, &other.handle, &ret, 1), 0);
  EXPECT_EQ(rsp->mc_error.mc_errnum, 0u);
  mc_free_response(rsp);
  r = get(&other.handle, "");
  ASSERT_EQ(r.values.size(), 1u);
  EXPECT_EQ(r.values[0][6], "fresh");
  // Name is fixed after define.
  mc_attribute_t name = text_attr("Name", "RENAMED");
  ASSERT_EQ(mc_set_handle_bp(s(), &rsp, &other.handle, &name, 1), 0);
  std::string msg = rsp->mc_err_attr_count ? rsp->mc_err_attrs[0].mc_error_msg : "";
  mc_free_response(rsp);
  EXPECT_NE(msg.find("2639-005"), std::string::npos) << msg;
}

TEST_F(AuditLogE2e, AKilledManagerComesBackWithTheIntactRecords) {
  Outcome c = subsystem("CRASH");
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(templ("CRASH", 1, "%1$s").ok());
  for (int i = 1; i <= 6; ++i) ASSERT_EQ(add(c.handle, 5000 + i, ("rec" + std::to_string(i)).c_str(), i).error, 0u);
  // A record of a template without fields: its body is the common fields alone.
  Outcome bare = bareTempl("CRASH", 2, "nothing more to say");
  ASSERT_TRUE(bare.ok()) << bare.error_text;
  Sd plain = rktest::record(5010, 0, 2);
  ASSERT_EQ(resource_action(s(), c.handle, "AddRecord", plain.sd()).error, 0u);
  ActionAnswer before = get(&c.handle, "");
  ASSERT_EQ(before.values.size(), 7u);
  std::int64_t lastSeq = std::stoll(before.values.back()[2]);
  int pid = node_->manager_pid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(node_->wait_until([&] { return node_->manager_pid() == 0; }));
  // Damage the file: one record's text bytes flipped, another record's link dropped.
  std::string data = testctl::read_file(logFile());
  std::size_t rec3 = data.find("rec3"), rec5 = data.find("rec5");
  ASSERT_NE(rec3, std::string::npos);
  ASSERT_NE(rec5, std::string::npos);
  int fd = ::open(logFile().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  char x = 'X';
  ASSERT_EQ(::pwrite(fd, &x, 1, static_cast<off_t>(rec3)), 1);
  // The record of "rec5": its block begins 60 + 16 bytes (two field slots) before its text.
  std::uint32_t zero = 0;
  ASSERT_EQ(::pwrite(fd, &zero, 4, static_cast<off_t>(rec5 - 76 + 4)), 4);
  ::close(fd);
  // The next request starts the manager again; it rebuilds the log.
  ActionAnswer after;
  ASSERT_TRUE(node_->wait_until([&] {
    after = get(&c.handle, "");
    return after.rc == 0 && after.error == 0;
  })) << after.error_text << node_->logs();
  std::vector<std::string> who;
  for (const auto& rec : after.values) who.push_back(rec[4] == "2" ? rec[5] : rec[6]);
  // The record without fields is intact too: the rebuild keeps it.
  EXPECT_EQ(who, (std::vector<std::string>{"rec1", "rec2", "rec4", "rec5", "rec6", "nothing more to say"}));
  ASSERT_EQ(add(c.handle, 9000, "afterwards", 0).error, 0u);
  ActionAnswer last = get(&c.handle, "Who == 'afterwards'");
  ASSERT_EQ(last.values.size(), 1u);
  EXPECT_GT(std::stoll(last.values[0][2]), lastSeq);
}

// The class's events: the manager reports them without a value (no data
// type), which the daemon takes for its quanta; a subsystem defined and
// undefined is told as ResourceDefined and ResourceUndefined.
struct ClassEvent {
  std::string name;
};
ClassEvent take_class_event(const mc_event_2_t& e) {
  ClassEvent o;
  if (e.mc_attr_count && e.mc_attrs[0].mc_at_name) o.name = e.mc_attrs[0].mc_at_name;
  return o;
}
using ClassEvents = tavdtest::EventLog<ClassEvent, take_class_event, 20>;

TEST_F(AuditLogE2e, DefiningAndUndefiningASubsystemAreTheClassEvents) {
  Client watcher;
  ASSERT_TRUE(watcher.ok());
  watcher.dispatch();
  ClassEvents ev;
  for (const char* expr : {"ResourceDefined", "ResourceUndefined"}) {
    mc_reg_rsp_t* r = nullptr;
    ASSERT_EQ(mc_reg_class_event_bp(watcher.s(), &r, 0, "ZEQ.AuditLog", nullptr, 0, expr, nullptr, ClassEvents::cb,
                                    &ev),
              0);
    EXPECT_EQ(r->mc_error.mc_errnum, 0u) << expr << ": " << (r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "");
    mc_free_response(r);
  }
  Outcome o = subsystem("EVENTFUL");
  ASSERT_TRUE(o.ok()) << o.error_text;
  ASSERT_TRUE(ev.wait_for(1)) << node_->logs();
  mc_undefine_rsrc_rsp_t* u = nullptr;
  ASSERT_EQ(mc_undefine_resource_bp(s(), &u, &o.handle, nullptr), 0);
  EXPECT_EQ(u->mc_error.mc_errnum, 0u);
  mc_free_response(u);
  ASSERT_TRUE(ev.wait_for(2)) << node_->logs();
  std::vector<ClassEvent> got = ev.all();
  EXPECT_EQ(got[0].name, "ResourceDefined");
  EXPECT_EQ(got[1].name, "ResourceUndefined");
}

// An answer larger than one message between the daemon and the manager can
// hold (16 MiB) is streamed in parts: every record comes, none is refused.
TEST_F(AuditLogE2e, GetRecordsStreamsAnAnswerLargerThanOneMessage) {
  Outcome b = subsystem("HUGE");
  ASSERT_TRUE(b.ok()) << b.error_text;
  ASSERT_TRUE(templ("HUGE", 1, "%1$s").ok());
  mc_set_rsp_t* set = nullptr;
  mc_attribute_t max = u32_attr("MaxSize", 64);
  ASSERT_EQ(mc_set_handle_bp(s(), &set, &b.handle, &max, 1), 0);
  EXPECT_EQ(set->mc_error.mc_errnum, 0u);
  mc_free_response(set);
  const int kRecords = 300;
  for (int i = 0; i < kRecords; ++i) {
    std::string text = std::to_string(i) + ":" + std::string(60000, 'h');
    ASSERT_EQ(add(b.handle, 100000 + i, text.c_str(), 0).error, 0u) << i;
  }
  ActionAnswer r = get(&b.handle, "", 1);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.error, 0u) << r.error_text;
  ASSERT_EQ(r.values.size(), static_cast<std::size_t>(kRecords));
  for (int i = 0; i < kRecords; ++i)
    ASSERT_EQ(r.values[i][6].substr(0, r.values[i][6].find(':')), std::to_string(i)) << i;
  // Deleted again, so that the other cases work on a small log.
  EXPECT_EQ(del(&b.handle, "Rc == 0").error, 0u);
}

// The newest record's number as a monitor sees it, after the manager started
// again (it knows no subsystem's newest number until asked): deleting the
// newest record, by DeleteRecords or by pruning, tells the monitor the new one.
struct SeqEvent {
  std::uint32_t error = 0;
  std::int64_t last = -1;
};
SeqEvent take_seq(const mc_event_2_t& e) {
  SeqEvent o{e.mc_error.mc_errnum, -1};
  if (e.mc_attr_count && e.mc_attrs[0].mc_at_dtype == KZ_INT64) o.last = e.mc_attrs[0].mc_at_value.val_int64;
  return o;
}
using SeqEvents = tavdtest::EventLog<SeqEvent, take_seq, 20>;

TEST_F(AuditLogE2e, AfterARestartDeletingTheNewestRecordTellsItsMonitorTheNewNumber) {
  Outcome n = subsystem("NEWEST");
  ASSERT_TRUE(n.ok()) << n.error_text;
  ASSERT_TRUE(templ("NEWEST", 1, "%1$s").ok());
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::int64_t hoursAgo = tv.tv_sec * 1000000LL - 3 * 3600000000LL;
  for (int i = 1; i <= 4; ++i)
    ASSERT_EQ(add(n.handle, hoursAgo + i, ("rec" + std::to_string(i)).c_str(), 0).error, 0u);
  ActionAnswer all = get(&n.handle, "");
  ASSERT_EQ(all.values.size(), 4u);
  std::int64_t seq3 = std::stoll(all.values[2][2]);
  pid_t pid = node_->manager_pid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(node_->wait_until([&] { return node_->manager_pid() == 0; }));

  Client watcher;
  ASSERT_TRUE(watcher.ok());
  watcher.dispatch();
  SeqEvents ev;
  mc_reg_rsp_t* r = nullptr;
  ASSERT_EQ(mc_reg_event_select_bp(watcher.s(), &r, 0, "ZEQ.AuditLog", "Name == \"NEWEST\"", nullptr, 0,
                                   "LastSeqNumber != LastSeqNumber@P", nullptr, SeqEvents::cb, &ev),
            0);
  std::uint32_t reg = r->mc_error.mc_errnum ? 0 : r->mc_registration_id;
  std::string why = r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "";
  mc_free_response(r);
  ASSERT_NE(reg, 0u) << why << node_->logs();
  std::this_thread::sleep_for(500ms);
  std::size_t before = ev.size();

  ActionAnswer d = del(&n.handle, "Who == 'rec4'");
  ASSERT_EQ(d.error, 0u) << d.error_text;
  ASSERT_TRUE(ev.wait_for(before + 1)) << "no change of LastSeqNumber after the newest record was deleted"
                                       << node_->logs();
  EXPECT_EQ(ev.all().back().last, seq3);
  // Pruning the newest: a retention of one hour takes the three records left, all older.
  before = ev.size();
  mc_set_rsp_t* set = nullptr;
  mc_attribute_t ret = u32_attr("RetentionPeriod", 1);
  ASSERT_EQ(mc_set_handle_bp(s(), &set, &n.handle, &ret, 1), 0);
  EXPECT_EQ(set->mc_error.mc_errnum, 0u);
  mc_free_response(set);
  EXPECT_TRUE(get(&n.handle, "").values.empty());
  ASSERT_TRUE(ev.wait_for(before + 1)) << "no change of LastSeqNumber after the records were pruned"
                                       << node_->logs();
  EXPECT_EQ(ev.all().back().last, 0);
}

// Whatever the ACL grants, only the super-user changes the log: records,
// subsystems (their retention and size prune at once, their catalog gives the
// texts) and templates (removing one deletes its records). Reading stays open.
TEST_F(AuditLogE2e, OnlyTheSuperUserChangesTheLogWhateverTheAclGrants) {
  Outcome o = subsystem("OWNED");
  ASSERT_TRUE(o.ok()) << o.error_text;
  Outcome t = templ("OWNED", 1, "%1$s");
  ASSERT_TRUE(t.ok()) << t.error_text;
  ASSERT_EQ(add(o.handle, 100, "by root", 0).error, 0u);
  kz_resource_handle_t h = o.handle, th = t.handle;
  std::string seen = tavdtest::as_user(tavdtest::kNobodyUid, tavdtest::kNogroupGid, [&] {
    Client own;
    if (!own.ok()) return std::string("no session");
    auto set = [&](const kz_resource_handle_t& r, const mc_attribute_t& a) {
      mc_set_rsp_t* rsp = nullptr;
      std::string m = mc_set_handle_bp(own.s(), &rsp, &r, &a, 1) == 0 && rsp && rsp->mc_err_attr_count &&
                              rsp->mc_err_attrs[0].mc_error_msg
                          ? rsp->mc_err_attrs[0].mc_error_msg
                          : "changed";
      mc_free_response(rsp);
      return m;
    };
    auto undefine = [&](const kz_resource_handle_t& r) {
      mc_undefine_rsrc_rsp_t* rsp = nullptr;
      std::string m = mc_undefine_resource_bp(own.s(), &rsp, &r, nullptr) == 0 && rsp && rsp->mc_error.mc_error_msg
                          ? rsp->mc_error.mc_error_msg
                          : "removed";
      mc_free_response(rsp);
      return m;
    };
    Sd rec = rktest::record(200, 0, 1);
    rec.text("by nobody");
    Sd all;
    all.text("Time > 0");
    Sd query;
    query.text("").u32(1);
    ActionAnswer classDelete = class_action(own.s(), "ZEQ.AuditLog", "DeleteRecords", all.sd());
    std::string out;
    out += "add: " + resource_action(own.s(), h, "AddRecord", rec.sd()).error_text + "\n";
    out += "delete: " + resource_action(own.s(), h, "DeleteRecords", all.sd()).error_text + "\n";
    out += "class delete: " + (classDelete.values.empty() ? classDelete.error_text : classDelete.values[0].at(0)) + "\n";
    out += "remove template: " + undefine(th) + "\n";
    out += "define template: " +
           define_resource(own.s(), "ZEQ.AuditLogTemplate",
                           {u32_attr("TemplateId", 2), text_attr("Subsystem", "OWNED"), u32_attr("FormatMessageId", 1),
                            text_attr("FormatMessageText", "forged")})
               .error_text + "\n";
    out += "retention: " + set(h, u32_attr("RetentionPeriod", 1)) + "\n";
    out += "size: " + set(h, u32_attr("MaxSize", 1)) + "\n";
    out += "define subsystem: " +
           define_resource(own.s(), "ZEQ.AuditLog",
                           {text_attr("Name", "SQUAT"), text_attr("MessageCatalog", "SUB.cat"),
                            u32_attr("MessageSet", 1), u32_attr("DescriptionId", 1)})
               .error_text + "\n";
    out += "remove subsystem: " + undefine(h) + "\n";
    out += "reads: " + std::to_string(resource_action(own.s(), h, "GetRecords", query.sd()).values.size()) + "\n";
    return out;
  });
  const char* wants[] = {"add: 2639-044 The request is not allowed for subsystem \"OWNED\".",
                         "delete: 2639-044",
                         "class delete: 2639-045 The request is allowed only for the super-user.",
                         "remove template: 2639-044",
                         "define template: 2639-045",
                         "retention: 2639-044",
                         "size: 2639-044",
                         "define subsystem: 2639-045",
                         "remove subsystem: 2639-044",
                         "reads: 1\n"};
  for (const char* w : wants) EXPECT_NE(seen.find(w), std::string::npos) << w << " in\n" << seen;
  // The commands as nobody: an error and a non-zero status, never "0 deleted".
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"recpurge", "-V", "-s", "Time > 0"},
           {"recpurge", "-V", "-S", "OWNED", "-s", "Time > 0"},
           {"resremove-api", "-s", "ZEQ.AuditLogTemplate::Subsystem == \"OWNED\" && TemplateId == 1"}}) {
    mcclitest::Result r =
        admin_as_nobody(node_->node(), args[0], std::vector<std::string>(args.begin() + 1, args.end()));
    EXPECT_NE(r.status, 0) << args[0] << " as nobody: " << r.out << r.err;
    EXPECT_EQ(r.out.find("have been deleted"), std::string::npos) << r.out;
    EXPECT_NE((r.out + r.err).find("2639-04"), std::string::npos) << r.out << r.err;
  }
  // The super-user's record, template and settings are all there, and the
  // super-user may still delete.
  ActionAnswer r = get(&o.handle, "");
  ASSERT_EQ(r.values.size(), 1u) << r.error_text;
  EXPECT_EQ(r.values[0][6], "by root");
  EXPECT_NE(templ("OWNED", 1, "%1$s").error_text.find("2639-028"), std::string::npos) << "the template stays";
  std::vector<Value> v = query(s(), o.handle, {"RetentionPeriod", "MaxSize"}, false);
  EXPECT_EQ(v[0].v.val_uint32, 0u);
  EXPECT_EQ(v[1].v.val_uint32, 1u);
  EXPECT_EQ(del(&o.handle, "Time > 0").values.at(0), (std::vector<std::string>{"1"}));
}

// The test-only tree of the log: a value that is no existing directory's
// absolute path ends the start with status 1 and a line naming it.
// The framework's test-only directory settings, set to what no manager can
// work in, end the start of each of these managers with status 1 and a line
// naming the setting (the tree's own setting is a temporary directory, so a
// manager that went on would find no monitoring daemon there).
TEST(ManagerSettings, ABadDirectorySettingEndsTheStart) {
  char t[] = "/tmp/rk_settings_XXXXXX";
  ASSERT_NE(::mkdtemp(t), nullptr);
  std::string tree = t;
  struct Case {
    const char* name;
    std::string value;
  } cases[] = {{"KZ_TAV_VAR_DIR", "relative/dir"}, {"KZ_TAV_VAR_DIR", tree + "/missing"}, {"KZ_TAV_VAR_DIR", ""},
               {"KZ_CFG_DIR", "relative/cfg"},     {"KZ_SR_FS_HOME", "relative/tree"}};
  for (const char* program : {"recordkeeperd", "reactiond", "sysgauged", "proberd", "volmond", "partitionopd"})
    for (const Case& c : cases) {
      std::string env = std::string(c.name) + "='" + c.value + "'";
      if (std::strcmp(c.name, "KZ_TAV_VAR_DIR") != 0) env += " KZ_TAV_VAR_DIR='" + tree + "'";
      std::string cmd = env + " timeout 5 " + testctl::bin_dir() + "/" + program + " 2>&1";
      FILE* p = ::popen(cmd.c_str(), "r");
      ASSERT_NE(p, nullptr);
      std::string out;
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      int st = ::pclose(p);
      std::string what = std::string(program) + " " + c.name + "=" + c.value;
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << what << ": " << st;
      EXPECT_EQ(out.rfind(std::string(program) + ": " + c.name + " is not", 0), 0u) << what << ": " << out;
    }
  std::filesystem::remove_all(tree);
}

}  // namespace
