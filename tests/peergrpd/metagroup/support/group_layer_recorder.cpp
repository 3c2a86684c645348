/*
 * Records what the metagroup layer reports to the group layer: registration installs captureless
 * callbacks that update the SGroup they are handed where its state changes, then pass one
 * formatted line to a process-wide sink. SGroupFor hands out the named records. Nothing here
 * locks, so sink, map and records have to stay on one thread.
 */
#include "group_layer_recorder.h"

#include <map>
#include <memory>

#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/metagroup/mg_record_hooks.h"
#include "peergrpd/metagroup/protocol/mg_group_layer_calls.h"

namespace mgtest {

namespace {

std::function<void(const std::string&)> gSink;
std::map<std::string, std::unique_ptr<SGroup>>& records() {
  // Never freed, so pointers from SGroupFor stay valid through static destruction at exit.
  static auto* r = new std::map<std::string, std::unique_ptr<SGroup>>();
  return *r;
}

void emit(const std::string& line) {
  if (gSink) gSink(line);
}

}  // namespace

SGroup* SGroupFor(const std::string& name) {
  // An unknown name inserts a null pointer, which marks first use; map growth does not move the
  // SGroup itself.
  auto& r = records()[name];
  if (!r) r = std::make_unique<SGroup>(name);
  return r.get();
}

void RegisterGroupLayerRecorder(std::function<void(const std::string&)> sink) {
  gSink = std::move(sink);
  MGGroupLayerCalls calls;
  calls.SelfInsertedCallback = [](SGroup* g, int goodness, int gl) {
    g->inserted = goodness != 0;
    g->leader = gl != 0;
    // Any nonzero value prints as 1, so goodness 4 with gl 0 ends in "1 0".
    emit("selfinserted " + g->name + " " + std::to_string(goodness ? 1 : 0) + " " + std::to_string(gl ? 1 : 0));
  };
  calls.MetaGroupInsertDone = [](SGroup* g, unsigned short n) {
    emit("insertdone " + g->name + " " + std::to_string(n));
  };
  calls.MetaGroupDeleteDone = [](SGroup* g, unsigned short n) {
    emit("deletedone " + g->name + " " + std::to_string(n));
  };
  calls.SelfDeletedCallback = [](SGroup* g) {
    g->inserted = false;
    g->leader = false;
    emit("selfdeleted " + g->name);
  };
  calls.WeAreGroupLeader = [](SGroup* g) {
    g->leader = true;
    emit("wearegl " + g->name);
  };
  calls.IncomingMessage = [](SGroup* g, unsigned short, PBContainer* c) {
    // The explicit length keeps zero bytes in the payload and needs no terminator.
    std::string payload(reinterpret_cast<const char*>(c->PayloadAddr()), c->payloadLength);
    emit("incoming " + g->name + " " + payload);
  };
  calls.BroadcastSent = [](SGroup* g) { emit("bsent " + g->name); };
  calls.NumLocalSubscribers = [](SGroup* g) { return g->localSubscribers; };
  calls.HasPersistentSubscriber = [](SGroup* g) { return g->persistent; };
  MGRegisterGroupLayerCalls(calls);

  MGGroupLayerHooks hooks;
  hooks.detachMetaGroup = [](SGroup* g) {
    g->metaGroup = nullptr;
    emit("detached " + g->name);
  };
  hooks.amIGroupLeader = [](SGroup* g) { return g->leader; };
  MGRecordHooks::SetGroupLayerHooks(hooks);
}

}  // namespace mgtest
