// grpclient: joins a group of the group daemon or subscribes to one, votes,
// and prints every notification on its own line, for administrators and tests.
// `grpclient -h` prints the usage below; exit status: 0 done, 1 usage, 2 the
// daemon cannot be reached or refused the join or subscribe (at once or by a
// delayed error), 3 the connection ended.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/peer_grp/peer_grp.h"
#include "platform/peer_grp/tools/notification_text.h"
#include "proto/peer_grp/peer_grp_names.h"

namespace {

// Filled once by parse_options and then only read, by the callbacks, the commands and main. The
// initial values are what a run without options uses, so a change here must be matched in the
// usage text.
struct Options {
  std::string action;
  std::string group;
  std::int16_t instance = 1;
  std::string member;
  // Also the number of phases of the expel command, which has no -n of its own.
  int phases = PEER_GRP_1_PHASE;
  // Serves twice: as the group's time limit in the join's attributes, and as the time limit of
  // each state, message and attributes request.
  int time_limit = 0;
  int batch = 0;
  int default_vote = PEER_GRP_VOTE_REJECT;
  int auto_vote = PEER_GRP_VOTE_APPROVE;  // 0: none
  std::string first_state;
  // Kept apart from first_state because -S "" is a valid choice: the first vote then proposes an
  // empty state value instead of none.
  bool have_first_state = false;
  std::uint32_t subscription = PEER_GRP_SUBSCRIBE_STATE_AND_MEMBERSHIP;
  long count = -1;
  // -1 stands for no limit because 0 is a value -t accepts; with -t 0 the main loop ends on its
  // first pass, before any dispatch.
  long seconds = -1;
  bool keep_running = false;
  std::string deactivate_script;
  std::string source_group;
  peer_grp_responsiveness_t responsiveness;
  bool have_responsiveness = false;
};

Options g_opt;
// Stays -1 until the join or subscribe in main fills it in; membership_ended relies on that to
// tell "not begun" from "ended".
peer_grp_token_t g_token = -1;
// Compared with -c. Protocol, announcement, subscription, delayed error and domain notifications
// count; pings do not, so -R cannot use up the count.
long g_seen = 0;
bool g_first_vote_done = false;
// This client's join was approved (a later end is not a refusal).
bool g_joined = false;
// The daemon's refusal of this client's own join or subscribe, 0 for none.
int g_refused = 0;

// Flushes after each line, so that a script reading through a pipe sees a notification when it
// happens and not when the buffer fills.
void out(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Returns 0 for "none" and -1 for an unknown word, and the callers draw the line differently: -v
// takes 0 and above, the vote command needs more than 0, and -D takes approve or reject only.
int vote_named(const std::string& v) {
  if (v == "approve") return PEER_GRP_VOTE_APPROVE;
  if (v == "continue") return PEER_GRP_VOTE_CONTINUE;
  if (v == "reject") return PEER_GRP_VOTE_REJECT;
  if (v == "none") return 0;
  return -1;
}

// Registered for the n-phase, approved and rejected callbacks of the join alike, so the
// notification type has to be tested here. Only an n-phase notification asks for a vote, and it is
// answered from inside the callback.
void on_protocol(const peer_grp_protocol_notification_t* n) {
  ++g_seen;
  out(protocol_text(*n));
  if (n->gs_protocol_type == PEER_GRP_JOIN && n->gs_notification_type == PEER_GRP_APPROVED_NOTIFICATION)
    g_joined = true;
  // With -v none auto_vote is 0 and nothing is sent from here; the vote is left to the vote
  // command on standard input.
  if (n->gs_notification_type != PEER_GRP_N_PHASE_NOTIFICATION || !g_opt.auto_vote) return;
  // Points into g_opt.first_state without copying, which holds because the options no longer
  // change once main has parsed them.
  peer_grp_state_t st{static_cast<unsigned>(g_opt.first_state.size()), g_opt.first_state.data()};
  bool with_state = g_opt.have_first_state && !g_first_vote_done;
  int rc = peer_grp_vote(n->gs_provider_token, g_opt.auto_vote, with_state ? &st : nullptr, nullptr, 0);
  // Set after the first automatic vote whatever its return code, so the -S value is offered once
  // and later votes pass a null state.
  g_first_vote_done = true;
  if (rc != PEER_GRP_OK) out("refused vote: " + peer_grp_rc_name(rc));
}

void on_announcement(const peer_grp_announcement_notification_t* n) {
  ++g_seen;
  out(announcement_text(*n));
}

void on_subscription(const peer_grp_subscription_notification_t* n) {
  ++g_seen;
  out(subscription_text(*n));
}

// The return value is the answer to the ping. main registers this callback only when -R was given.
int on_ping(const peer_grp_responsiveness_notification_t* n) {
  out("ping sequence=" + std::to_string(n->gs_protocol_token.sequence_number));
  return PEER_GRP_CALLBACK_OK;
}

void on_error(const peer_grp_delayed_error_notification_t* n) {
  ++g_seen;
  out(delayed_error_text(*n));
  // An error for another token is printed and counted, but must not end the client.
  if (n->gs_request_token != g_token) return;
  // A refused join or subscribe leaves nothing to wait for.
  peer_grp_provider_t self;
  // A delayed error of the join type counts as a refusal only while no provider id can be had for
  // the token. Once there is one, the same kind of error leaves the client running.
  bool join_refused = n->gs_protocol_type == PEER_GRP_JOIN && g_opt.action == "join" &&
                      peer_grp_get_provider_id(g_token, &self) != PEER_GRP_OK;
  bool subscribe_refused = n->gs_protocol_type == PEER_GRP_SUBSCRIPTION && g_opt.action == "subscribe";
  // A delayed code of 0 is replaced by PEER_GRP_NOT_OK, since 0 in g_refused means no refusal and
  // main would carry on. main reads it right after the dispatch that ran this callback.
  if (join_refused || subscribe_refused) g_refused = n->gs_delayed_return_code ? n->gs_delayed_return_code : PEER_GRP_NOT_OK;
}

void on_domain(const peer_grp_domain_control_notification_t* n) {
  ++g_seen;
  out(domain_text(*n));
}

// The ranges and defaults told here are repeated from parse_options, run_command and Options;
// nothing ties them together, so change them in step.
const char kUsage[] =
    "Usage: grpclient [options] join GROUP       join GROUP as a provider\n"
    "       grpclient [options] subscribe GROUP  subscribe to GROUP\n"
    "       grpclient [options] info             print what the daemon says at set-up\n"
    "       grpclient -h | --help                print this text\n"
    "Options:\n"
    "  -i instance    provider instance number, -32768 to 32767 (join; default 1)\n"
    "  -m name        member name (join; default the group name)\n"
    "  -N             an n-phase group (join; default one phase)\n"
    "  -l seconds     the group's voting time limit, 0 to 65535 (join; default 0: none)\n"
    "  -b bits        batch control bits, 0 to 0xFFFF (join; default 0)\n"
    "  -D vote        the group's default vote: approve or reject (join; default reject)\n"
    "  -G group       the source group whose state the group reflects (join)\n"
    "  -v vote        the answer to n-phase notifications: approve, continue, reject\n"
    "                 or none (join; default approve)\n"
    "  -S value       the state value proposed with this provider's first vote (join)\n"
    "  -C bits        subscription control bits (subscribe; default 15: state and\n"
    "                 membership; add 512 for a subscription that outlives the group)\n"
    "  -c count       end after that many notifications (1 to 2^30)\n"
    "  -t seconds     end after that many seconds (0 to 2^30)\n"
    "  -k             keep running when standard input ends\n"
    "  -s path        the daemon's client socket (default $COHORTD_SUPP_SOCK, else\n"
    "                 /var/ha/soc/peergrp/client_socket)\n"
    "  -d script      the deactivate script the daemon runs when this client's\n"
    "                 provider fails or is expelled (an absolute path)\n"
    "  -R secs,limit  ask the daemon to ping this client every secs seconds (1 to\n"
    "                 3600) and to wait limit seconds (0 to 65535) for the answer;\n"
    "                 each ping is printed\n"
    "Commands, one per line on standard input (each answered \"ok COMMAND\" or\n"
    "\"refused COMMAND: REASON\"):\n"
    "  vote approve|continue|reject [VALUE]  vote in the running n-phase protocol,\n"
    "                                        proposing VALUE as the state value\n"
    "  state [-n] VALUE                      propose a new state value (-n: n-phase)\n"
    "  message [-n] TEXT                     send a provider message to the group\n"
    "  leave [-n] [CODE]                     leave the group with a leave code\n"
    "  expel NODE:INSTANCE...                expel those providers\n"
    "  attributes [-n] [-r] LIMIT            propose the join's attributes with this\n"
    "                                        time limit (-r: with the source-\n"
    "                                        reflection values)\n"
    "  goodbye                               end the provider at once\n"
    "  unsubscribe                           end the subscription\n"
    "  stall SECONDS                         stop reading the daemon that long (0 to 600)\n"
    "  quit                                  end grpclient\n"
    "grpclient ends when its membership ends, when the count or time is reached,\n"
    "when the connection to the daemon is lost, and, unless -k, -c or -t is given,\n"
    "when its standard input ends.\n"
    "Exit status: 0 done, 1 usage error, 2 the daemon cannot be reached or refused\n"
    "the join or subscribe, 3 the connection to the daemon ended.\n";

// A usage error: its reason, and where the usage is.
bool usage_error(const std::string& why) {
  std::fprintf(stderr, "grpclient: %s\nTry 'grpclient -h' for the usage.\n", why.c_str());
  // The constant false lets number_option return this call directly, while parse_options discards
  // it with a comma and returns -1.
  return false;
}

// Base 0 takes decimal, hexadecimal and octal: "0x10" gives 16 and "010" gives 8. The test of s[0]
// refuses an empty string and that of *end refuses trailing text such as "5s". v is written even
// when the result is false, so callers must not use it then.
bool parse_number(const char* s, long lo, long hi, long& v) {
  char* end = nullptr;
  v = std::strtol(s, &end, 0);
  return s[0] && !*end && v >= lo && v <= hi;
}

// A number option: its value within lo..hi, or the reason it is not.
bool number_option(char opt, const char* s, long lo, long hi, long& v, const char* what) {
  if (parse_number(s, lo, hi, v)) return true;
  char why[200];
  // A very long argument is cut to fit the buffer; the message then loses its end, nothing else.
  std::snprintf(why, sizeof why, "-%c %s: %s must be a number from %ld to %ld", opt, s, what, lo, hi);
  return usage_error(why);
}

// 0: go on; 1: the usage was asked for; -1: a usage error (already said).
int parse_options(int argc, char** argv) {
  // Looks for the help option before getopt runs, so that -h wins even when an earlier option
  // would be refused. Nothing after "--" is looked at.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") break;
    if (a == "-h" || a == "--help") return 1;
  }
  int c;
  long v;
  // Silences getopt's own messages. The leading ':' in the option string makes it return ':' for a
  // missing value and '?' for an unknown option, with the letter in optopt, so both get this
  // program's wording.
  opterr = 0;
  while ((c = getopt(argc, argv, ":i:m:Nl:b:D:G:v:S:C:c:t:ks:d:R:")) != -1) {
    switch (c) {
      case 'i':
        if (!number_option('i', optarg, -32768, 32767, v, "the instance")) return -1;
        g_opt.instance = static_cast<std::int16_t>(v);
        break;
      case 'm': g_opt.member = optarg; break;
      case 'N': g_opt.phases = PEER_GRP_N_PHASE; break;
      case 'l':
        if (!number_option('l', optarg, 0, 65535, v, "the time limit")) return -1;
        g_opt.time_limit = static_cast<int>(v);
        break;
      case 'b':
        if (!number_option('b', optarg, 0, 0xFFFF, v, "the batch control")) return -1;
        g_opt.batch = static_cast<int>(v);
        break;
      case 'D':
        g_opt.default_vote = vote_named(optarg);
        // vote_named also knows "continue" and "none", which cannot be a group's default, hence
        // the narrower test.
        if (g_opt.default_vote != PEER_GRP_VOTE_APPROVE && g_opt.default_vote != PEER_GRP_VOTE_REJECT)
          return usage_error(std::string("-D ") + optarg + ": the default vote is approve or reject"), -1;
        break;
      case 'v':
        g_opt.auto_vote = vote_named(optarg);
        if (g_opt.auto_vote < 0)
          return usage_error(std::string("-v ") + optarg + ": the vote is approve, continue, reject or none"), -1;
        break;
      case 'S':
        g_opt.first_state = optarg;
        g_opt.have_first_state = true;
        break;
      case 'C':
        if (!number_option('C', optarg, 0, 0xFFFFFFFFL, v, "the subscription control")) return -1;
        g_opt.subscription = static_cast<std::uint32_t>(v);
        break;
      case 'c':
        if (!number_option('c', optarg, 1, 1L << 30, g_opt.count, "the count")) return -1;
        break;
      case 't':
        if (!number_option('t', optarg, 0, 1L << 30, g_opt.seconds, "the time")) return -1;
        break;
      case 'k': g_opt.keep_running = true; break;
      // Handed over through the environment, so it has to be set before main calls peer_grp_setup;
      // it replaces a value already there.
      case 's': setenv("COHORTD_SUPP_SOCK", optarg, 1); break;
      case 'd': g_opt.deactivate_script = optarg; break;
      case 'G': g_opt.source_group = optarg; break;
      case 'R': {
        std::string r = optarg;
        auto comma = r.find(',');
        long interval, limit;
        // Both halves must be whole numbers: "10,5" splits into 10 and 5, while "10,5,3" fails
        // because the second half, "5,3", has text after its number.
        if (comma == std::string::npos || !parse_number(r.substr(0, comma).c_str(), 1, 3600, interval) ||
            !parse_number(r.substr(comma + 1).c_str(), 0, 65535, limit))
          return usage_error("-R " + r + ": give the interval (1 to 3600) and the time limit (0 to 65535) "
                             "in seconds, as in -R 10,5"), -1;
        g_opt.responsiveness.gs_responsiveness_type = PEER_GRP_PING_RESPONSIVENESS;
        g_opt.responsiveness.gs_responsiveness_interval = static_cast<std::uint32_t>(interval);
        g_opt.responsiveness.gs_responsiveness_response_time_limit = static_cast<peer_grp_time_limit_t>(limit);
        g_opt.have_responsiveness = true;
        break;
      }
      case ':':
        return usage_error(std::string("-") + static_cast<char>(optopt) + " needs a value"), -1;
      default:
        return usage_error(std::string("-") + static_cast<char>(optopt) + " is not an option"), -1;
    }
  }
  // getopt has left optind at the first argument that is not an option. What remains must be
  // exactly one action and, except for info, one group name.
  if (optind >= argc) return usage_error("say join GROUP, subscribe GROUP or info"), -1;
  g_opt.action = argv[optind++];
  if (g_opt.action == "info") return optind == argc ? 0 : (usage_error("info takes no group"), -1);
  if (g_opt.action != "join" && g_opt.action != "subscribe")
    return usage_error(g_opt.action + ": say join GROUP, subscribe GROUP or info"), -1;
  if (optind >= argc) return usage_error(g_opt.action + " needs a group name"), -1;
  if (optind + 1 != argc) return usage_error(g_opt.action + " takes one group name"), -1;
  g_opt.group = argv[optind];
  if (g_opt.member.empty()) g_opt.member = g_opt.group;
  return 0;
}

// The group's attributes as this client joins with them.
peer_grp_group_attributes_t join_attributes() {
  // The names in the result point into g_opt, so it stays usable after the return. Both the join
  // and the attributes command start from it, which keeps their values the same.
  peer_grp_group_attributes_t attrs;
  attrs.gs_sizeof_group_attributes = 44;
  attrs.gs_batch_control = static_cast<std::uint16_t>(g_opt.batch);
  attrs.gs_num_phases = static_cast<std::uint16_t>(g_opt.phases);
  attrs.gs_source_reflection_num_phases = PEER_GRP_1_PHASE;
  attrs.gs_group_default_vote = static_cast<std::uint16_t>(g_opt.default_vote);
  attrs.gs_merge_control = PEER_GRP_DONTCARE_MERGE;
  attrs.gs_time_limit = static_cast<peer_grp_time_limit_t>(g_opt.time_limit);
  attrs.gs_group_name = g_opt.group.c_str();
  // Set only when -G was given; otherwise the field keeps the value the structure starts with.
  if (!g_opt.source_group.empty()) attrs.gs_source_group_name = g_opt.source_group.c_str();
  return attrs;
}

void report(const std::string& what, int rc) {
  // "ok" says only that the call returned PEER_GRP_OK. What the group decides, or a delayed error,
  // is printed later by the callbacks.
  out(rc == PEER_GRP_OK ? "ok " + what : "refused " + what + ": " + peer_grp_rc_name(rc));
}

// One command from standard input; false for quit.
bool run_command(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  // A blank line is skipped without an answer.
  if (!(in >> cmd)) return true;
  std::string rest;
  // Drops the blanks after the command word but keeps those inside and at the end of the text:
  // "state  a b" gives "a b".
  std::getline(in >> std::ws, rest);
  if (cmd == "quit") return false;
  if (cmd == "vote") {
    std::istringstream r(rest);
    std::string v, value;
    // Reads by words, so only the first word after the vote becomes the proposed value, and
    // without one a null state is passed.
    r >> v >> value;
    int vv = vote_named(v);
    peer_grp_state_t st{static_cast<unsigned>(value.size()), value.data()};
    report(cmd, vv > 0 ? peer_grp_vote(g_token, vv, value.empty() ? nullptr : &st, nullptr, 0)
                       : static_cast<int>(PEER_GRP_VOTE_VALUE_NOT_ALLOWED));
  } else if (cmd == "state" || cmd == "message") {
    int phases = PEER_GRP_1_PHASE;
    // The prefix counts only with its blank: "-n up" becomes an n-phase request for "up", whereas
    // "-n" alone is taken as the text itself.
    if (rest.rfind("-n ", 0) == 0) {
      phases = PEER_GRP_N_PHASE;
      rest.erase(0, 3);
    }
    if (cmd == "state") {
      peer_grp_state_change_request_t r;
      r.gs_num_phases = phases;
      r.gs_time_limit = static_cast<peer_grp_time_limit_t>(g_opt.time_limit);
      r.gs_new_state_value = {static_cast<unsigned>(rest.size()), rest.data()};
      report(cmd, peer_grp_change_state_value(g_token, &r));
    } else {
      peer_grp_message_request_t r;
      r.gs_num_phases = phases;
      r.gs_time_limit = static_cast<peer_grp_time_limit_t>(g_opt.time_limit);
      r.gs_message = {static_cast<unsigned>(rest.size()), rest.data()};
      report(cmd, peer_grp_send_message(g_token, &r));
    }
  } else if (cmd == "leave") {
    peer_grp_leave_request_t r;
    if (rest.rfind("-n", 0) == 0) {
      r.gs_num_phases = PEER_GRP_N_PHASE;
      // Here -n may stand alone, as the code is optional: "-n 7" loses three characters and leaves
      // "7", "-n" loses two and leaves nothing, which gives code 0.
      rest.erase(0, rest.size() > 2 ? 3 : 2);
    }
    long code = 0;
    if (!rest.empty() && !parse_number(rest.c_str(), 0, 0xFFFFFFFFL, code)) return report(cmd, PEER_GRP_BAD_PARAMETER), true;
    r.gs_leave_code = static_cast<std::uint32_t>(code);
    report(cmd, peer_grp_leave(g_token, &r));
  } else if (cmd == "goodbye") {
    report(cmd, peer_grp_goodbye(g_token));
  } else if (cmd == "unsubscribe") {
    report(cmd, peer_grp_unsubscribe(g_token));
  } else if (cmd == "expel") {
    std::vector<peer_grp_provider_t> list;
    std::istringstream r(rest);
    std::string p;
    while (r >> p) {
      long node, inst;
      auto colon = p.find(':');
      // One malformed provider refuses the whole command, so a partly read list is not sent.
      if (colon == std::string::npos || !parse_number(p.substr(0, colon).c_str(), -32768, 32767, node) ||
          !parse_number(p.substr(colon + 1).c_str(), -32768, 32767, inst))
        return report(cmd, PEER_GRP_BAD_PARAMETER), true;
      // The structure holds the instance first, the reverse of what is typed: "3:1" is stored as
      // instance 1, node 3.
      list.push_back({static_cast<std::int16_t>(inst), static_cast<std::int16_t>(node)});
    }
    peer_grp_expel_request_t e;
    e.gs_num_phases = g_opt.phases;
    e.gs_expel_list = {static_cast<unsigned>(list.size()), list.data()};
    report(cmd, peer_grp_expel(g_token, &e));
  } else if (cmd == "attributes") {
    peer_grp_attribute_change_request_t r;
    std::istringstream args(rest);
    std::string word;
    // -1 lies outside the accepted range and so marks a missing LIMIT. When several numbers are
    // given the last one counts.
    long limit = -1;
    while (args >> word) {
      if (word == "-n")
        r.gs_num_phases = PEER_GRP_N_PHASE;
      else if (word == "-r")
        r.gs_source_reflection_given = 1;
      else if (!parse_number(word.c_str(), 0, 65535, limit))
        return report(cmd, PEER_GRP_BAD_PARAMETER), true;
    }
    if (limit < 0) return report(cmd, PEER_GRP_BAD_PARAMETER), true;
    peer_grp_group_attributes_t attrs = join_attributes();
    // LIMIT goes into the proposed attributes, and the rest stay as at the join. The request's own
    // time limit, set next, is the one from -l.
    attrs.gs_time_limit = static_cast<peer_grp_time_limit_t>(limit);
    r.gs_time_limit = static_cast<peer_grp_time_limit_t>(g_opt.time_limit);
    r.gs_new_attributes = &attrs;
    report(cmd, peer_grp_change_attributes(g_token, &r));
  } else if (cmd == "stall") {
    // Sleeps in the thread that runs main's loop, the only place that dispatches, so meanwhile no
    // notification is read and no ping answered.
    long seconds;
    if (!parse_number(rest.c_str(), 0, 600, seconds)) return report(cmd, PEER_GRP_BAD_PARAMETER), true;
    ::sleep(static_cast<unsigned>(seconds));
    report(cmd, PEER_GRP_OK);
  } else {
    out("unknown command: " + cmd);
  }
  return true;
}

}  // namespace

