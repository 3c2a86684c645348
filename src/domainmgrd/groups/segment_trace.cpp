/*
 * Writes group messages and membership notifications to the trace. The two recordBuffer overloads
 * share a level test and a layout of heading, header numbers and payload, one for a single segment
 * and one for the reader's accumulated message. recordMembership goes through a notification's
 * optional parts, skips what is absent and turns provider lists into text with a local helper.
 */
#include "domainmgrd/groups/segment_trace.h"

#include <cstdio>
#include <string>

#include "domainmgrd/messages/dmg_messages.h"

namespace dmg {

namespace {
constexpr int kSegmentDataRecord = 393;
}  // namespace

void recordBuffer(const groupMessage_hdr_t& segment, const unsigned char* data, std::size_t count, const char* label) {
  // Tested first, so below the level a call does no tracing work.
  if (!chkdbglevel(kSegmentTraceLevel)) return;
  debugf(kSegmentTraceLevel, "----- (CURRENTLY SENT SEGMENT) %s ----- ", label ? label : "");
  debugf(kSegmentTraceLevel, "request=%d", segment.request);
  debugf(kSegmentTraceLevel, "totalLen=%d", segment.totalLen);
  debugf(kSegmentTraceLevel, "startPos=%d", segment.startPos);
  debugf(kSegmentTraceLevel, "endPos=%d", segment.endPos);
  // A segment without payload gets its header lines only; null data is not passed on even when
  // count is nonzero.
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

namespace {

// Appends each provider as instance/node after a blank, so instance 1 on node 5 gives " 1/5"; a
// null or empty list gives an empty string. At most 2048 entries are read, whatever the count
// says.
std::string providers_text(const peer_grp_membership_t* m) {
  std::string s;
  for (unsigned i = 0; m && i < m->gs_count && i < 2048; ++i) {
    char one[24];
    std::snprintf(one, sizeof one, " %d/%d", m->gs_providers[i]._gs_instance_number, m->gs_providers[i]._gs_node_number);
    s += one;
  }
  return s;
}

}  // namespace

void recordMembership(const peer_grp_proposal_info_t* p) {
  if (!p) return;
  trace_info(2, "phase %u of %u, proposed by %d/%d", p->gs_phase_info.gs_phase_number, p->gs_phase_info.gs_num_phases,
             p->gs_proposed_by._gs_instance_number, p->gs_proposed_by._gs_node_number);
  static const struct {
    std::uint32_t bit;
    const char* label;
  } kinds[] = {{PEER_GRP_PROPOSED_MEMBERSHIP, "PEER_GRP_PROPOSED_MEMBERSHIP Changing Provider"},
               {PEER_GRP_ONGOING_MEMBERSHIP, "PEER_GRP_ONGOING_MEMBERSHIP Changing Providers"},
               {PEER_GRP_UPDATED_MEMBERSHIP, "PEER_GRP_UPDATED_MEMBERSHIP Changing Providers"},
               {PEER_GRP_REJECTED_MEMBERSHIP, "PEER_GRP_REJECTED_MEMBERSHIP Changing Providers"}};
  // One provider list serves all four bits, so with two of them set it is written twice, once
  // under each label.
  if (p->gs_changing_providers)
    for (const auto& k : kinds)
      if (p->gs_whats_changed & k.bit) trace_info(2, "%s:%s", k.label, providers_text(p->gs_changing_providers).c_str());
  // The array inside the list may be null on its own, hence the test in the loop condition.
  if (const peer_grp_leave_list_t* l = p->gs_leave_info)
    for (unsigned i = 0; l->gs_leave_info && i < l->gs_count && i < 2048; ++i)
      trace_info(2, "leave %u: reasons 0x%x, code %u", i, l->gs_leave_info[i].gs_voluntary_or_failure,
                 l->gs_leave_info[i].gs_voluntary_leave_code);
  if (p->gs_current_providers) trace_info(2, "Current Providers:%s", providers_text(p->gs_current_providers).c_str());
}

}  // namespace dmg
