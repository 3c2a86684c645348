// Guards the error-log entries the trace stream makes: which lines make one and
// from which template, the last first-failure id kept for the assertion report,
// the detail cut to 100 characters, and passing the id on to the clients.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "peergrpd/runtime/ffdc_log.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/runtime/upper_layer_hooks.h"
#include "runtime_test_support.h"

namespace {
using rt_test::ErrlogEntries;

// Gives the stored id as text, or "" when there is none, so a test can compare both states as
// strings. The buffer is one longer than kLength to leave room for the terminating NUL.
std::string lastId() {
  FFDCID id;
  if (!_traceStream.get_ffdc_id(&id)) return "";
  char buf[FFDCID::kLength + 1];
  return id.text(buf);
}

TEST(ErrorLogEntries, LevelsChooseTypeAndTemplate) {
  rt_test::LogDir logs;
  struct Case {
    std::uint32_t level;
    std::uint32_t label;
    int type;              // -1: no entry
    const char* templ;
  };
  // With kDefaultLabel the level decides. The other rows show that the label wins: GS_START_ST
  // makes a type 2 entry even at TRACE_FYI, which makes none by itself, and kNoLabel suppresses
  // the entry even at TRACE_ERROR.
  const Case cases[] = {
      {TRACE_ERROR, TraceLabel::kDefaultLabel, 1, "GS_ERROR_ER"},
      {TRACE_EMERG, TraceLabel::kDefaultLabel, 0, "GS_ERROR_ER"},
      {TRACE_WARNING, TraceLabel::kDefaultLabel, 4, "GS_MESSAGE_ST"},
      {TRACE_WEIRD, TraceLabel::kDefaultLabel, -1, nullptr},
      {TRACE_FYI, TraceLabel::kDefaultLabel, -1, nullptr},
      {TRACE_FYI, GS_START_ST, 2, "GS_START_ST"},
      {TRACE_FSM, GS_STOP_ST, 2, "GS_STOP_ST"},
      {TRACE_ERROR, TraceLabel::kNoLabel, -1, nullptr},
      {TRACE_ERROR, GS_DEACT_FAIL_ST, 1, "GS_DEACT_FAIL_ST"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The error log is one file for the whole test process and still holds what earlier rows and
    // cases made, so a new entry shows as a change in the count.
    std::size_t before = ErrlogEntries().size();
    std::string text = "case line " + std::to_string(n++);
    _traceStream << HA_POS << TraceLevel(c.level) << TraceLabel(c.label) << text << endl;
    auto entries = ErrlogEntries();
    if (c.type < 0) {
      EXPECT_EQ(entries.size(), before) << text << " must make no error-log entry";
      continue;
    }
    // An ASSERT, because without a new entry back() would give an older one or have nothing to
    // give.
    ASSERT_EQ(entries.size(), before + 1) << text;
    const auto& e = entries.back();
    EXPECT_EQ(e.type, c.type) << text;
    EXPECT_EQ(e.text.rfind(c.templ, 0), 0u) << e.text;
    EXPECT_EQ(e.detail, text) << "the detail is the line's own text";
    EXPECT_NE(e.file.find("ffdc_entries_test.cpp"), std::string::npos)
        << "the entry names the source of the line";
  }
}

// The steps build on each other: the error stores an id, the kNoLabel line must leave it alone,
// and the last line clears it although it makes no entry itself.
TEST(ErrorLogEntries, TheLastIdSurvivesOnlyUnlabelledLines) {
  rt_test::LogDir logs;
  GS_TRACE(TRACE_ERROR) << "something broke" << endl;
  std::string id = lastId();
  ASSERT_EQ(id.size(), 42u) << "an error line leaves its entry's id as the last id";
  EXPECT_EQ(ErrlogEntries().back().id, id);
  GS_TRACE(TRACE_FYI) << TraceLabel(TraceLabel::kNoLabel) << "no label keeps it" << endl;
  EXPECT_EQ(lastId(), id);
  GS_TRACE(TRACE_FYI) << "an ordinary line clears it" << endl;
  EXPECT_EQ(lastId(), "");
}

TEST(ErrorLogEntries, DetailOver100CharactersIsCut) {
  rt_test::LogDir logs;
  // One character over the limit. The result is 94 of them and five dots, 99 in all.
  std::string detail(101, 'd');
  GS_TRACE(TRACE_ERROR) << detail << endl;
  auto e = ErrlogEntries().back();
  EXPECT_EQ(e.detail, std::string(94, 'd') + ".....");
}

// Stands in for the client layer and keeps the text of the ids it is handed, copied during the
// call so the pointer is not needed later.
class FfdcClients : public ClientLayerHooks {
 public:
  void DisplayGroupsRequest(short, const void*, int) override {}
  void DisplayObjectCounts() override {}
  void DisplayGroupMemberships() override {}
  int send_ffdc_to_clients(FFDCID* id) override {
    char buf[FFDCID::kLength + 1];
    sent.push_back(id->text(buf));
    return 1;
  }
  std::vector<std::string> sent;
};

TEST(FfdcToClients, SendsTheLastIdOnceAndClearsIt) {
  rt_test::LogDir logs;
  FfdcClients clients;
  UpperLayers::SetClientLayer(&clients);

  // LogDir has just cleared the stored id, so this call has nothing to send and must return
  // without the wait its second argument asks for.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(peergrp_send_ffdc_and_wait(1, 500000), 0);
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(clients.sent.empty()) << "nothing to send without a stored id";
  EXPECT_LT(waited, std::chrono::milliseconds(200)) << "and no wait either";

  GS_TRACE(TRACE_ERROR) << "fault seen" << endl;
  std::string id = lastId();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(peergrp_send_ffdc_and_wait(1, 1000), 0);
  ASSERT_EQ(clients.sent.size(), 1u);
  EXPECT_EQ(clients.sent[0], id);
  EXPECT_EQ(lastId(), "") << "clear=1 forgets the id once sent";
  EXPECT_NE(logs.ShortText().find(" FFDC [" + id + "] was transmitted to the clients."),
            std::string::npos)
      << logs.ShortText();
  // The registered layer is a local object, so it is taken out before it goes out of scope.
  UpperLayers::SetClientLayer(nullptr);
}

}  // namespace
