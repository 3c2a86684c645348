/*
 * Converts a received notification into the event number, name and Hb_Group that the caller gets.
 * event_of picks the event, then a switch on the record's kind decodes the body and fills in the
 * members. Adapter addresses are resolved through the ConfigCache, so a configuration update has
 * to be loaded there before later records are translated.
 */
#include "platform/hb_client/event_translation.h"

#include <cstring>
#include <memory>

#include "proto/hb_client/diff_instance_record_codec.h"
#include "proto/hb_client/member_list_record.h"
#include "proto/hb_client/node_list_record_codec.h"

namespace {

int event_of(int kind) {
  switch (kind) {
    case HB_ADAPTER_DEATH:
    case HB_NODE_DEATH:
      return Hb_Death;
    case HB_ADAPTER_JOIN:
    case HB_NODE_JOIN:
      return Hb_Join;
    case HB_ADAPTER_NEW_GROUP:
    case HB_NODE_NEW_GROUP:
      return Hb_New_Group;
    case HB_CONFIGURATION_UPDATE:
      return Hb_Config_Update;
    case HB_DIFF_INSTANCE_NUM:
      return Hb_Diff_Inst_Num_Event;
    default:
      return Hb_No_Event;
  }
}

}  // namespace

// The outputs are filled before the body is decoded, so they hold partial data after a false
// return.
bool translate_notification(const ReceivedRecord& r, const ConfigCache& cache, int& event, char name[32],
                            Hb_Group& group) {
  group = Hb_Group{};
  const int kind = r.header.kind;
  event = event_of(kind);
  std::memcpy(name, r.header.subscription_name, 32);
  name[31] = '\0';
  group.Hb_events = event;
  // Any status other than Hb_Group_Unstable is taken as stable.
  group.Hb_group_status = r.header.group_status == Hb_Group_Unstable ? Hb_Group_Unstable : Hb_Group_Stable;
  std::memcpy(group.Hb_ffdc_id, r.header.ffdc_id, sizeof group.Hb_ffdc_id);
  const std::uint8_t* body = r.body.data();
  const std::size_t n = r.body.size();

  switch (kind) {
    case HB_NODE_DEATH:
    case HB_NODE_JOIN:
    case HB_NODE_NEW_GROUP: {
      auto nodes = std::make_unique<Hb_Node_List>();
      if (!decode_node_list(body, n, kHostOrder, *nodes)) return false;
      group.Hb_group_type = Hb_Node_Group;
      // The index is the node number: non-zero words at 1 and 4 give the members 1 and 4.
      for (int k = 0; k < HB_MAX_NODES; ++k)
        if (nodes->node[k]) group.Hb_nodes[group.Hb_num_members++] = static_cast<Hb_Node_Number>(k);
      return true;
    }
    case HB_ADAPTER_DEATH:
    case HB_ADAPTER_JOIN:
    case HB_ADAPTER_NEW_GROUP: {
      auto members = std::make_unique<GSid_array>();
      if (!decode_member_list(body, n, kHostOrder, *members)) return false;
      group.Hb_group_type = Hb_Adapter_Group;
      int count = GSid_array_count(*members);
      for (int m = 0; m < count; ++m) {
        const GSid_t& id = members->id[m];
        Hb_Adapter_Identifier& a = group.Hb_adapters[group.Hb_num_members++];
        // An address the configuration does not know gives 0xFFFFFFFF, and the member is still
        // listed.
        a.Hb_adapter_number = cache.adapter_number_by_address(id.w[0]);
        a.Hb_incarnation = id.w[1] & ~kDiedBecauseRemovedFlag;
        // The flag is removed from every incarnation but reported only for a death; in a join or
        // new-group record it is ignored.
        a.Hb_died_because_removed = kind == HB_ADAPTER_DEATH && (id.w[1] & kDiedBecauseRemovedFlag) ? 1 : 0;
      }
      return true;
    }
    case HB_CONFIGURATION_UPDATE:
      // The group has no members, because the new configuration itself goes to the cache and not
      // to the group.
      group.Hb_group_type = Hb_Node_Group;
      return true;
    case HB_FFDC_ID:
      group.Hb_group_type = Hb_Node_Group;
      // The fixed name replaces the subscription name. Clearing 32 bytes and copying at most 31
      // keeps it terminated. The event stays Hb_No_Event for this kind.
      std::memset(name, 0, 32);
      std::strncpy(name, kFfdcGroupName, 31);
      return true;
    case HB_DIFF_INSTANCE_NUM:
      group.Hb_group_type = Hb_Diff_Instance_Type;
      return decode_diff_instance(body, n, kHostOrder, group.Hb_diff_instance);
    default:
      return false;
  }
}