// Whether this client's own membership has ended (its join rejected, a leave,
// goodbye, expel or failure approved, an unsubscribe, a dissolved
// subscription); says so.
bool membership_ended() {
  // Only PEER_GRP_BAD_MEMBER_TOKEN means an ended membership. Other codes give false, so a lost
  // connection is left to the dispatch result in main.
  if (g_token < 0 || peer_grp_check_membership(g_token) != PEER_GRP_BAD_MEMBER_TOKEN) return false;
  out("membership ended");
  return true;
}

int main(int argc, char** argv) {
  switch (parse_options(argc, argv)) {
    case 1:
      std::fputs(kUsage, stdout);
      return 0;
    case -1:
      return 1;
    default:
      break;
  }
  int fd = -1;
  // The descriptor returned in fd is what the loop below polls. The ping callback and the
  // responsiveness settings are passed together or not at all.
  int rc = peer_grp_setup(kPeerGrpClientLevel, 8, &fd, 0, g_opt.have_responsiveness ? &g_opt.responsiveness : nullptr,
                          g_opt.deactivate_script.empty() ? nullptr : g_opt.deactivate_script.c_str(),
                          g_opt.have_responsiveness ? on_ping : nullptr, on_error, nullptr, on_domain);
  if (rc != PEER_GRP_OK) {
    std::fprintf(stderr, "grpclient: cannot set up with the group daemon at %s: %s\n", peer_grp_socket_path(),
                 peer_grp_rc_name(rc).c_str());
    return 2;
  }
  peer_grp_setup_info_t info;
  peer_grp_get_setup_info(&info);
  char line[200];
  std::snprintf(line, sizeof line, "connected node=%d level=%d version=%u.%u.%u.%u master=%s nodes=%d", info.gs_node_number,
                info.gs_daemon_level, info.gs_active_version.version, info.gs_active_version.release,
                info.gs_active_version.modification, info.gs_active_version.fix,
                info.gs_master_delegated ? info.gs_master_prog_name : "-", info.gs_configured_node_count);
  out(line);
  if (g_opt.action == "info") {
    peer_grp_quit();
    return 0;
  }

  if (g_opt.action == "join") {
    // Must live until peer_grp_join returns, as the request holds only its address.
    peer_grp_group_attributes_t attrs = join_attributes();
    peer_grp_join_request_t req;
    req.gs_group_attributes = &attrs;
    req.gs_provider_instance = g_opt.instance;
    req.gs_provider_local_name = g_opt.member.c_str();
    req.gs_n_phase_protocol_callback = on_protocol;
    req.gs_protocol_approved_callback = on_protocol;
    req.gs_protocol_rejected_callback = on_protocol;
    req.gs_announcement_callback = on_announcement;
    rc = peer_grp_join(&g_token, &req);
  } else {
    peer_grp_subscribe_request_t req;
    req.gs_subscription_control = g_opt.subscription;
    req.gs_group_name = g_opt.group.c_str();
    req.gs_subscription_callback = on_subscription;
    rc = peer_grp_subscribe(&g_token, &req);
  }
  // A refusal known at once ends here with status 2; one that arrives later comes through on_error
  // and g_refused and ends with the same status.
  if (rc != PEER_GRP_OK) {
    std::fprintf(stderr, "grpclient: %s %s refused: %s\n", g_opt.action.c_str(), g_opt.group.c_str(),
                 peer_grp_rc_name(rc).c_str());
    peer_grp_quit();
    return 2;
  }
  out(g_opt.action + " " + g_opt.group + " token=" + std::to_string(g_token));

  // A steady clock, so that setting the system time neither shortens nor stretches -t.
  auto start = std::chrono::steady_clock::now();
  bool stdin_open = true;
  std::string pending;
  for (;;) {
    // Tested before waiting, but after the checks that follow a dispatch. A refusal that also
    // reaches the count therefore still ends with status 2 and not 0.
    if (g_opt.count > 0 && g_seen >= g_opt.count) break;
    int wait_ms = 1000;
    if (g_opt.seconds >= 0) {
      auto left = std::chrono::seconds(g_opt.seconds) - (std::chrono::steady_clock::now() - start);
      if (left <= std::chrono::seconds(0)) break;
      // Waits at most a second. The cast drops fractions of a millisecond, so 1 is added: with 0.4
      // ms left the wait is 1 ms, where 0 would make the loop spin until the time is up.
      wait_ms = static_cast<int>(std::min<long long>(
          1000, std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1));
    }
    // poll ignores an entry whose descriptor is -1 and leaves its revents 0, which is how standard
    // input is taken out once it has ended.
    pollfd fds[2] = {{fd, POLLIN, 0}, {stdin_open ? 0 : -1, POLLIN, 0}};
    ::poll(fds, 2, wait_ms);
    // Any event counts, not just POLLIN, so a hang-up or error also reaches dispatch. The call
    // must not block, or commands would wait for the next notification.
    if (fds[0].revents) {
      int d = peer_grp_dispatch(PEER_GRP_NONBLOCKING);
      if (d == PEER_GRP_DISPATCH_CONNECTION_LOST) {
        out("connection lost");
        peer_grp_quit();
        return 3;
      }
      // Comes before the test for an ended membership, because that branch prints no reason and
      // would return 0 for a refused subscribe.
      if (g_refused) {
        std::fprintf(stderr, "grpclient: %s %s refused: %s\n", g_opt.action.c_str(), g_opt.group.c_str(),
                     peer_grp_rc_name(g_refused).c_str());
        peer_grp_quit();
        return 2;
      }
      if (membership_ended()) {
        peer_grp_quit();
        // A provider that never got in was refused by its group.
        return g_opt.action == "join" && !g_joined ? 2 : 0;
      }
    }
    if (stdin_open && fds[1].revents) {
      char buf[4096];
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) {
        // At end of file poll would report descriptor 0 ready at every call, so it must not be
        // polled again when the loop goes on. A read error is treated the same way.
        stdin_open = false;
        if (g_opt.keep_running || g_opt.count > 0 || g_opt.seconds >= 0) continue;
        out("end of input");
        peer_grp_quit();
        return 0;
      }
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      // One read may hold several commands or part of one. From "vote approve\nqu" the first is
      // run and "qu" waits in pending for the rest of its line.
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string cmdline = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        // A command can end the membership itself, with no notification to wake the branch above,
        // so this is checked after each one. On quit the check is skipped and "membership ended"
        // is not printed.
        if (!run_command(cmdline) || membership_ended()) {
          peer_grp_quit();
          return 0;
        }
      }
    }
  }
  // Reached only through the two breaks, when the count or the time is up; both are a normal end.
  peer_grp_quit();
  return 0;
}
