// Names of request kinds, events, subscription kinds and reply kinds, as the
// daemon's log lines and the client tools print them. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>

// Kinds 134 to 156 give their enumerator names (147 with a leading blank, as the
// daemon's log has always shown it); 157 and any other value give
// "== (Oops! Unknown Message Type) ==".
const char* client_request_name(int kind);

// "Hb_All_Events" for 0x107, "Hb_No_Event" for 0, else the names of the set bits
// joined by ", " (Hb_Death, Hb_Join, Hb_New_Group, Hb_Config_Update,
// Hb_Diff_Inst_Num_Event); "== (Oops! Unknown Event Type) ==" when none is set.
std::string client_event_name(int events);

// The subscription kind's name; "== (Oops! Unknown Subscription Type(<n>)) ==" for
// any other value.
std::string client_subscription_type_name(int type);

// The reply kind's enumerator name; "UNKNOWN_REPLY(<n>)" for any other value.
std::string client_reply_name(int kind);

// The adapter state's enumerator name; "Hb_Adapter_State(<n>)" for any other value.
std::string client_adapter_state_name(int state);

// The same three as the daemon's log helpers: the name copied into str (cut to
// size and terminated), str returned.
char* get_mon_msg_type(char* str, std::size_t size, int kind);
char* get_event_type(char* str, std::size_t size, int events);
char* get_subscription_type(char* str, std::size_t size, int type);
