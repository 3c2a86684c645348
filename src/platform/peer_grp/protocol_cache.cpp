/*
 * Completes a protocol notification from the copy kept of the one before it. The caller first asks
 * continues_protocol whether the copy belongs to the same protocol, and only then lets
 * fill_cached_fields copy what the use-cached word names. Nothing is stored here: keeping and
 * dropping the copy is the caller's part.
 */
#include "platform/peer_grp/protocol_cache.h"

namespace {

// A field that is asked for but absent from the copy stays empty, so readers still have to test
// it.
template <class T>
void take(std::optional<T>& field, const std::optional<T>& from, std::uint32_t id, std::uint32_t use_cached) {
  if (!field && (use_cached & id) && from) field = from;
}

}  // namespace

// Only the low 16 bits of the sequence numbers count: 0x10005 and 0x20005 both give 5 and match.
// If either side has no token, the protocol kind alone decides.
bool continues_protocol(const ProtocolNotification& n, const ProtocolNotification& cached) {
  if (cached.notification_type != PEER_GRP_N_PHASE_NOTIFICATION) return false;
  if (n.protocol_type != cached.protocol_type) return false;
  if (!n.protocol_token || !cached.protocol_token) return true;
  return (n.protocol_token->sequence_number & 0xFFFF) == (cached.protocol_token->sequence_number & 0xFFFF);
}

void fill_cached_fields(ProtocolNotification& n, const ProtocolNotification& cached) {
  std::uint32_t u = n.use_cached_fields;
  take(n.protocol_token, cached.protocol_token, COHORT_PROTOCOL_TOKEN_FIELD, u);
  take(n.phase_info, cached.phase_info, COHORT_PHASE_INFO_FIELD, u);
  take(n.proposing_provider, cached.proposing_provider, COHORT_PROPOSING_PROVIDER_FIELD, u);
  take(n.whats_changed, cached.whats_changed, COHORT_WHATS_CHANGED_FIELD, u);
  take(n.current_providers, cached.current_providers, COHORT_CURRENT_PROVIDERS_FIELD, u);
  take(n.changing_providers, cached.changing_providers, COHORT_CHANGING_PROVIDERS_FIELD, u);
  take(n.leave_info, cached.leave_info, COHORT_LEAVE_INFO_FIELD, u);
  take(n.expel_info, cached.expel_info, COHORT_EXPEL_INFO_FIELD, u);
  take(n.current_state, cached.current_state, COHORT_CURRENT_GROUP_STATE_FIELD, u);
  take(n.proposed_state, cached.proposed_state, COHORT_PROPOSED_GROUP_STATE_FIELD, u);
  take(n.source_state, cached.source_state, COHORT_SOURCE_GROUP_STATE_FIELD, u);
  take(n.provider_message, cached.provider_message, COHORT_PROVIDER_MESSAGE_FIELD, u);
  take(n.new_attributes, cached.new_attributes, COHORT_NEW_ATTRIBUTES_FIELD, u);
  take(n.lowest_group_level, cached.lowest_group_level, COHORT_LOWEST_GROUP_LEVEL_FIELD, u);
}
