#include "pulsard/membership/server_state.h"

#include <cstring>

#include "pulsard/membership/local_queue.h"
#include "hb_common/util/hb_time.h"
#include "hb_common/util/fatal.h"

namespace {

void free_table(H_table_str*& t) {
  if (t != nullptr) Hash_free(t);
  t = nullptr;
}

}  // namespace

void local_queue_append(server_state& s, std::unique_ptr<packet_str> p, const timeval& delivered) {
  auto* q = new queued_packet{nullptr, delivered, std::move(p)};
  if (s.receive_queue_tail != nullptr)
    s.receive_queue_tail->next = q;
  else
    s.receive_queue_head = q;
  s.receive_queue_tail = q;
  ++s.numberOfInserts;
}

queued_packet* local_queue_take(server_state& s) {
  queued_packet* q = s.receive_queue_head;
  if (q == nullptr) return nullptr;
  s.receive_queue_head = q->next;
  if (s.receive_queue_head == nullptr) s.receive_queue_tail = nullptr;
  q->next = nullptr;
  --s.numberOfInserts;
  return q;
}

void free_receive_queue(server_state& s) {
  while (queued_packet* q = local_queue_take(s)) delete q;
  s.numberOfInserts = 0;
}

server_state_group::server_state_group() {
  am_group_dummy = new server_state{};
  am_group_dummy->in_use = 0;
  for (auto& p : am_group_ptr) p = am_group_dummy;
}

server_state_group::~server_state_group() {
  for (int i = 0; i < kMaxOffsets; ++i)
    if (am_group_ptr[i] != am_group_dummy) deallocate_entry(i);
  delete am_group_dummy;
}

server_state& server_state_group::operator[](int offset) {
  PULSAR_ASSERT(offset >= 0 && offset < kMaxOffsets);
  return *am_group_ptr[offset];
}

const server_state& server_state_group::operator[](int offset) const {
  PULSAR_ASSERT(offset >= 0 && offset < kMaxOffsets);
  return *am_group_ptr[offset];
}

void server_state_group::init_entry(server_state* r, int n) {
  r->all_nodes.last_node = -1;
  r->all_nodes.node = n >= 1 ? new ccst_node[static_cast<std::size_t>(n)]{} : nullptr;
  r->all_nodes.capacity = n >= 1 ? n : 0;
  r->myself.defined = r->myself.address = UNKNOWN_IP_ADDR;
  r->adapterByAddr = r->adapterByNode = r->pingListByAddr = nullptr;
  clear_GSid_array(r->my_group);
  clear_GSid_array(r->last_group);
  clear_GSid_array(r->service_list);
  clear_GSid_array(r->last_stable_group);
  clear_GSid_array(r->my_new_group);
  clear_GSid_array(r->proclaim_list);
  clear_GSid_array(r->commit_broadcast_group);
  r->my_config.last_node = r->my_new_config.last_node = -1;
  stop_deadline(r->Tnetmon);
  stop_deadline(r->Tunstable_quarantine);
  stop_deadline(r->TifUnstableSetNCT);
  stop_deadline(r->Treach_grace);
  r->adapter_not_configured = Hb_False;
  r->received_messages = 0;
  r->broadcast_supported = Hb_True;
  r->lastNetmonStatus = NMS_UNSET;
  r->CurrentVersion = r->NewVersion = r->PreviousVersion = kDaemonVersion;
  r->dissolved_gid = GSgid_t{{UNKNOWN_IP_ADDR, 0xDEADBEEF}};
  r->adapter_state = Hb_Adapter_Unknown;
  r->commit_fragment_ack_timer_id = 0;
  r->death_in_family_timer_id = 0;
}

void server_state_group::allocate_entry(int offset, int num_adapters) {
  PULSAR_ASSERT(offset >= 0 && offset < kMaxOffsets);
  if (!is_initialized) {
    init_entry(am_group_dummy, 0);
    am_group_dummy->in_use = 0;
    is_initialized = 1;
  }
  PULSAR_ASSERT(am_group_ptr[offset] == am_group_dummy);
  auto* r = new server_state{};
  am_group_ptr[offset] = r;
  init_entry(r, num_adapters);
}

void server_state_group::deinit_entry(int offset) {
  server_state& s = *am_group_ptr[offset];
  free_receive_queue(s);
  free_table(s.adapterByAddr);
  free_table(s.adapterByNode);
  free_table(s.pingListByAddr);
  free_table(s.origLocalProcTbl);
  free_table(s.origNonLocalProcTbl);
  free_table(s.localProcTbl);
  free_table(s.nonLocalProcTbl);
  delete[] s.all_nodes.node;
  s.all_nodes.node = nullptr;
  s.all_nodes.capacity = 0;
  s.all_nodes.last_node = -1;
  if (timers_ != nullptr) {
    timers_->unschedule(s.commit_fragment_ack_timer_id);
    timers_->unschedule(s.death_in_family_timer_id);
  }
  s.commit_fragment_ack_timer_id = 0;
  s.death_in_family_timer_id = 0;
}

void server_state_group::deallocate_entry(int offset) {
  PULSAR_ASSERT(offset >= 0 && offset < kMaxOffsets);
  PULSAR_ASSERT(am_group_ptr[offset] != am_group_dummy);
  deinit_entry(offset);
  delete am_group_ptr[offset];
  am_group_ptr[offset] = am_group_dummy;
}

bool server_state_group::is_entry_allocated(int offset) const {
  return offset >= 0 && offset < kMaxOffsets && am_group_ptr[offset] != am_group_dummy;
}

void server_state_group::offset_move(const server_state_offset_pair* pairs) {
  server_state* saved[kMaxOffsets] = {};
  int n = 0;
  for (const server_state_offset_pair* op = pairs; op->from_offset != -1; ++op, ++n) {
    PULSAR_ASSERT(n < kMaxOffsets);
    PULSAR_ASSERT(op->from_offset >= 0 && op->from_offset < kMaxOffsets);
    PULSAR_ASSERT(op->to_offset >= 0 && op->to_offset < kMaxOffsets);
    PULSAR_ASSERT(saved[op->from_offset] == nullptr);
    saved[op->from_offset] = am_group_ptr[op->from_offset];
  }
  for (int i = 0; i < n; ++i) am_group_ptr[pairs[i].from_offset] = am_group_dummy;
  for (int i = 0; i < n; ++i) {
    PULSAR_ASSERT(am_group_ptr[pairs[i].to_offset] == am_group_dummy);
    am_group_ptr[pairs[i].to_offset] = saved[pairs[i].from_offset];
  }
}
