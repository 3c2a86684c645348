// The propagation's driver: pings the nodes of the work list, hands those
// that answer to per-node exchanges, evaluates the end criteria, then fetches
// a newer configuration and starts or stops this node for an automatic start.
#include "domainmgrd/peerdomain/propagation/propagation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <iterator>
#include <thread>
#include <vector>

#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/propagation/config_fetch.h"
#include "domainmgrd/peerdomain/setup/domain_files.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/peerdomain/propagation/propagation_remote.h"
#include "domainmgrd/ping/ping_collection.h"
#include "domainmgrd/remote/harvest_ops.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/kz_tr/tr.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

// Length of the slots vector in run(). With all 32 slots busy, a row that has answered its ping
// stays PROPAG_REACHABLE and is looked at again by a later walk.
constexpr int kMaxPerNodeThreads = 32;

}  // namespace

// Only waits: the stop flag is not raised here, so a run that should end early needs setStopFlag()
// first.
PropagationThread::~PropagationThread() {
  if (getRunning()) join();
}

// One cycle rebuilds the work list if needed, pings its rows, walks the list and evaluates the end
// criteria. A row goes from NOT_CONTACTED over PING_SENT and REACHABLE to IN_PROGRESS; its
// per-node thread then leaves it in RETRY, which leads back to NOT_CONTACTED, or in FINISHED,
// which becomes DONE. The stop flag is read only after an evaluation, so a stop takes effect at
// the end of a cycle.
void PropagationThread::run(void*) {
  Propagation* p = propag_;
  std::uint32_t q = p->getStartQuorumType();
  PingCollection pings;
  std::vector<std::unique_ptr<RemotePropagationThread>> slots(kMaxPerNodeThreads);
  bool done = false, complete = false;
  // Zero forces the work list to be built in the first cycle.
  std::uint64_t target = 0;
  int idle = 0;
  std::time_t t0 = std::time(nullptr);
  PropagTableEntry* todo = nullptr;
  unsigned started = 0, retries = 0, joined = 0;
  // No real count equals ~0, so the first evaluation is traced.
  unsigned lastCounts[9] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
  std::uint64_t lastTarget = ~0ull;
  p->lock();
  std::uint32_t gen = p->runGeneration(), lastGen = gen;
  p->unlock();
  // All threads are told to cancel before the first join, so that they wind down together and the
  // waits do not add up.
  auto join_slots = [&] {
    for (auto& s : slots)
      if (s) s->setCancel();
    for (auto& s : slots)
      if (s) {
        if (s->getRunning()) {
          s->join();
          ++joined;
        }
        s.reset();
      }
  };
  try {
    if (int rc = pings.initPing(0, 0, 0); rc < 0)
      throw norq_rmf::RMOperError("PropagationThread::run", __LINE__, __FILE__, "kz_init_ping", rc);
    PropagTableEntry* local = p->localRow();
    ::srandom(static_cast<unsigned>(local ? local->nodeId : 1));
    while (!done) {
      // Every second cycle from the third on sleeps 20 ms, which keeps a run that only waits for
      // retries or running exchanges from spinning.
      if (idle >= 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        idle = 0;
      }
      // The work list.
      if (target == 0 || p->getLatestVersion() > target || p->changeFound()) {
        // Besides the first cycle, a rebuild follows a merge that raised the latest version above
        // the target or reported a change. It brings in new rows and drops the stale ones.
        p->lock();
        PropagTableEntry *head = nullptr, *tail = nullptr;
        for (auto& r : p->table()) {
          r->nextToDo = nullptr;
          if ((r->flags & PROPAG_FLAG_STALE) || r->state.load() == PROPAG_DONE) continue;
          if (!head) {
            head = tail = r.get();
          } else if (::random() <= 0x3FFFFFFF) {
            // random() yields 0 to 0x7FFFFFFF, so a row goes to the front or to the back with
            // equal chance. With the node id as seed, nodes that start together do not all contact
            // the others in the same order.
            r->nextToDo = head;
            head = r.get();
          } else {
            tail->nextToDo = r.get();
            tail = r.get();
          }
        }
        todo = head;
        // Cleared under the lock that the merges hold when they set it: a change merged after this
        // point sets it again and causes another rebuild.
        p->clearChangeFound();
        p->unlock();
        if (chkdbglevel(8)) debugf(8, "Propagation rebuilds ToDoList");
      }
      // Ping targets: the first address of every row, then the second ...
      unsigned n = 0;
      p->lock();
      for (PropagTableEntry* r = todo; r; r = r->nextToDo) r->ipIndex = 0;
      // ipIndex serves as the round counter here. With row A holding a1 and a2 and row B holding
      // b1, the first pass takes a1 and b1, the second a2, and the third finds nothing and ends
      // the loop.
      for (bool any = true; any;) {
        any = false;
        for (PropagTableEntry* r = todo; r; r = r->nextToDo) {
          if (r->ipIndex >= r->addrs.size()) continue;
          any = true;
          const std::string& a = r->addrs[r->ipIndex];
          PingTarget* t = pings.findTarget(a.c_str());
          if (!t) {
            pings.addTarget(a.c_str(), r, r->ipIndex);
            if (chkdbglevel(8))
              debugf(8, "Propagation adds new target ip=%s, nodeId=0x%llx", a.c_str(),
                     static_cast<unsigned long long>(r->nodeId));
          } else {
            // The address is known from an earlier cycle, perhaps for another row, so the target
            // is pointed at the present one. It is pinged again only when the row is back in
            // NOT_CONTACTED.
            t->handle = r;
            t->subhandle = r->ipIndex;
            if (r->state.load() == PROPAG_NOT_CONTACTED) {
              pings.retryTarget(t);
              if (chkdbglevel(8))
                debugf(8, "Propagation retries a target ip=%s, nodeId=0x%llx", a.c_str(),
                       static_cast<unsigned long long>(r->nodeId));
            }
          }
          ++r->ipIndex;
        }
      }
      // n is the length of the work list and decides when the ping phase may be cut short. ipIndex
      // goes back to 0, as from here on it means the address that answered.
      for (PropagTableEntry* r = todo; r; r = r->nextToDo) {
        ++n;
        r->ipIndex = 0;
      }
      p->unlock();
      // Ping, then walk the work list.
      bool phase2 = false;
      PropagTableEntry *cursor = nullptr, *prev = nullptr;
      // Advances one row by one step. Returns false only when it unlinked the row from the work
      // list, which happens in phase 2 alone, because prev is not maintained while pings are
      // received.
      auto process = [&](PropagTableEntry* r) {
        std::uint16_t st = r->state.load();
        // A row not yet handed to a thread may have been settled by another node's answer that
        // listed its version, or have become stale. Either way it needs no exchange of its own.
        if (st <= PROPAG_REACHABLE) {
          // The row's flags and version are the per-node threads' merges'
          // to write, under the lock.
          bool settled;
          {
            std::lock_guard<Propagation> g(*p);
            settled = (r->flags & PROPAG_FLAG_STALE) || r->configVersion != 0;
          }
          if (settled) {
            r->state = PROPAG_DONE;
            st = PROPAG_DONE;
          }
        }
        switch (st) {
          case PROPAG_NOT_CONTACTED:
          case PROPAG_IN_PROGRESS: break;
          case PROPAG_PING_SENT:
            // The ping phase is over and no usable reply came, so the next cycle pings the row
            // again.
            if (phase2) r->state = PROPAG_NOT_CONTACTED;
            break;
          case PROPAG_REACHABLE: {
            RemotePropagationThread* slot = nullptr;
            for (auto& s : slots) {
              if (!s) {
                s = std::make_unique<RemotePropagationThread>();
                slot = s.get();
                break;
              }
              if (!s->getRunning()) {
                // The thread of this slot has ended; it is joined before the object is given a new
                // row.
                s->join();
                ++joined;
                slot = s.get();
                break;
              }
            }
            if (!slot) {
              // Only the phase 2 walk waits for a free slot. In phase 1 a sleep would hold up the
              // receiving of the other replies.
              if (phase2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
              break;
            }
            // Set before start(): the thread writes the row's next state, and a later store here
            // could overwrite it.
            r->state = PROPAG_IN_PROGRESS;
            ++r->numTryToContact;
            slot->setParms(p, r, r->ipIndex);
            slot->start(nullptr);
            ++started;
            break;
          }
          case PROPAG_RETRY:
            // The row waits in the list until its retry time has passed; the ping of the next
            // cycle then starts it over.
            if (Propagation::getTime() > r->retryTime.load()) {
              r->state = PROPAG_NOT_CONTACTED;
              ++retries;
            }
            break;
          case PROPAG_FINISHED: r->state = PROPAG_DONE; [[fallthrough]];
          case PROPAG_DONE:
            if (phase2) {
              if (prev) prev->nextToDo = r->nextToDo;
              else todo = r->nextToDo;
              r->nextToDo = nullptr;
              return false;
            }
            break;
          default:
            // Only the states above are ever written: another one is the
            // daemon's own inconsistency.
            trace_error("propagation of %s: row of node %llx in state %u", p->domainName(),
                        static_cast<unsigned long long>(r->nodeId), static_cast<unsigned>(st));
            // abort() ends the process at once, so the trace is flushed first.
            tr_flush_1();
            std::fprintf(stderr, "domainmgrd: a propagation row in state %u\n", static_cast<unsigned>(st));
            std::abort();
        }
        return true;
      };
      // Phase 1 handles one ping step per pass and starts exchanges as replies come in; phase 2
      // then walks the whole work list once.
      for (unsigned i = 0;; ++i) {
        if (!phase2) {
          bool pc = pings.IsPingComplete();
          if (!pc && i >= n && (i - n) % 16 == 0) {
            pc = true;
            // When every listed row is done, the outstanding pings need not be awaited. This is
            // tested from pass n on and then every 16th pass, with n = 3 at passes 3, 19 and 35.
            // An empty list passes the test at once, at pass 0.
            for (PropagTableEntry* r = todo; r; r = r->nextToDo) pc = pc && r->state.load() == PROPAG_DONE;
          }
          if (pc) {
            phase2 = true;
            cursor = todo;
            prev = nullptr;
          }
        }
        if (!phase2) {
          PingTarget* reply = pings.doPingReceive(nullptr);
          // The sent mark comes before the reply is handled, since a reply counts only for a row
          // in PING_SENT. This also makes the first reply decide: later ones find the row further
          // on.
          if (PingTarget* s = pings.getLastTargetSent()) {
            auto* r = static_cast<PropagTableEntry*>(s->handle);
            if (r && r->state.load() == PROPAG_NOT_CONTACTED) r->state = PROPAG_PING_SENT;
          }
          if (reply) {
            auto* r = static_cast<PropagTableEntry*>(reply->handle);
            if (r && r->state.load() == PROPAG_PING_SENT) {
              // The address is looked up again by its text, because a merge may have replaced the
              // row's list since the target was added. An address no longer listed is disabled and
              // does not make the row reachable.
              int idx = -1;
              p->lock();
              for (std::size_t k = 0; k < r->addrs.size(); ++k)
                if (r->addrs[k] == reply->response.RespAddr) idx = static_cast<int>(k);
              p->unlock();
              if (idx < 0) {
                if (chkdbglevel(8)) debugf(8, "Target is not found. disable it %s", reply->response.RespAddr);
                pings.disableTarget(reply);
                continue;
              }
              reply->subhandle = idx;
              // The exchange is given the index of the address that answered.
              r->ipIndex = static_cast<std::uint16_t>(idx);
              r->state = PROPAG_REACHABLE;
              // One answering address is enough, so the row's other targets are not pinged
              // further.
              for (int k = 0; k < pings.getNumTargets(); ++k)
                if (PingTarget* o = pings.getTarget(k); o != reply && o->handle == r) pings.disableTarget(o);
            }
            if (r) process(r);
          }
          continue;
        }
        if (!cursor) break;
        // Read before process(), which clears nextToDo when it unlinks the row. For the same
        // reason prev moves on only if the row stayed in the list.
        PropagTableEntry* next = cursor->nextToDo;
        if (process(cursor)) prev = cursor;
        cursor = next;
      }
      // Evaluation.
      p->lock();
      // Read under the same lock as the table below, so that endRun(gen) can tell whether a start
      // came after this evaluation.
      gen = p->runGeneration();
      if (gen != lastGen) {
        // A start this run serves: its parameters, and its time from now.
        t0 = std::time(nullptr);
        lastGen = gen;
        q = p->getStartQuorumType();
      }
      std::uint32_t end = p->getEndCriteria();
      // For the local criteria the target is fixed at this node's own version. Otherwise it starts
      // at 0 and rises to the highest version answered.
      target = end == PROPAG_END_LOCAL && local ? local->configVersion : 0;
      unsigned total = 0, active = 0, hasQuorum = 0, unsupported = 0, answered = 0, atTarget = 0, onlineOther = 0,
               onlineAnswered = 0, doneRows = 0;
      bool twice = true;
      for (auto& r : p->table()) {
        ++total;
        if (r.get() != local && r->state.load() != PROPAG_FINISHED && r->numTryToContact.load() < 2) twice = false;
        if (r->flags & PROPAG_FLAG_STALE) continue;
        ++active;
        if (r->configVersion != 0) {
          if (r->flags & PROPAG_FLAG_HAS_QUORUM) ++hasQuorum;
          // The mark is counted apart because its top bit would make it win the comparison below
          // and become the target.
          if (r->configVersion == PROPAG_VERSION_UNSUPPORTED) {
            ++unsupported;
          } else {
            ++answered;
            if (r->configVersion == target) ++atTarget;
            else if (end == PROPAG_END_LOCAL) {
              if (r->flags & PROPAG_FLAG_ONLINE) ++onlineOther;
            } else if (r->configVersion > target) {
              // A higher version restarts the count. Rows with versions 5, 7, 7 and 5 give target
              // 5 with 1 row, target 7 with 1, then 2, and the last row changes nothing.
              target = r->configVersion;
              atTarget = 1;
            }
            if (r->flags & PROPAG_FLAG_ONLINE) ++onlineAnswered;
          }
        }
        // Stale rows were skipped above, so doneRows and active count the same set and can be
        // compared.
        if (r->state.load() == PROPAG_DONE) ++doneRows;
      }
      p->unlock();
      {
        const unsigned counts[] = {total, active, hasQuorum, unsupported, answered, atTarget, onlineOther,
                                   onlineAnswered, doneRows};
        if (!std::equal(std::begin(counts), std::end(counts), std::begin(lastCounts)) || target != lastTarget) {
          trace_info(1,
                     "propagation of %s: total %u active %u quorum %u unsupported %u answered %u at target %u "
                     "online other %u online answered %u done %u target 0x%llx",
                     p->domainName(), total, active, hasQuorum, unsupported, answered, atTarget, onlineOther,
                     onlineAnswered, doneRows, static_cast<unsigned long long>(target));
          std::copy(std::begin(counts), std::end(counts), std::begin(lastCounts));
          lastTarget = target;
        }
      }
      if (end == PROPAG_END_ALL) {
        if (unsupported + answered == active) done = complete = true;
      } else if (end == PROPAG_END_QUORUM && q >= 1 && q <= 3) {
        // With a start quorum type of 1 to 3 a single node can decide: an online one for type 1,
        // one that reports quorum for types 2 and 3.
        if (unsupported + answered == active || (q == 1 && onlineAnswered > 0) || (q >= 2 && hasQuorum > 0) || twice)
          done = complete = true;
      } else if (end == PROPAG_END_QUORUM) {
        // Half of the active rows, rounded up: 3 of 5, but also 2 of 4 and 1 of 2.
        bool enough = answered >= (active + 1) / 2 || unsupported + answered == active;
        // With two active rows one answer would already be enough, so the other node gets until
        // the clock has moved by more than one second, unless both rows are done.
        if (active == 2 && unsupported + answered != 2 && doneRows != 2 && std::time(nullptr) - t0 <= 1) enough = false;
        if (enough) done = complete = true;
      } else if (end == PROPAG_END_LOCAL) {
        if (doneRows == active) {
          done = true;
          // An online node that holds another version than this one keeps the result from being
          // complete.
          complete = onlineOther == 0;
        }
      }
      bool timedOut = false;
      if (!done && static_cast<std::uint64_t>(std::time(nullptr) - t0) > p->getTimeLimit()) {
        done = timedOut = true;
        // For these quorum types the time limit ends the run as complete, so followUp() works with
        // whatever was found.
        if ((end == PROPAG_END_QUORUM || end == PROPAG_END_ALL) && q >= 1 && q <= 3) complete = true;
      }
      if (!done && stop_.load()) done = true;
      // No row is left to ask. The run ends even though its criteria were not met, and complete
      // stays false.
      if (!done && doneRows == active) done = true;
      // A start that came since this evaluation read the table is served by
      // this run: what was decided here was decided for the one before.
      if (done && !stop_.load() && !p->endRun(gen)) done = complete = timedOut = false;
      if (timedOut && (end == PROPAG_END_QUORUM || end == PROPAG_END_ALL) && q == 0) {
        std::lock_guard<Propagation> g(*p);
        for (auto& r : p->table()) {
          std::uint16_t st = r->state.load();
          // Rows never seen to answer a ping (states 0 and 1) get message 99, rows that answered
          // but did not finish (2 to 4) get 100, and finished or done rows get none.
          int msg = st <= PROPAG_PING_SENT ? 99 : st <= PROPAG_RETRY ? 100 : 0;
          if (!msg) continue;
          cu_error_t* err = pkg_error(20, msg, "PropagationThread::run");
          p->addError(p->getRcp(), r->nodeId, err);
          cu_rel_error_1(err);
        }
      }
      if (!done) ++idle;
    }
    // A stopped run skips endRun() above, so this call is what closes its cycles to further
    // starts.
    p->finishRun();
    pings.termPing();
    // The threads work on row pointers and merge into the table, so they are joined before the
    // versions are read for the last time and before the table can be freed.
    join_slots();
    if (p->getEndCriteria() != PROPAG_END_LOCAL && p->getLatestVersion() != target) {
      // The latest version and the last evaluation disagree, for instance after a merge in
      // between. The highest version that a row which is not stale really holds is taken, or 0 if
      // there is none.
      std::uint64_t best = 0;
      p->lock();
      for (auto& r : p->table())
        if (!(r->flags & PROPAG_FLAG_STALE) && r->configVersion != 0 && r->configVersion != PROPAG_VERSION_UNSUPPORTED &&
            r->configVersion > best)
          best = r->configVersion;
      p->unlock();
      p->setLatestVersion(best);
    }
    // Set before followUp(), which reads the flag and clears it again when the fetch fails.
    if (complete) p->setPropagationComplete();
    followUp(complete, q);
  } catch (const std::exception& e) {
    // Exceptions from followUp() arrive here too, after finishRun() and the joins have already
    // been done once; join_slots() then finds empty slots.
    p->finishRun();
    cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
    p->addError(err);
    cu_rel_error_1(err);
    join_slots();
  }
  trace_info(1, "propagation of %s ends: %u threads, %u retries, %u joined, complete %d", p->domainName(), started,
             retries, joined, p->isPropagationComplete() ? 1 : 0);
  p->setActiveFlag(false);
  p->scheduleCleanup();
  p->freeTableAfterRun(gen);
}

// Acts on the result in up to two steps: fetch a configuration from one of the rows, then bring
// this node online or offline for an automatic start. A node that the newest configuration no
// longer lists takes a branch of its own and returns before the second step.
void PropagationThread::followUp(bool complete, std::uint32_t q) {
  Propagation* p = propag_;
  auto* d = static_cast<PeerDomainRcp*>(p->getRcp());
  PropagTableEntry* L = p->localRow();
  bool fetched = false, tried = false;
  std::uint32_t end = p->getEndCriteria();
  // The local row as it stands: another node's start answered meanwhile
  // merges into the table under the lock.
  std::uint16_t lflags = 0;
  std::uint64_t lversion = 0;
  if (L) {
    std::lock_guard<Propagation> g(*p);
    lflags = L->flags;
    lversion = L->configVersion;
  }
  if (complete && end != PROPAG_END_LOCAL && L && !(lflags & PROPAG_FLAG_STALE) &&
      (lversion != p->getLatestVersion() || q != 0) && d->getOpState() != kOpOnline) {
    TAVTargetVector v(1);
    // The rows as they are now, copied under the lock: another node's start
    // answered meanwhile extends the table's address lists (a table built
    // for it), and a list read while it grows is read from freed memory.
    struct Row {
      std::uint64_t nodeId;
      std::uint16_t flags;
      std::uint64_t version;
      std::vector<std::string> addrs;
    };
    std::vector<Row> rows;
    p->lock();
    // Copied under the same lock as the rows, so that both sides of the comparison below come from
    // one state of the table.
    const std::uint64_t own = L->configVersion;
    for (auto& r : p->table()) rows.push_back({r->nodeId, r->flags, r->configVersion, r->addrs});
    p->unlock();
    // Only 1 counts as fetched. 3 stands for no success so far and is also set when an attempt
    // throws.
    int last = 3;
    for (const Row& r : rows) {
      if ((r.flags & PROPAG_FLAG_STALE) || r.addrs.empty() || r.version == own) continue;
      // With own version 7 and latest 9, an offline row at 9 qualifies for q = 0 but not for q =
      // 1. For q = 2 or 3 the quorum flag alone decides, so a row at version 5 that reports quorum
      // qualifies.
      bool qualifies = (q == 2 || q == 3) ? (r.flags & PROPAG_FLAG_HAS_QUORUM) != 0
                       : q == 1           ? r.version == p->getLatestVersion() && (r.flags & PROPAG_FLAG_ONLINE)
                                          : r.version == p->getLatestVersion();
      // The unsupported mark is no configuration version: such a node holds
      // nothing to fetch, even when a forged header made the mark the latest.
      if (!qualifies || r.version == PROPAG_VERSION_UNSUPPORTED) continue;
      tried = true;
      try {
        auto op = std::make_unique<UpdateConfigOp>(r.addrs[0].c_str(), r.nodeId, d,
                                                   ((q == 2 || q == 3) && (r.flags & PROPAG_FLAG_HAS_QUORUM)) ? 1 : 0);
        for (const std::string& a : r.addrs) op->addIpAddr(a.c_str(), 0);
        // release() hands the operation to the vector, so this plain pointer is used only until
        // the target is removed; the result is read before that.
        UpdateConfigOp* run = op.get();
        v.addTarget(op.release());
        v.doParallelOperation(nullptr, "UpdateConfigOp");
        last = run->getResult();
        v.removeTargetByNodeId(r.nodeId);
      } catch (const std::exception&) {
        // The next row is tried alone.
        v.removeTargetByNodeId(r.nodeId);
        last = 3;
      }
      if (last == 1) {
        fetched = true;
        break;
      }
    }
    if (tried && last != 1 && q == 0) {
      // Every attempt failed, so the automatic start below takes the offline branch. With q other
      // than 0 the flag stays set, and this node may still go online with the configuration it
      // has.
      p->clearPropagationComplete();
      v.copyErrors(*p);
    }
  } else if (complete && end != PROPAG_END_LOCAL && L && (lflags & PROPAG_FLAG_STALE) &&
             p->getLatestVersion() > lversion && d->getOpState() != kOpOnline) {
    // The newest configuration no longer has this node.
    p->setActiveFlag(false);
    // Only when the default domain file names this domain is the node taken offline; otherwise
    // nothing is done for it here.
    if (readDomainFile(defdomainfile()) == d->getDomainId()) {
      // The removal is sent to this node alone: the nodes this node's old
      // configuration names may be behind too, and would drop a domain
      // they still belong to.
      std::string me = d->getNodeName(d->getRccp()->getRmcp()->getNodeId());
      auto only = std::make_unique<TAVTargetVector>(1);
      auto* h = new HarvestInfo(me.c_str());
      only->addTarget(h);
      h->addIpAddr(me.c_str(), 0);
      d->offlineNode(std::move(only));
    }
    return;
  }
  (void)fetched;
  if (p->getOperation() == PROPAG_OP_AUTO_ONLINE) {
    std::string def;
    try {
      def = readDomainFile(defdomainfile());
    } catch (const std::exception&) {
      // Without a readable default domain the node is left as it is, neither started nor stopped.
      return;
    }
    PeerDomainRccp* c = d->getRccp();
    // Going online accepts either of the two domain ids, going offline only this domain's own. If
    // the file names some other domain, nothing happens.
    if (p->isPropagationComplete() && (def == c->getIWDomainId() || def == d->getDomainId())) d->onlineNode(nullptr);
    else if (!p->isPropagationComplete() && def == d->getDomainId()) d->offlineNode(false, {});
  }
}

}  // namespace dmg
