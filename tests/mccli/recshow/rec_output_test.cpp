// How recshow prints records: the table with its heading line and widths
// (ids zero-filled, further message lines under the message column, node
// names widening the column on the first record only), the long form with the
// template's further fields fetched once per template (a look-up the daemon
// fails is reported and makes the run's status 1), and records that cannot
// be shown.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "mccli/recshow/rec_output.h"
#include "mccli/recshow/rec_templates.h"
#include "tests/recordkeeperd/support/values.h"

namespace {

using namespace recshow;

// 2024-01-02 03:04:05.000042 UTC
constexpr std::int64_t kTime = 1704164645000042LL;

rktest::Sd record(const char* sub, std::uint32_t category, std::uint32_t id, const char* format) {
  rktest::Sd r;
  r.i64(kTime).text(sub).i64(0x2a).u32(category).u32(id).text(format);
  return r;
}

class Output : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::setlocale(LC_ALL, "C");
  }
  void SetUp() override { out_ = ::open_memstream(&buf_, &size_); }
  void TearDown() override {
    if (out_) std::fclose(out_);
    std::free(buf_);
  }
  void columns(const std::vector<std::uint16_t>& ids, bool headings = true, bool longForm = false) {
    for (std::uint16_t id : ids) {
      Column c;
      c.id = id;
      ctx_.columns.push_back(c);
    }
    ctx_.out = out_;
    ctx_.status = &status_;
    ASSERT_EQ(packCbData(headings, longForm, &ctx_), 0);
  }
  std::string text() {
    std::fflush(out_);
    return std::string(buf_, size_);
  }
  std::vector<std::string> lines() {
    std::vector<std::string> l;
    std::string t = text();
    std::size_t at = 0;
    while (at < t.size()) {
      std::size_t nl = t.find('\n', at);
      if (nl == std::string::npos) nl = t.size();
      l.push_back(t.substr(at, nl - at));
      at = nl + 1;
    }
    return l;
  }
  static std::string time_text() {
    char b[64];
    convert_time(b, kTime / 1000000, nullptr);
    return b;
  }

  FILE* out_ = nullptr;
  char* buf_ = nullptr;
  std::size_t size_ = 0;
  int status_ = 0;
  OutputContext ctx_;
};

TEST_F(Output, TheTableHasOneHeadingLineAndItsColumnWidths) {
  columns(all_disp_cols);
  rktest::Sd a = record("ALPHA", 0, 7, "%1$s ended with %2$d");
  a.text("job").i32(3);
  rktest::Sd b = record("A-VERY-LONG-NAME", 1, 12, "plain");
  process_record(nullptr, &ctx_, a.sd());
  process_record(nullptr, &ctx_, b.sd());
  std::string t = time_text();
  int tw = static_cast<int>(t.size());
  std::vector<std::string> l = lines();
  ASSERT_EQ(l.size(), 3u) << text();
  // Time Subsystem Category Id Sequence Number Description, each heading
  // padded to its column (subsystem 9 from its heading, id 3, sequence 18).
  std::string heading = "Time" + std::string(tw - 4 + 1, ' ') + "Subsystem " + "Category " + "Id  " +
                        "Sequence Number    " + "Description";
  EXPECT_EQ(l[0], heading);
  EXPECT_EQ(l[1], t + "     ALPHA Info     007 0x000000000000002a job ended with 3 ");
  // A subsystem name is cut to its column; an error record says so.
  EXPECT_EQ(l[2], t + " A-VERY-LO Error    012 0x000000000000002a plain ");
}

TEST_F(Output, WithoutHeadingsTheWidthsAreTheFieldsOwn) {
  columns(all_disp_cols, false);
  rktest::Sd a = record("ALPHA", 0, 7, "x");
  process_record(nullptr, &ctx_, a.sd());
  std::vector<std::string> l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], time_text() + "    ALPHA Info  007 0x000000000000002a x ");
}

TEST_F(Output, FurtherMessageLinesGoUnderTheMessageColumn) {
  // The message before the last column: cut to 80 on every line.
  columns({0, 5, 1});
  std::string longLine(100, 'w');
  std::string format = "first\n" + longLine + "\nthird";
  rktest::Sd a = record("ALPHA", 0, 1, format.c_str());
  process_record(nullptr, &ctx_, a.sd());
  std::vector<std::string> l = lines();
  ASSERT_EQ(l.size(), 4u) << text();
  int start = ctx_.columns[1].start;
  EXPECT_EQ(l[1], time_text() + " " + "first" + std::string(75, ' ') + " " + "    ALPHA ");
  EXPECT_EQ(l[2], std::string(start, ' ') + std::string(80, 'w'));
  EXPECT_EQ(l[3], std::string(start, ' ') + "third" + std::string(75, ' '));
}

