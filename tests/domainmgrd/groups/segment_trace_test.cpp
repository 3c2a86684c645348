// What the debug trace shows of the daemon group's messages: a segment as it
// was sent (its positions and the bytes it carries) and a message as its
// segments were put together (its whole payload), each under its label; and
// nothing of either below the debug level that asks for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domainmgrd/groupmsg/group_msg_codec.h"
#include "domainmgrd/groups/segment_trace.h"
#include "tests/domainmgrd/support/dmg_trace_capture.h"

namespace {

using namespace dmg;

TEST(SegmentTrace, ASentSegmentAndAnAccumulatedMessageWithTheirNumbersAndBytes) {
  std::vector<unsigned char> payload(1962);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i);
  groupMessage_hdr_t first = first_segment_header(UpdateConfigRequest_NoTopology, 1962, 0);
  groupMessage_hdr_t second = next_segment_header(first);
  SegmentReader r;
  std::vector<unsigned char> a = build_segment(first, payload.data(), 1960);
  std::vector<unsigned char> b = build_later_segment(second, payload.data() + 1960, 2);
  ASSERT_EQ(r.accept(a.data(), a.size()), SegmentReader::kStored);
  ASSERT_EQ(r.accept(b.data(), b.size()), SegmentReader::kComplete);

  dmgtest::TraceCapture trace(kSegmentTraceLevel);
  recordBuffer(second, payload.data() + 1960, 2, "UpdateConfigRequest_NoTopology");
  recordBuffer(r, "UpdateConfigRequest_NoTopology");
  EXPECT_TRUE(trace.inOrder({"----- (CURRENTLY SENT SEGMENT) UpdateConfigRequest_NoTopology ----- ", "request=3",
                             "totalLen=1962", "startPos=1960", "endPos=1961", "a8a9",
                             "----- (ACCUMULATED MESSAGE BUFFER) UpdateConfigRequest_NoTopology ----- ",
                             "request=3", "totalLen=1962", "endPos=1961", "000102"}))
      << trace.text();
  EXPECT_EQ(trace.text().find("startPos", trace.text().find("ACCUMULATED")), std::string::npos)
      << "an accumulated message has no start position";
}

TEST(SegmentTrace, NothingBelowItsDebugLevel) {
  dmgtest::TraceCapture trace(kSegmentTraceLevel - 1);
  groupMessage_hdr_t h = first_segment_header(StopDomainRequest, 0, 0);
  recordBuffer(h, nullptr, 0, "StopDomainRequest");
  SegmentReader r;
  recordBuffer(r, "StopDomainRequest");
  EXPECT_EQ(trace.text().find("-----"), std::string::npos) << trace.text();
}

}  // namespace
