#include "domainmgrd/groups/segment_trace.h"

#include "domainmgrd/messages/dmg_messages.h"

namespace dmg {

namespace {
constexpr int kSegmentDataRecord = 393;
}  // namespace

void recordBuffer(const groupMessage_hdr_t& segment, const unsigned char* data, std::size_t count, const char* label) {
  if (!chkdbglevel(kSegmentTraceLevel)) return;
  debugf(kSegmentTraceLevel, "----- (CURRENTLY SENT SEGMENT) %s ----- ", label ? label : "");
  debugf(kSegmentTraceLevel, "request=%d", segment.request);
  debugf(kSegmentTraceLevel, "totalLen=%d", segment.totalLen);
  debugf(kSegmentTraceLevel, "startPos=%d", segment.startPos);
  debugf(kSegmentTraceLevel, "endPos=%d", segment.endPos);
  if (data && count) trace_data(kSegmentDataRecord, data, count);
}

void recordBuffer(const SegmentReader& accumulated, const char* label) {
  if (!chkdbglevel(kSegmentTraceLevel)) return;
  debugf(kSegmentTraceLevel, "----- (ACCUMULATED MESSAGE BUFFER) %s ----- ", label ? label : "");
  debugf(kSegmentTraceLevel, "request=%d", accumulated.request());
  debugf(kSegmentTraceLevel, "totalLen=%d", accumulated.totalLen());
  debugf(kSegmentTraceLevel, "endPos=%d", accumulated.endPos());
  const std::vector<unsigned char>& p = accumulated.payload();
  if (!p.empty()) trace_data(kSegmentDataRecord, p.data(), p.size());
}

}  // namespace dmg
