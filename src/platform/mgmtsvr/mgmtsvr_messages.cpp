/*
 * Turns message numbers into texts, packaged errors and trace lines for the rest of the manager.
 * One g_messages object holds the message table and the trace component, so errors and traces go
 * through the same place. The component has to be handed over with set_trace, which the manager
 * does when its trace is ready. thread_error_text works the other way: it takes the reason out of
 * a library's error so that it can serve as an insert in one of the texts here.
 */
#include "platform/mgmtsvr/mgmtsvr_messages.h"

#include "platform/norq_rmf/rm_messages.h"

namespace mgmtsvr {

namespace {

// The index is the message number, so a new text goes at the end together with a new enumerator
// before kMsgCount. One text too many does not compile, but one too few leaves a null pointer at
// the end. The %1$s forms pick inserts by position, whatever order the sentence uses them in;
// changing a number or a type here means changing every pkg_error call for that message.
const char* const kTexts[kMsgCount] = {
    "Reserved: DO NOT USE!",
    "2664-001 Resource class name \"%1$s\" is not recognized by this resource manager.\n",
    "2664-002 The control point for resource class \"%1$s\" cannot be initialized.\n",
    "2664-003 Attribute \"%1$s\" cannot be specified when defining a new resource.\n",
    "2664-004 Attribute \"%1$s\" must be specified when a new resource is defined.\n",
    "2664-005 The value of attribute \"%1$s\" is not a host name: give the management server's name, as this node "
    "reaches it.\n",
    "2664-006 Only root on this node may make it managed, or end its management: run the command as root (%1$s).\n",
    "2664-007 This node has a resource for the management server %1$s already (\"%2$s\"): remove it first to ask "
    "again.\n",
    "2664-008 The management server %1$s does not resolve to an IPv4 address on this node: add it to /etc/hosts or "
    "the name service, then define the resource again.\n",
    "2664-009 This node's %1$s cannot be read (%2$s): make its host keys with hostkeymake -n, or check "
    "/var/kz/cfg/node_identity.\n",
    "2664-010 The monitoring daemon of the management server %1$s cannot be reached (%2$s): start it there with "
    "./scripts/start.sh --management-server, and check that %1$s resolves to that node and its TCP port (service "
    "\"tav\") is open.\n",
    "2664-011 This node and the management server %1$s do not authenticate each other (%2$s): on %1$s, trust this "
    "node's key under the name %3$s, and here the key of %1$s under the name %1$s (trustlist -a -n <name> -m "
    "rsa1024 -p <the key hostkeymake -d prints on that node>); on both, each host's own name must resolve to its "
    "network address, not to 127.0.1.1.\n",
    "2664-012 The session with the monitoring daemon of the management server %1$s failed: %2$s\n",
    "2664-013 The management server %1$s refused to manage this node: %2$s",
    "2664-014 The management server %1$s does not take requests from this node (%3$s) yet: on %1$s, allow it with "
    "%2$s, then define this resource again. The server said: %4$s",
    "2664-015 The answer of the management server %1$s cannot be used: %2$s.\n",
    "2664-016 The trusted host list of this node holds another key for %1$s than the management server sent: it is "
    "not replaced. Check that %1$s names the management server, and trust its key again (trustlist -a -n %1$s).\n",
    "2664-017 The key of the management server %1$s cannot be stored in this node's trusted host list (code %2$d).\n",
    "2664-018 The table of this node's management servers cannot be changed (code %1$d): %2$s\n",
    "2664-019 The ACL file of this node's monitoring daemon cannot give the management server %1$s access to class "
    "%2$s (status %3$d): check /var/kz/cfg/kztav.acls and its lock /var/kz/lck/kztav.acls.lock.\n",
    "2664-020 The resource handle specified does not exist.\n",
    "2664-021 Only root on this node or the management server %1$s itself may remove this resource.\n",
    "2664-022 The management server %1$s does not let this node ask to be managed (%2$s): start its node fleet "
    "manager first, for instance with reslist-api -c ZEQ.FleetCtrl on %1$s, which opens its class "
    "ZEQ.NodeAuthenticate to the nodes.\n",
    "2664-023 The monitoring daemon of the management server %1$s did not answer within %2$d seconds (%3$s): "
    "check that %1$s names the management server and that its daemon serves there (reslist-api -c ZEQ.FleetCtrl "
    "on %1$s), then define this resource again.\n",
    "2664-024 This node is asking the management server %1$s to manage it already: wait for that request's "
    "answer (at most %2$d seconds for each step), then define this resource again if it failed.\n",
};

const kz_msg_table_t kTable = {kCatalog, kSet, kMsgCount, kTexts, "Bad message id for message set MgmtSvr_set"};

// The trace component set later lives in this object too, which is why it is not const like the
// table.
norq_rmf::RMMessages g_messages{kTable, __FILE__, __LINE__};

}  // namespace

const kz_msg_table_t& messages() { return kTable; }
const char* text(int msg) { return g_messages.text(msg); }

void set_trace(norq_base::CTraceComponent* component) { g_messages.setTrace(component); }
norq_base::CTraceComponent* trace() { return g_messages.trace(); }

void trace_error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The first number is the category, 0 for "Errors", and the second the level. Both categories
  // have 1 as their default level in the manager's category table.
  g_messages.vtrace(0, 1, "", fmt, ap);
  va_end(ap);
}

void trace_info(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_messages.vtrace(1, 1, "", fmt, ap);
  va_end(ap);
}

// The error and its message are released before the function returns, so the text is first copied
// into s. The line end has to go because the result is put into the middle of other messages.
std::string thread_error_text() {
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  char* m = nullptr;
  std::string s;
  if (e && cu_get_errmsg_1(e, &m) == 0 && m) s = m;
  cu_rel_errmsg_1(m);
  cu_rel_error_1(e);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  // Each pass takes one "<code> <call>: " off the front. "17 connect: 5 open: no such file"
  // becomes "5 open: no such file" and then "no such file". Every pass shortens the string, so the
  // loop ends.
  for (;;) {
    std::size_t digits = s.find_first_not_of("0123456789");
    std::size_t colon = s.find(": ");
    // The prefix must be digits, one space and a single word up to the colon. "2 hosts are down:
    // retry" stays whole, because another space comes before its colon.
    if (digits == 0 || digits == std::string::npos || s[digits] != ' ' || colon == std::string::npos ||
        s.find(' ', digits + 1) < colon)
      break;
    s.erase(0, colon + 2);
  }
  return s.empty() ? "no reason given" : s;
}

// The inserts follow function in the order of their position numbers. The declaration has no
// format attribute, unlike those of the trace functions, so the compiler does not compare them
// with the text: kMsgUnderWay, for one, needs a string and then an int.
cu_error_t* pkg_error(int errorId, int msg, const char* function, ...) {
  va_list ap;
  va_start(ap, function);
  cu_error_t* e = g_messages.vpkgError(errorId, msg, function, ap);
  va_end(ap);
  return e;
}

}  // namespace mgmtsvr
