// A store over a log file in a fresh directory, with two subsystems: "ALPHA"
// (index 0) with templates 1 {Who text, Count int32} and 2 {no fields}, and
// "BETA" (index 1) with template 1 {Note text}; a listener that keeps what it
// was told, and a clock the test sets.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "recordkeeperd/core/audit_store.h"
#include "recordkeeperd/core/template_def.h"
#include "tests/recordkeeperd/support/values.h"

namespace rktest {

struct Told : recordkeeper::RecordListener {
  // One entry per notice, each a flat list of first and last sequence numbers: deleting 5, 6, 7
  // and 9 in one call gives {5, 7, 9, 9}.
  std::vector<std::vector<std::int64_t>> removed;
  std::vector<std::int64_t> lastSeqs;
  int added = 0;
  void recordAdded(recordkeeper::Subsystem&, std::uint32_t, std::int64_t) override { ++added; }
  bool wantsRemovals(recordkeeper::Subsystem&) override { return true; }
  void recordsRemoved(recordkeeper::Subsystem&, std::uint32_t, const std::vector<std::int64_t>& r) override {
    removed.push_back(r);
  }
  bool wantsLastSeq(recordkeeper::Subsystem&) override { return true; }
  void lastSeqChanged(recordkeeper::Subsystem&, std::int64_t s) override { lastSeqs.push_back(s); }
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/rk_store_XXXXXX";
    // mkdtemp fills in the X's of the array itself, so the template has to be a writable local
    // array, not a literal.
    dir = ::mkdtemp(t);
    // The log file is not prepared here: a test calls prepare() first, or prepareFile() itself
    // when it expects a failure.
    open();
  }
  void TearDown() override {
    // The store goes before its directory, so that it is not still working on the log while the
    // files are removed.
    store.reset();
    std::filesystem::remove_all(dir);
  }
  std::string logPath() const { return dir + "/auditlog"; }
  // A new store (and subsystems) over the same file, as after a restart.
  void open() {
    // The old store is destroyed before the new one is built; assigning alone would have two
    // stores over one log for a moment. What told has gathered is kept across the restart.
    store.reset();
    store = std::make_unique<recordkeeper::AuditStore>(logPath());
    store->setClock([this] { return clock; });
    store->setListener(&told);
    // ALPHA is made before BETA because the indexes are given in this order and the records in the
    // log refer to them.
    alpha = subsystem("ALPHA", {{1, {{"Who", KZ_CHAR_PTR}, {"Count", KZ_INT32}}}, {2, {}}});
    beta = subsystem("BETA", {{1, {{"Note", KZ_CHAR_PTR}}}});
  }
  // Call it before prepare(): records in the log whose subsystem or template is not defined by
  // then are dropped.
  std::shared_ptr<recordkeeper::Subsystem> subsystem(
      const char* name, const std::vector<std::pair<std::uint32_t, std::vector<FieldDef>>>& templates) {
    std::uint32_t index = store->allocIndex();
    auto s = std::make_shared<recordkeeper::Subsystem>(name, index, "none.cat", 1, 0, 0, recordkeeper::kNoBudget);
    for (const auto& t : templates) {
      FieldDefs defs(t.second);
      std::shared_ptr<recordkeeper::TemplateDef> def;
      {
        // The build changes the subsystem's field table, so it runs under the subsystem's mutex,
        // which is released before setTemplate.
        std::lock_guard<std::mutex> l(s->mutex());
        def = recordkeeper::build_template(s->fields(), t.first, 0, "%1$s", 1, defs.array(), false);
      }
      s->setTemplate(t.first, def);
    }
    store->setEntry(index, s);
    return s;
  }
  // A throw fails the test but ends only this helper; the test's next lines still run.
  void prepare() { ASSERT_NO_THROW(store->prepareFile()) << store->startupReport(); }
  // Adds an ALPHA record of template 1.
  int addAlpha(std::int64_t time, const char* who, std::int32_t count = 0, std::uint32_t category = 0) {
    Sd r = record(time, category, 1);
    r.text(who).i32(count);
    cu_error_t* err = nullptr;
    int rc = store->addRecord(*alpha, r.sd(), &err);
    cu_rel_error_1(err);
    return rc;
  }
  int addBeta(std::int64_t time, const char* note) {
    Sd r = record(time, 0, 1);
    r.text(note);
    cu_error_t* err = nullptr;
    int rc = store->addRecord(*beta, r.sd(), &err);
    cu_rel_error_1(err);
    return rc;
  }
  // Records selected (class level when `s` is null): "SUB/seq/time/fields..." per record.
  std::vector<std::string> get(recordkeeper::Subsystem* s = nullptr, const char* criteria = "", std::uint32_t detail = 1) {
    std::vector<recordkeeper::OwnedRecord> out;
    cu_error_t* err = nullptr;
    int rc = store->getRecords(s, criteria, detail, "C", &out, &err);
    cu_rel_error_1(err);
    std::vector<std::string> r;
    if (rc) {
      r.push_back("error " + std::to_string(rc));
      return r;
    }
    for (const auto& o : out) {
      const kz_structured_data_t* sd = o.sd;
      std::string line = std::string(sd->elements[1].value.ptr_char) + "/" + std::to_string(sd->elements[2].value.val_int64) +
                         "/" + std::to_string(sd->elements[0].value.val_int64);
      // The first six elements are common ones; the template's fields start at 6.
      for (std::uint32_t i = 6; i < sd->count; ++i) {
        const kz_sd_element_t& e = sd->elements[i];
        line += "/";
        if (e.type == KZ_CHAR_PTR) line += e.value.ptr_char;
        else if (e.type == KZ_INT32) line += std::to_string(e.value.val_int32);
      }
      r.push_back(line);
    }
    return r;
  }

  std::string dir;
  // In microseconds, and large enough that a test can go back some hours without reaching negative
  // times.
  std::int64_t clock = 1000000000000000LL;
  Told told;
  std::unique_ptr<recordkeeper::AuditStore> store;
  std::shared_ptr<recordkeeper::Subsystem> alpha, beta;
};

}  // namespace rktest
