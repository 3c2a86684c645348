/*
 * Writes and reads the sub-records that client protocol messages are built from. Each put function
 * appends fields to a Writer and the matching get function takes them from a Reader in the same
 * sequence, so the two form a pair that must change together. The get functions return a record by
 * value and report no error themselves; the caller has to check the reader before relying on the
 * result. Larger records are composed by calling the functions of smaller ones.
 */
#include "proto/peer_grp/common_records.h"

// Splits the packed value from the top byte down: 0x03010502 gives version 3, release 1,
// modification 5 and fix 2. The packed value is kept as well, so both forms agree.
peer_grp_norq_version_t peer_grp_version_from_quick(std::uint32_t quick) {
  peer_grp_norq_version_t v;
  v.version = static_cast<std::uint16_t>((quick >> 24) & 0xFF);
  v.release = static_cast<std::uint16_t>((quick >> 16) & 0xFF);
  v.modification = static_cast<std::uint16_t>((quick >> 8) & 0xFF);
  v.fix = static_cast<std::uint16_t>(quick & 0xFF);
  v.quick_version = quick;
  return v;
}

// The instance goes first on the wire, although peer_grp_provider_id puts the node in the upper
// half: instance 2 on node 5 is written as 2, 5 but has the id 0x00050002.
void put_provider(pgwire::Writer& w, const peer_grp_provider_t& p) {
  w.i16(p._gs_instance_number);
  w.i16(p._gs_node_number);
}

// Each field is read in its own statement because the reads advance the reader; as arguments of
// one call their order would be unspecified.
peer_grp_provider_t get_provider(pgwire::Reader& r) {
  peer_grp_provider_t p;
  p._gs_instance_number = r.i16();
  p._gs_node_number = r.i16();
  return p;
}

void put_protocol_token(pgwire::Writer& w, const cohort_protocol_token& t) {
  w.u32(t.sequence_number);
  w.i32(t.group_state_level);
}

cohort_protocol_token get_protocol_token(pgwire::Reader& r) {
  cohort_protocol_token t;
  t.sequence_number = r.u32();
  t.group_state_level = r.i32();
  return t;
}

void put_responsiveness(pgwire::Writer& w, const peer_grp_responsiveness_transfer_t& t) {
  w.u32(t.gs_responsiveness_type);
  w.u32(t.gs_responsiveness_interval);
  w.u16(t.gs_responsiveness_response_time_limit);
  // Fills offsets 10 and 11, so that the next 32-bit field starts at 12.
  w.zeros(2);
  w.u32(0);  // the counter's address means nothing to the other side
  w.u32(t.gs_counter_length);
}

peer_grp_responsiveness_transfer_t get_responsiveness(pgwire::Reader& r) {
  peer_grp_responsiveness_transfer_t t;
  t.gs_responsiveness_type = r.u32();
  t.gs_responsiveness_interval = r.u32();
  t.gs_responsiveness_response_time_limit = r.u16();
  // Together the two skips pass the padding and the unused location; without them
  // gs_counter_length would be read from offset 10 instead of 16.
  r.skip(2);
  r.skip(4);
  t.gs_counter_length = r.u32();
  return t;
}

// The numeric fields take 24 bytes and the two names 32 each, 88 in total. The length field is
// written as the caller set it, not computed here.
void put_gattr(pgwire::Writer& w, const cohort_gattr& a) {
  w.u16(a.cohort_version);
  w.u16(a.supp_version);
  w.u32(a.length);
  w.u16(a.batch_control);
  w.u16(a.num_phases);
  w.u16(a.src_refl_num_phases);
  w.u16(a.default_vote);
  w.u16(a.merge_ctrl);
  w.u16(a.time_limit);
  w.u16(a.src_refl_time_limit);
  w.u16(a.gs_merge_default_vote);
  w.fixed_text(a.group_name, kGattrNameSize);
  w.fixed_text(a.src_grp_name, kGattrNameSize);
}

cohort_gattr get_gattr(pgwire::Reader& r) {
  cohort_gattr a;
  a.cohort_version = r.u16();
  a.supp_version = r.u16();
  a.length = r.u32();
  a.batch_control = r.u16();
  a.num_phases = r.u16();
  a.src_refl_num_phases = r.u16();
  a.default_vote = r.u16();
  a.merge_ctrl = r.u16();
  a.time_limit = r.u16();
  a.src_refl_time_limit = r.u16();
  a.gs_merge_default_vote = r.u16();
  a.group_name = r.fixed_text(kGattrNameSize);
  a.src_grp_name = r.fixed_text(kGattrNameSize);
  return a;
}

// The nested writers add 8 and 4 bytes after the 4-byte token, giving the 16-byte prefix; a change
// to either sub-record moves whatever follows this header.
void put_protocol_hdr(pgwire::Writer& w, const cohort_protocol_hdr& h) {
  w.i32(h.provider_token);
  put_protocol_token(w, h.protocol_token);
  put_provider(w, h.provider);
}

cohort_protocol_hdr get_protocol_hdr(pgwire::Reader& r) {
  cohort_protocol_hdr h;
  h.provider_token = r.i32();
  h.protocol_token = get_protocol_token(r);
  h.provider = get_provider(r);
  return h;
}

void put_domain_spec(pgwire::Writer& w, const peer_grp_domain_spec_t& d) {
  w.u32(d.node_number);
  w.u32(d.instance_id);
  w.u32(d.size);
}

peer_grp_domain_spec_t get_domain_spec(pgwire::Reader& r) {
  peer_grp_domain_spec_t d;
  d.node_number = r.u32();
  d.instance_id = r.u32();
  d.size = r.u32();
  return d;
}

void put_norq_version(pgwire::Writer& w, const peer_grp_norq_version_t& v) {
  w.u16(v.version);
  w.u16(v.release);
  w.u16(v.modification);
  w.u16(v.fix);
  w.u32(v.quick_version);
}

// The packed version is taken as sent, not rebuilt from the four parts.
peer_grp_norq_version_t get_norq_version(pgwire::Reader& r) {
  peer_grp_norq_version_t v;
  v.version = r.u16();
  v.release = r.u16();
  v.modification = r.u16();
  v.fix = r.u16();
  v.quick_version = r.u32();
  return v;
}

void put_limits(pgwire::Writer& w, const peer_grp_limits& l) {
  w.i32(l.max_provider_message_length);
  w.i32(l.max_state_value_length);
  w.i32(l.max_group_name_length);
}

// The limits come out signed and as sent; applying a range is left to the caller.
peer_grp_limits get_limits(pgwire::Reader& r) {
  peer_grp_limits l;
  l.max_provider_message_length = r.i32();
  l.max_state_value_length = r.i32();
  l.max_group_name_length = r.i32();
  return l;
}