TEST_F(Output, TheFirstRecordsNodeNameWidensTheColumnALaterOneIsCut) {
  columns(def_disp_cols_domain);
  set_node_width(&ctx_, {});
  EXPECT_EQ(ctx_.columns[0].width, 13);
  rktest::Sd a = record("ALPHA", 0, 1, "m");
  process_record("a-rather-long-node-name", &ctx_, a.sd());
  process_record("an-even-longer-node-name-here", &ctx_, a.sd());
  std::vector<std::string> l = lines();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[1].substr(0, 25), "a-rather-long-node-name  ");
  EXPECT_EQ(l[2].substr(0, 25), "an-even-longer-node-nam  ");
  // A node list sizes the column by its longest name.
  set_node_width(&ctx_, {"n1", "node-two"});
  EXPECT_EQ(ctx_.columns[0].width, 24);
}

TEST_F(Output, TheLongFormLabelsEveryFieldAndFetchesATemplateOnce) {
  int fetched = 0;
  TemplateCache cache([&](const std::string& sub, std::uint32_t id, TemplateEntry* e) {
    ++fetched;
    if (sub != "ALPHA" || id != 7) return 1;
    e->insertCount = 1;
    e->fields = {{KZ_CHAR_PTR, 6, "Reason"}, {KZ_INT32, 4, "Code"}, {KZ_CHAR_PTR, 17, "An Extra Property"}};
    e->widest = 17;
    return 0;
  });
  ctx_.templates = &cache;
  columns(all_disp_cols, true, true);
  rktest::Sd a = record("ALPHA", 1, 7, "%1$s went");
  a.text("job").text("it broke\nbadly").i32(4);  // no element for the third further field
  process_record(nullptr, &ctx_, a.sd());
  process_record(nullptr, &ctx_, a.sd());
  rktest::Sd unknown = record("BETA", 0, 7, "not printed");
  process_record(nullptr, &ctx_, unknown.sd());
  EXPECT_EQ(fetched, 2);
  std::vector<std::string> l = lines();
  ASSERT_EQ(l.size(), 2u * 10) << text();
  std::string pad = std::string(18, ' ');
  auto label = [](const std::string& name) { return name + std::string(18 - name.size(), ' ') + "= "; };
  EXPECT_EQ(l[0], label("Time") + time_text() + " 000042");
  EXPECT_EQ(l[1], label("Subsystem") + "ALPHA");
  EXPECT_EQ(l[2], label("Category") + "Error");
  EXPECT_EQ(l[3], label("Id") + "7");
  EXPECT_EQ(l[4], label("Sequence Number") + "0x000000000000002a");
  EXPECT_EQ(l[5], label("Description") + "job went");
  EXPECT_EQ(l[6], label("Reason") + "it broke");
  EXPECT_EQ(l[7], pad + "badly");
  // The number field is not shown; a field the record lacks shows its label.
  EXPECT_EQ(l[8], label("An Extra Property"));
  EXPECT_EQ(l[9], "");
}

TEST_F(Output, RecordsThatCannotBeShownAreSkipped) {
  columns(def_disp_cols);
  rktest::Sd shortOne;
  shortOne.i64(1).text("A").i64(1).u32(0).u32(1);
  rktest::Sd wrongType;
  wrongType.i64(1).text("A").i64(1).u32(0).i32(1).text("m");
  rktest::Sd noText;
  noText.i64(1).text("A").i64(1).u32(0).u32(1).text(nullptr);
  testing::internal::CaptureStderr();
  process_record(nullptr, &ctx_, shortOne.sd());
  process_record(nullptr, &ctx_, wrongType.sd());
  process_record(nullptr, &ctx_, noText.sd());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text(), "");
  EXPECT_EQ(status_, 0);
  std::size_t n = 0;
  for (std::size_t at = err.find("2639-107"); at != std::string::npos; at = err.find("2639-107", at + 1)) ++n;
  EXPECT_EQ(n, 3u) << err;
}

// The template query of the long form through a session the daemon does not
// know: message 2639-100 names the call and the run's status becomes 1.
TEST(TemplateLookUp, AFailedQueryIsReportedAndFailsTheRun) {
  int status = 0;
  TemplateEntry e;
  testing::internal::CaptureStderr();
  EXPECT_EQ(fetch_template(static_cast<mc_sess_hndl_t>(0x7777), "REACTION", 1, &e, &status), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("mc_query_p_select_bp"), std::string::npos) << err;
  status = 4;
  testing::internal::CaptureStderr();
  fetch_template(static_cast<mc_sess_hndl_t>(0x7777), "REACTION", 1, &e, &status);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 4) << "a higher status stays";
}

}  // namespace
