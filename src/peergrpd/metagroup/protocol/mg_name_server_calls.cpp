/*
 * Passes the metagroup layer's requests on to a single file-wide table of function pointers, which
 * registration replaces as a whole. A slot that is still null makes its wrapper trace once and
 * return, so the layer can run before the name server has registered.
 */
#include "peergrpd/metagroup/protocol/mg_name_server_calls.h"

#include "peergrpd/runtime/trace_stream.h"

namespace {

MGNameServerCalls gNs;

bool present(bool registered, const char* what) {
  if (registered) return true;
  static unsigned int reported = 0;
  static const char* names[8] = {};
  // Compares addresses, not text, which is enough because each wrapper below passes its own
  // literal from one place. The eight slots match the eight wrappers.
  for (unsigned int i = 0; i < reported; ++i)
    if (names[i] == what) return false;
  if (reported < 8) names[reported++] = what;
  GS_TRACE(TRACE_WEIRD) << "No name server registered for " << what << "; call skipped" << endl;
  return false;
}

}  // namespace

void MGRegisterNameServerCalls(const MGNameServerCalls& calls) { gNs = calls; }

namespace MGNs {

void Lookup(MGGroup* group, ELookup lookup) {
  if (present(gNs.Lookup, "NS::Lookup")) gNs.Lookup(group, lookup);
}
void Update(MGGroup* group) {
  if (present(gNs.Update, "NS::Update")) gNs.Update(group);
}
void Delete(MGGroup* group) {
  if (present(gNs.Delete, "NS::Delete")) gNs.Delete(group);
}
void Incoming(unsigned short source, PBContainer* message) {
  if (present(gNs.Incoming, "NS::Incoming")) gNs.Incoming(source, message);
}
void Sent() {
  if (present(gNs.Sent, "NS::Sent")) gNs.Sent();
}
void Ack() {
  if (present(gNs.Ack, "NS::Ack")) gNs.Ack();
}
void Nack() {
  if (present(gNs.Nack, "NS::Nack")) gNs.Nack();
}
void Recovered() {
  if (present(gNs.Recovered, "NS::Recovered")) gNs.Recovered();
}

}  // namespace MGNs
