// The error-log templates of pulsard, by template number (the position callers pass).
//
// Descriptions and captions are texts of catalog set 4; the quoted texts are their
// defaults. Templates the daemon never writes keep their positions, with their label
// and no fields, so the numbers of the others stay as they are.
#include "pulsard/log/errlog_templates.h"

namespace {
// The number in an array's name is the position of the fc_errtbl_pulsar row that points to it.
// That row repeats the field count as a literal, because a pointer carries no length, so adding or
// dropping a field here means changing the count there too; a count above the array's size would
// let a reader run past its end. The rows keep the arrays' addresses, which stay valid for the
// whole run because namespace-scope arrays have static storage.
constexpr fc_err_detail_t kDetail7[] = {
    {100, 4, 75, "Dudavude Rareduve daemon configuration file", FC_ERROR_DETAIL_ALPHA},
};
// A single text of width 100 uses up the whole detail area, so a second field would fit only if
// this one were narrowed. A path of exactly 100 characters fills it with no zero byte behind it,
// so a reader has to stop at the width.
constexpr fc_err_detail_t kDetail8[] = {
    {100, 4, 65, "See following file for more information", FC_ERROR_DETAIL_ALPHA},
};
// Carries the clashing name alone; the entry does not say where in the configuration the two uses
// stand.
constexpr fc_err_detail_t kDetail9[] = {
    {100, 4, 70, "Network name that was duplicated", FC_ERROR_DETAIL_ALPHA},
};
// The widths add up to exactly the 100 bytes an entry can hold: 10 + 45 + 45, with the texts at
// offsets 0, 10 and 55. Widening one means narrowing another. A run directory of 50 characters
// loses its last 5.
constexpr fc_err_detail_t kDetail10[] = {
    {10, 4, 17, "Dudavude Rareduve daemon started by:", FC_ERROR_DETAIL_ALPHA},
    {45, 4, 18, "Dudavude Rareduve daemon log file location", FC_ERROR_DETAIL_ALPHA},
    {45, 4, 19, "Dudavude Rareduve daemon run directory", FC_ERROR_DETAIL_ALPHA},
};
// Wider than the matching first field of kDetail10 (40 bytes against 10), so a text of 11 to 40
// characters is whole in the stop entry but cut in the start entry.
constexpr fc_err_detail_t kDetail11[] = {
    {40, 4, 24, "Dudavude Rareduve daemon stopped by:", FC_ERROR_DETAIL_ALPHA},
};
// The entry holds a file's path instead of the node numbers, so the 100-byte limit does not bound
// how many nodes can be reported. The list can be looked up only as long as that file is kept.
constexpr fc_err_detail_t kDetail12[] = {
    {100, 4, 31, "File containing down node numbers and associated REFERENCE CODE", FC_ERROR_DETAIL_ALPHA},
};
// Laid out like kDetail12 but with a message number of its own (12 instead of 31), so the two
// captions can be reworded separately.
constexpr fc_err_detail_t kDetail13[] = {
    {100, 4, 12, "File containing up node numbers and associated REFERENCE CODE", FC_ERROR_DETAIL_ALPHA},
};
// The cut takes the end of the path: one of 48 characters keeps its first 40 and loses the last 8,
// often part of the file name.
constexpr fc_err_detail_t kDetail14[] = {
    {40, 4, 84, "Path used for creating inter-process communication key", FC_ERROR_DETAIL_ALPHA},
};
// Both fields are 4-byte integers, at offsets 0 and 4; HEX or DEC concerns how the value is
// presented, not how wide it is. A size above 2147483647 does not fit the int that a caller passes
// by address.
constexpr fc_err_detail_t kDetail15[] = {
    {4, 4, 89, "The key parameter value", FC_ERROR_DETAIL_HEX},
    {4, 4, 90, "The number of bytes of requested shared memory", FC_ERROR_DETAIL_DEC},
};
// The second value is an errno, which later library calls may overwrite, so a caller has to save
// it in an int right after the failing call and pass the address of that copy.
constexpr fc_err_detail_t kDetail16[] = {
    {4, 4, 95, "The key parameter value", FC_ERROR_DETAIL_HEX},
    {4, 4, 96, "The errno value", FC_ERROR_DETAIL_DEC},
};
// Two integers of the same width: if a caller swaps them, the layout still fits and the entry
// shows the size as the identifier. Only the order of the arguments keeps them apart.
constexpr fc_err_detail_t kDetail17[] = {
    {4, 4, 101, "The shared memory identifier", FC_ERROR_DETAIL_DEC},
    {4, 4, 102, "The number of bytes of requested shared memory", FC_ERROR_DETAIL_DEC},
};
// 34 bytes: the text fills offsets 0 to 29 and the node number 30 to 33. Since 30 is not a
// multiple of 4, the number has to be moved byte by byte and not through an int pointer into the
// detail data.
constexpr fc_err_detail_t kDetail18[] = {
    {30, 4, 553, "The adapter type", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 554, "The invalid node number", FC_ERROR_DETAIL_DEC},
};
// Shares message numbers 553 and 554 with kDetail18 and kDetail20, so the default texts of the
// three have to change together, along with the catalog.
constexpr fc_err_detail_t kDetail19[] = {
    {30, 4, 553, "The adapter type", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 554, "The invalid node number", FC_ERROR_DETAIL_DEC},
};
// The fields do not say which kind of configuration held the bad node number; only the label of
// the row does, here TS_KZNODENEG_ER.
constexpr fc_err_detail_t kDetail20[] = {
    {30, 4, 553, "The adapter type", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 554, "The invalid node number", FC_ERROR_DETAIL_DEC},
};
// Same widths as kDetail18 but captions 109 and 110, because the number reported here is a
// repeated one and not an invalid one.
constexpr fc_err_detail_t kDetail21[] = {
    {30, 4, 109, "The adapter type", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 110, "The duplicated node number", FC_ERROR_DETAIL_DEC},
};
// One array for each of positions 21 to 23, though their contents agree, so the rule that an array
// is named after its row holds here too.
constexpr fc_err_detail_t kDetail22[] = {
    {30, 4, 109, "The adapter type", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 110, "The duplicated node number", FC_ERROR_DETAIL_DEC},
};
// Uses captions 109 and 110 like kDetail21 and kDetail22; a reworded default belongs in the three
// of them.
constexpr fc_err_detail_t kDetail23[] = {
    {30, 4, 109, "The adapter type", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 110, "The duplicated node number", FC_ERROR_DETAIL_DEC},
};
constexpr fc_err_detail_t kDetail24[] = {
    {4, 4, 117, "The node number where IP address duplication occurs", FC_ERROR_DETAIL_DEC},
    {16, 4, 118, "The duplicated IP address", FC_ERROR_DETAIL_ALPHA},
};
// A caller that serves positions 24 to 26 can pass the same argument list for each of them, as
// long as their three layouts stay equal.
constexpr fc_err_detail_t kDetail25[] = {
    {4, 4, 117, "The node number where IP address duplication occurs", FC_ERROR_DETAIL_DEC},
    {16, 4, 118, "The duplicated IP address", FC_ERROR_DETAIL_ALPHA},
};
// Captions 117 and 118 are shared with kDetail24 and kDetail25, so their defaults have to stay the
// same text.
constexpr fc_err_detail_t kDetail26[] = {
    {4, 4, 117, "The node number where IP address duplication occurs", FC_ERROR_DETAIL_DEC},
    {16, 4, 118, "The duplicated IP address", FC_ERROR_DETAIL_ALPHA},
};
// The reverse order of kDetail24: the address comes first and the node number follows at offset
// 16. An argument list copied from the duplicate-address entries would put the values in the wrong
// fields.
constexpr fc_err_detail_t kDetail27[] = {
    {16, 4, 123, "The IP address in dot notation", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 124, "The node number where this IP address is on", FC_ERROR_DETAIL_DEC},
};
// Positions without detail fields, such as 28, have a null pointer in the table and no array here,
// which explains the gaps in the numbering. The reason text may take 60 bytes and the errno
// follows at offset 60.
constexpr fc_err_detail_t kDetail29[] = {
    {60, 4, 133, "Daemon can not open socket because of following reason", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 134, "System errno value", FC_ERROR_DETAIL_DEC},
};
// Extends the layout of kDetail29 by the port at offset 64, 68 bytes in all. The captions have
// their own message numbers (139 and 140, not 133 and 134) although the first two texts are the
// same.
constexpr fc_err_detail_t kDetail30[] = {
    {60, 4, 139, "Daemon can not open socket because of following reason", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 140, "System errno value", FC_ERROR_DETAIL_DEC},
    {4, 4, 141, "The port number used by Dudavude Rareduve daemon", FC_ERROR_DETAIL_DEC},
};
// The name can take the full 100 bytes, which leaves no room for the errno of the failed open.
constexpr fc_err_detail_t kDetail31[] = {
    {100, 4, 146, "The name of the log file daemon attempts to open", FC_ERROR_DETAIL_ALPHA},
};
// Names the service that was looked up, so an operator can see which entry to add to
// /etc/services.
constexpr fc_err_detail_t kDetail32[] = {
    {40, 4, 151, "The service name used as search key to query /etc/services", FC_ERROR_DETAIL_ALPHA},
};
// Tells which thread was being set up; the row's label tells which step failed, here the
// attributes object and in kDetail35 the creation itself.
constexpr fc_err_detail_t kDetail34[] = {
    {40, 4, 160, "The thread for which an attributes object can not be created", FC_ERROR_DETAIL_ALPHA},
};
// Same width as kDetail34, so a thread name that fits one entry is whole in the other as well.
constexpr fc_err_detail_t kDetail35[] = {
    {40, 4, 165, "The thread that can not be created", FC_ERROR_DETAIL_ALPHA},
};
// The assertion report fills this field with the run directory, so it names the place to look in
// and not the core file itself. A directory path longer than 40 characters loses its end.
constexpr fc_err_detail_t kDetail37[] = {
    {40, 4, 175, "Core file location", FC_ERROR_DETAIL_ALPHA},
};
// 30 bytes, with the offset number at 10 and the address at 14. An interface name of more than 10
// characters is cut, so two long names that differ only after the tenth look alike in the entry.
constexpr fc_err_detail_t kDetail38[] = {
    {10, 4, 5, "Adapter interface name", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 6, "Adapter offset", FC_ERROR_DETAIL_DEC},
    {16, 4, 7, "Adapter expected IP address", FC_ERROR_DETAIL_ALPHA},
};
constexpr fc_err_detail_t kDetail39[] = {
    {15, 4, 180, "The IP address of the faulty adapter", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 181, "Node number where the adapter is located", FC_ERROR_DETAIL_DEC},
};
// The number is in whole seconds, unlike the millisecond intervals of kDetail54 and kDetail55; a
// caller that measures in another unit has to convert first.
constexpr fc_err_detail_t kDetail40[] = {
    {4, 4, 186, "A heartbeat is late by the following number of seconds", FC_ERROR_DETAIL_DEC},
};
// 29 bytes, one less than kDetail38, because the address has width 15 here and 16 there. The
// address starts at offset 14 in both.
constexpr fc_err_detail_t kDetail42[] = {
    {10, 4, 195, "Adapter interface name", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 196, "Adapter offset", FC_ERROR_DETAIL_DEC},
    {15, 4, 197, "Adapter IP address", FC_ERROR_DETAIL_ALPHA},
};
// The address ends at offset 14, so the seconds stand at offset 15, which is not aligned for an
// int and calls for a byte copy.
constexpr fc_err_detail_t kDetail43[] = {
    {15, 4, 202, "Presumed source of the corrupted message", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 203, "Number of seconds this message was late", FC_ERROR_DETAIL_DEC},
};
// Two counts that mean something only together: 60 and 12, for example, stand for 12 failed
// messages in 60 seconds.
constexpr fc_err_detail_t kDetail44[] = {
    {4, 4, 208, "Interval length in seconds", FC_ERROR_DETAIL_DEC},
    {4, 4, 209, "Number of messages that failed authentication during above interval", FC_ERROR_DETAIL_DEC},
};
// Leads to a file with the details instead of carrying the cause, so the entry is of little use
// once that file is gone.
constexpr fc_err_detail_t kDetail45[] = {
    {100, 4, 214, "See following file for more details", FC_ERROR_DETAIL_ALPHA},
};
// Holds the path of the file only; the reason why it could not be processed has no field.
constexpr fc_err_detail_t kDetail46[] = {
    {100, 4, 219, "File that could not be processed", FC_ERROR_DETAIL_ALPHA},
};
// Shares captions 195 to 197 with kDetail42, although their rows have different descriptions (220
// and 191). Rewording one of these captions changes both entries.
constexpr fc_err_detail_t kDetail47[] = {
    {10, 4, 195, "Adapter interface name", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 196, "Adapter offset", FC_ERROR_DETAIL_DEC},
    {15, 4, 197, "Adapter IP address", FC_ERROR_DETAIL_ALPHA},
};
// No errno field goes with the name, so the entry alone cannot tell a missing file from one that
// may not be read.
constexpr fc_err_detail_t kDetail48[] = {
    {100, 4, 230, "Name of the configuration file the daemon can not open", FC_ERROR_DETAIL_ALPHA},
};
// The units are mixed: the first value is in seconds and the third in milliseconds. A main thread
// stuck for 12 seconds is passed as 12, while a fault interval of the same length is passed as
// 12000.
constexpr fc_err_detail_t kDetail54[] = {
    {4, 4, 259, "Number of seconds where main thread made no progress", FC_ERROR_DETAIL_DEC},
    {4, 4, 260, "Number of page faults with disk I/O during period", FC_ERROR_DETAIL_DEC},
    {4, 4, 261, "Interval in milliseconds where page faults occurred", FC_ERROR_DETAIL_DEC},
};
// Both values are in milliseconds, so their quotient is the load: 4500 used within 5000 is 90
// percent of one processor.
constexpr fc_err_detail_t kDetail55[] = {
    {4, 4, 266, "CPU usage in milliseconds", FC_ERROR_DETAIL_DEC},
    {4, 4, 267, "Interval in milliseconds where CPU usage was measured", FC_ERROR_DETAIL_DEC},
};
// 23 bytes: address at 0, recent count at 15, total at 19. The recent count covers the 5 seconds
// written into the caption, so a daemon that counts over another period needs another caption.
constexpr fc_err_detail_t kDetail56[] = {
    {15, 4, 272, "Presumed source of the corrupted message", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 273, "Number of invalid messages received in the past 5 seconds", FC_ERROR_DETAIL_DEC},
    {4, 4, 274, "Total number of invalid messages received", FC_ERROR_DETAIL_DEC},
};
// Actual address first, expected one second, both of width 16; swapped arguments would still fit
// and would turn the finding around. The fields take 42 bytes.
constexpr fc_err_detail_t kDetail57[] = {
    {10, 4, 281, "Interface name", FC_ERROR_DETAIL_ALPHA},
    {16, 4, 282, "Actual address", FC_ERROR_DETAIL_ALPHA},
    {16, 4, 283, "Expected boot-time address", FC_ERROR_DETAIL_ALPHA},
};
// The address stands before the interface name here, the opposite of kDetail57, with the name at
// offset 16.
constexpr fc_err_detail_t kDetail58[] = {
    {16, 4, 288, "Address in Dudavude Rareduve configuration", FC_ERROR_DETAIL_ALPHA},
    {10, 4, 289, "Interface name assigned by Dudavude Rareduve", FC_ERROR_DETAIL_ALPHA},
};
// Names only the first network past the limit, in 48 bytes, followed by the limit itself; networks
// after that one are left out of the entry.
constexpr fc_err_detail_t kDetail59[] = {
    {48, 4, 294, "The first network to be ignored", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 295, "Maximum number of networks allowed", FC_ERROR_DETAIL_DEC},
};
// The first two values are read together: the exit value counts only when the signal number is 0.
// A process that ended with exit code 1 gives 1, 0, 0 and its PID; one killed by signal 11 that
// left a core gives 11 as the second value and 1 as the third. Four integers take 16 bytes, so the
// interface name starts at 16 and the path at 36, 86 bytes in all.
constexpr fc_err_detail_t kDetail60[] = {
    {4, 4, 300, "Exit value, if not terminated with a signal", FC_ERROR_DETAIL_DEC},
    {4, 4, 301, "Signal number (0: no signal)", FC_ERROR_DETAIL_DEC},
    {4, 4, 302, "Core file created (1: core file; 0: no core file)", FC_ERROR_DETAIL_DEC},
    {4, 4, 303, "Process PID", FC_ERROR_DETAIL_DEC},
    {20, 4, 304, "Interface name", FC_ERROR_DETAIL_ALPHA},
    {50, 4, 305, "Pathname of NIM executable file", FC_ERROR_DETAIL_ALPHA},
};
// Two error numbers side by side, the system's errno and the library's own code. They are of the
// same type, so only their order keeps them apart. The function name starts at offset 8 and the
// interface name at 58.
constexpr fc_err_detail_t kDetail61[] = {
    {4, 4, 310, "Errno value", FC_ERROR_DETAIL_DEC},
    {4, 4, 311, "Error code from netmon library", FC_ERROR_DETAIL_DEC},
    {50, 4, 312, "Function name in library that presented a problem", FC_ERROR_DETAIL_ALPHA},
    {20, 4, 313, "Interface name", FC_ERROR_DETAIL_ALPHA},
};
// The captions are general, so the meaning of the two descriptions and two values is fixed by the
// caller. Texts come first here, at offsets 0, 20 and 30, and the numbers follow at 60 and 64.
constexpr fc_err_detail_t kDetail62[] = {
    {20, 4, 318, "Interface name", FC_ERROR_DETAIL_ALPHA},
    {10, 4, 319, "Description 1", FC_ERROR_DETAIL_ALPHA},
    {30, 4, 320, "Description 2", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 321, "Value 1", FC_ERROR_DETAIL_DEC},
    {4, 4, 322, "Value 2", FC_ERROR_DETAIL_DEC},
};
// An entry is worth reading when the two numbers differ: the message's instance comes first, the
// recipient's second. The originator starts at offset 8.
constexpr fc_err_detail_t kDetail78[] = {
    {4, 4, 417, "Message instance number", FC_ERROR_DETAIL_DEC},
    {4, 4, 418, "Recipient's instance number", FC_ERROR_DETAIL_DEC},
    {50, 4, 419, "Originator of message", FC_ERROR_DETAIL_ALPHA},
};
// 94 of the 100 bytes are in use, so one more integer would fit but not a further text of 20. The
// seconds stand at offset 70 and the interface name at 74.
constexpr fc_err_detail_t kDetail80[] = {
    {70, 4, 435, "Thread which was blocked", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 436, "Interval in seconds during which process was blocked", FC_ERROR_DETAIL_DEC},
    {20, 4, 437, "Interface name", FC_ERROR_DETAIL_ALPHA},
};
// The level runs the other way from what one may expect: 1 is the most serious and 3 only informs.
// The detail text starts at offset 4, the two data values at 64 and 68, and the interface name at
// 72, 92 bytes in all.
constexpr fc_err_detail_t kDetail81[] = {
    {4, 4, 442, "Error level (1: serious  2: error  3: info)", FC_ERROR_DETAIL_DEC},
    {60, 4, 443, "Error detailed information", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 444, "Error data 1", FC_ERROR_DETAIL_DEC},
    {4, 4, 445, "Error data 2", FC_ERROR_DETAIL_DEC},
    {20, 4, 446, "Interface name", FC_ERROR_DETAIL_ALPHA},
};
// Has the layout of kDetail81, but the first integer is a direction and not a level: 1 for a read,
// 0 for a write. A value meant for one entry looks valid in the other.
constexpr fc_err_detail_t kDetail82[] = {
    {4, 4, 451, "1: read operation   0: write operation", FC_ERROR_DETAIL_DEC},
    {60, 4, 452, "Error detailed information", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 453, "Error data 1", FC_ERROR_DETAIL_DEC},
    {4, 4, 454, "Error data 2", FC_ERROR_DETAIL_DEC},
    {20, 4, 455, "Interface name", FC_ERROR_DETAIL_ALPHA},
};
// Again the layout of kDetail81, with 1 for input and 0 for output in the first place, the same
// sense as read and write in kDetail82.
constexpr fc_err_detail_t kDetail83[] = {
    {4, 4, 460, "1: input traffic   0: output traffic", FC_ERROR_DETAIL_DEC},
    {60, 4, 461, "Error detailed information", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 462, "Error data 1", FC_ERROR_DETAIL_DEC},
    {4, 4, 463, "Error data 2", FC_ERROR_DETAIL_DEC},
    {20, 4, 464, "Interface name", FC_ERROR_DETAIL_ALPHA},
};
// The first two integers are values of enumerations and are logged as bare numbers, so renumbering
// nim_message_stat_t or nim_msg_type_t changes how older entries read. Differing fourth and fifth
// values point to a protocol mismatch. The interface name follows at offset 20.
constexpr fc_err_detail_t kDetail84[] = {
    {4, 4, 469, "Last error (nim_message_stat_t)", FC_ERROR_DETAIL_DEC},
    {4, 4, 470, "Last packet type (nim_msg_type_t)", FC_ERROR_DETAIL_DEC},
    {4, 4, 471, "Number of errors", FC_ERROR_DETAIL_DEC},
    {4, 4, 472, "Message protocol version", FC_ERROR_DETAIL_DEC},
    {4, 4, 473, "Daemon protocol version", FC_ERROR_DETAIL_DEC},
    {20, 4, 474, "Interface name", FC_ERROR_DETAIL_ALPHA},
};
// Both addresses have width 30, so a dotted netmask or prefix appended to an address fits as well,
// up to 30 characters; 80 bytes in all.
constexpr fc_err_detail_t kDetail85[] = {
    {20, 4, 524, "Interface name", FC_ERROR_DETAIL_ALPHA},
    {30, 4, 525, "Address", FC_ERROR_DETAIL_ALPHA},
    {30, 4, 526, "Computed broadcast address", FC_ERROR_DETAIL_ALPHA},
};
// The interface name gets 50 bytes here, against 20 in the other NIM entries, so the process ID
// stands at offset 50.
constexpr fc_err_detail_t kDetail86[] = {
    {50, 4, 539, "Interface name", FC_ERROR_DETAIL_ALPHA},
    {4, 4, 540, "Process ID", FC_ERROR_DETAIL_DEC},
};
// Three texts of 30 make 90 bytes. The failure code is a text field, so a numeric code has to be
// formatted before it is passed; an int's address here would be read as characters.
constexpr fc_err_detail_t kDetail87[] = {
    {30, 4, 517, "Critical client - program name", FC_ERROR_DETAIL_ALPHA},
    {30, 4, 518, "Failure Code", FC_ERROR_DETAIL_ALPHA},
    {30, 4, 519, "Action", FC_ERROR_DETAIL_ALPHA},
};
// The address of the interface whose name is missing is the only clue in the entry, and it has the
// full width of 100.
constexpr fc_err_detail_t kDetail96[] = {
    {100, 4, 546, "Address of interface", FC_ERROR_DETAIL_ALPHA},
};
// Node and key file share one text, so the caller has to build the whole phrase first. What goes
// beyond 100 characters is cut from the end, so with the node in front a long path loses its tail
// while the node stays readable.
constexpr fc_err_detail_t kDetail97[] = {
    {100, 4, 556, "Node, and the domain key file to copy to it", FC_ERROR_DETAIL_ALPHA},
};
}  // namespace

// clang-format off
const fc_err_tbl_t fc_errtbl_pulsar[kPulsarErrlogTemplates] = {
    /* 0 */ {0, "TS_DCECRED_ER", 4, 0, "TS_DCECRED_ER", 0, nullptr},
    /* 1 */ {0, "TS_KEYS_ER", 4, 0, "TS_KEYS_ER", 0, nullptr},
    /* 2 */ {0, "TS_AUTHMETH_ER", 4, 0, "TS_AUTHMETH_ER", 0, nullptr},
    /* 3 */ {0, "TS_SYSPAR_ER", 4, 0, "TS_SYSPAR_ER", 0, nullptr},
    /* 4 */ {0, "TS_PSR_WORKDIR_ER", 4, 0, "TS_PSR_WORKDIR_ER", 0, nullptr},
    /* 5 */ {0, "TS_PSR_REPOSITORY_ER", 4, 0, "TS_PSR_REPOSITORY_ER", 0, nullptr},
    /* 6 */ {0, "TS_CWSADDR_ER", 4, 0, "TS_CWSADDR_ER", 0, nullptr},
    /* 7 */ {0, "TS_LONGLINE_ER", 4, 71, "Cannot start. Configuration line too long", 1, kDetail7},
    /* 8 */ {0, "TS_CMDFLAG_ER", 4, 61, "Cannot start. Command-line flag incorrect", 1, kDetail8},
    /* 9 */ {0, "TS_DUPNETNAME_ER", 4, 66, "Cannot start/refresh: duplicated network name", 1, kDetail9},
    /* 10 */ {0, "TS_START_ST", 4, 13, "Dudavude Rareduve daemon started", 3, kDetail10},
    /* 11 */ {0, "TS_STOP_ST", 4, 20, "Dudavude Rareduve daemon stopped", 1, kDetail11},
    /* 12 */ {0, "TS_NODEDOWN_EM", 4, 25, "Remote nodes down", 1, kDetail12},
    /* 13 */ {0, "TS_NODEUP_ST", 4, 8, "Remote down nodes came back up", 1, kDetail13},
    /* 14 */ {0, "TS_SHMEMKEY_ER", 4, 80, "Cannot start. Cannot get inter-process communication key for shared memory segments", 1, kDetail14},
    /* 15 */ {0, "TS_SHMGET_ER", 4, 85, "Cannot start. Cannot get a shared memory segment", 2, kDetail15},
    /* 16 */ {0, "TS_SEMGET_ER", 4, 91, "Cannot start. Cannot get or initialize a semaphore", 2, kDetail16},
    /* 17 */ {0, "TS_SHMAT_ER", 4, 97, "Cannot start. Cannot attach to a shared memory segment", 2, kDetail17},
    /* 18 */ {0, "TS_PSNODENEG_ER", 4, 547, "Cannot start or refresh. Bad node number", 2, kDetail18},
    /* 19 */ {0, "TS_HANODENEG_ER", 4, 547, "Cannot start or refresh. Bad node number", 2, kDetail19},
    /* 20 */ {0, "TS_KZNODENEG_ER", 4, 547, "Cannot start or refresh. Bad node number", 2, kDetail20},
    /* 21 */ {0, "TS_PSNODEDUP_ER", 4, 103, "Cannot start or refresh. Node number duplicated in configuration file", 2, kDetail21},
    /* 22 */ {0, "TS_HANODEDUP_ER", 4, 103, "Cannot start or refresh. Node number duplicated in configuration file", 2, kDetail22},
    /* 23 */ {0, "TS_KZNODEDUP_ER", 4, 103, "Cannot start or refresh. Node number duplicated in configuration file", 2, kDetail23},
    /* 24 */ {0, "TS_PSIPDUP_ER", 4, 111, "Cannot start or refresh. IP address duplicated in configuration file", 2, kDetail24},
    /* 25 */ {0, "TS_HAIPDUP_ER", 4, 111, "Cannot start or refresh. IP address duplicated in configuration file", 2, kDetail25},
    /* 26 */ {0, "TS_KZIPDUP_ER", 4, 111, "Cannot start or refresh. IP address duplicated in configuration file", 2, kDetail26},
    /* 27 */ {0, "TS_IPADDR_ER", 4, 119, "Cannot start or refresh. Cannot convert an IP address to number", 2, kDetail27},
    /* 28 */ {0, "TS_NODENUM_ER", 4, 125, "Cannot start. Cannot get local node number", 0, nullptr},
    /* 29 */ {0, "TS_LSOCK_ER", 4, 129, "Cannot start. Cannot open listening socket for client connection", 2, kDetail29},
    /* 30 */ {0, "TS_RSOCK_ER", 4, 135, "Cannot start. Cannot open UDP socket for daemon communications", 3, kDetail30},
    /* 31 */ {0, "TS_LOGFILE_ER", 4, 142, "Cannot start or continue. Cannot open private log file", 1, kDetail31},
    /* 32 */ {0, "TS_SERVICE_ER", 4, 147, "Cannot start or refresh. No service entry in /etc/services", 1, kDetail32},
    /* 33 */ {0, "TS_IOCTL_ER", 4, 152, "Cannot retrieve network interface configuration using ioctl", 0, nullptr},
    /* 34 */ {0, "TS_THATTR_ER", 4, 156, "Cannot start. Cannot create or destroy a thread attributes object", 1, kDetail34},
    /* 35 */ {0, "TS_THCREATE_ER", 4, 161, "Cannot start. A thread can not be created", 1, kDetail35},
    /* 36 */ {0, "TS_LIBERR_EM", 4, 0, "TS_LIBERR_EM", 0, nullptr},
    /* 37 */ {0, "TS_ASSERT_EM", 4, 171, "Dudavude Rareduve daemon exit abnormally", 1, kDetail37},
    /* 38 */ {0, "TS_MISCFG_ER", 4, 1, "Local adapter misconfiguration detected", 3, kDetail38},
    /* 39 */ {0, "TS_DEATH_TR", 4, 176, "Contact with a neighboring adapter lost", 2, kDetail39},
    /* 40 */ {0, "TS_LATEHB_PE", 4, 182, "Late in sending heartbeat", 1, kDetail40},
    /* 41 */ {0, "TS_MIGRATE_ER", 4, 187, "Error encountered during migration-refresh operation", 0, nullptr},
    /* 42 */ {0, "TS_UNS_SIN_TR", 4, 191, "Local adapter disabled after unstable singleton for long time", 3, kDetail42},
    /* 43 */ {0, "TS_SECURITY_ST", 4, 198, "Message authentication failure in Dudavude Rareduve", 2, kDetail43},
    /* 44 */ {0, "TS_SECURITY2_ST", 4, 204, "More authentication failures during certain interval", 2, kDetail44},
    /* 45 */ {0, "TS_SECMODE_ER", 4, 210, "Local DCE security mode can not be verified", 1, kDetail45},
    /* 46 */ {0, "TS_SECKEY_ER", 4, 215, "Daemon was unable to read keys from keyfile", 1, kDetail46},
    /* 47 */ {0, "TS_LOC_DOWN_ST", 4, 220, "Possible malfunction on local adapter", 3, kDetail47},
    /* 48 */ {0, "TS_MACHLIST_ER", 4, 224, "Cannot start or refresh. Cannot open configuration file", 1, kDetail48},
    /* 49 */ {0, "TS_PSLOCAL_ER", 4, 231, "Local adapters missing in configuration file", 0, nullptr},
    /* 50 */ {0, "TS_HALOCAL_ER", 4, 231, "Local adapters missing in configuration file", 0, nullptr},
    /* 51 */ {0, "TS_KZLOCAL_ER", 4, 231, "Local adapters missing in configuration file", 0, nullptr},
    /* 52 */ {0, "TS_REFRESH_ER", 4, 241, "Error encountered during refresh operation", 0, nullptr},
    /* 53 */ {0, "TS_DMS_WARNING_ST", 4, 0, "TS_DMS_WARNING_ST", 0, nullptr},
    /* 54 */ {0, "TS_THREAD_STUCK_ER", 4, 253, "Main thread blocked: exiting", 3, kDetail54},
    /* 55 */ {0, "TS_CPU_USE_ER", 4, 262, "Using too much CPU: exiting", 2, kDetail55},
    /* 56 */ {0, "TS_INVALIDMESG_ST", 4, 268, "Received large number of invalid messages", 3, kDetail56},
    /* 57 */ {0, "TS_FD_INVAL_ADDR_ST", 4, 275, "Missing or incorrect adapter address", 3, kDetail57},
    /* 58 */ {0, "TS_FD_INTFC_NAME_ST", 4, 284, "Adapter interface name missing", 2, kDetail58},
    /* 59 */ {0, "TS_OFF_LIMIT_ER", 4, 290, "Number of networks exceeds limit, extra networks ignored.", 2, kDetail59},
    /* 60 */ {0, "TS_NIM_DIED_ER", 4, 296, "NIM process died", 6, kDetail60},
    /* 61 */ {0, "TS_NIM_NETMON_ERROR_ER", 4, 306, "Error in netmon library", 4, kDetail61},
    /* 62 */ {0, "TS_NIM_OPEN_ERROR_ER", 4, 314, "Failed to open NIM connection", 5, kDetail62},
    /* 63 */ {0, "TS_CL_FATAL_GEN_ER", 4, 0, "TS_CL_FATAL_GEN_ER", 0, nullptr},
    /* 64 */ {0, "TS_CL_NO_TSTBL_ER", 4, 0, "TS_CL_NO_TSTBL_ER", 0, nullptr},
    /* 65 */ {0, "TS_CL_CLINFO_ER", 4, 0, "TS_CL_CLINFO_ER", 0, nullptr},
    /* 66 */ {0, "TS_CL_CMDFAIL_ER", 4, 0, "TS_CL_CMDFAIL_ER", 0, nullptr},
    /* 67 */ {0, "TS_CL_CLINFOFMT_ER", 4, 0, "TS_CL_CLINFOFMT_ER", 0, nullptr},
    /* 68 */ {0, "TS_CL_INVCLINFO_ER", 4, 0, "TS_CL_INVCLINFO_ER", 0, nullptr},
    /* 69 */ {0, "TS_CL_CLREG_ER", 4, 0, "TS_CL_CLREG_ER", 0, nullptr},
    /* 70 */ {0, "TS_CL_NODENUM_ER", 4, 0, "TS_CL_NODENUM_ER", 0, nullptr},
    /* 71 */ {0, "TS_CL_DUPINFO_ER", 4, 0, "TS_CL_DUPINFO_ER", 0, nullptr},
    /* 72 */ {0, "TS_CL_CLREGWR_ER", 4, 0, "TS_CL_CLREGWR_ER", 0, nullptr},
    /* 73 */ {0, "TS_CL_INVTUNABLE_DE", 4, 0, "TS_CL_INVTUNABLE_DE", 0, nullptr},
    /* 74 */ {0, "TS_CL_MAXRINGS_DE", 4, 0, "TS_CL_MAXRINGS_DE", 0, nullptr},
    /* 75 */ {0, "TS_CL_PTPENDPT_DE", 4, 0, "TS_CL_PTPENDPT_DE", 0, nullptr},
    /* 76 */ {0, "TS_CL_PTPOFFSETS_DE", 4, 0, "TS_CL_PTPOFFSETS_DE", 0, nullptr},
    /* 77 */ {0, "TS_CL_PTPADAPS_DE", 4, 0, "TS_CL_PTPADAPS_DE", 0, nullptr},
    /* 78 */ {0, "TS_DIFF_INST_NUM_ER", 4, 413, "Message received with different instance number\nDudavude Rareduve being shutdown to avoid false network partition.", 3, kDetail78},
    /* 79 */ {0, "TS_PORT_ER", 4, 0, "TS_PORT_ER", -3, nullptr},
    /* 80 */ {0, "TS_NIM_ERROR_STUCK_ER", 4, 429, "NIM thread blocked", 3, kDetail80},
    /* 81 */ {0, "TS_NIM_ERROR_INTERNAL_ER", 4, 438, "NIM internal error", 5, kDetail81},
    /* 82 */ {0, "TS_NIM_ERROR_RDWR_ER", 4, 447, "NIM read/write error", 5, kDetail82},
    /* 83 */ {0, "TS_NIM_ERROR_TRAF_ER", 4, 456, "NIM excessive packet traffic", 5, kDetail83},
    /* 84 */ {0, "TS_NIM_ERROR_MSG_ER", 4, 465, "Unexpected messages from NIM: restarting NIM", 6, kDetail84},
    /* 85 */ {0, "TS_NIM_BCASTADDR_ER", 4, 520, "Inconsistent Broadcast Address", 3, kDetail85},
    /* 86 */ {0, "TS_NIM_NO_RESP_ER", 4, 535, "NIM Unresponsive", 2, kDetail86},
    /* 87 */ {0, "TS_CRITICAL_CLNT_ER", 4, 513, "Critical client blocked/exited", 3, kDetail87},
    /* 88 */ {0, "TS_NO_DISK_SPACE_ER", 4, 0, "TS_NO_DISK_SPACE_ER", 0, nullptr},
    /* 89 */ {0, "TS_UNSUPPORT_SYS_ER", 4, 0, "TS_UNSUPPORT_SYS_ER", 0, nullptr},
    /* 90 */ {0, "TS_SYNTAX_ER", 4, 0, "TS_SYNTAX_ER", 0, nullptr},
    /* 91 */ {0, "TS_CONFIG_SYNTAX_ER", 4, 0, "TS_CONFIG_SYNTAX_ER", 0, nullptr},
    /* 92 */ {0, "TS_FILE_ACCESS_ER", 4, 0, "TS_FILE_ACCESS_ER", 0, nullptr},
    /* 93 */ {0, "TS_EXEC_COMMAND_ER", 4, 0, "TS_EXEC_COMMAND_ER", 0, nullptr},
    /* 94 */ {0, "TS_REPOSITORY_ER", 4, 0, "TS_REPOSITORY_ER", 0, nullptr},
    /* 95 */ {0, "TS_KEYFILE_ER", 4, 0, "TS_KEYFILE_ER", 0, nullptr},
    /* 96 */ {0, "TS_NOINTERFACE_ER", 4, 542, "Cannot start.  Interface name missing", 1, kDetail96},
    // Beyond the 97 of the daemon's error log: the entry of the key guard (2523-909), so that a
    // node left with another domain key, whose packets are all refused, stands in the error log
    // an operator reads rather than only as refused packets in the service log.
    /* 97 */ {0, "TS_NODE_KEY_ER", 4, 555, "A node of the configuration signs its packets with another key", 1, kDetail97},
};
// clang-format on

const int kPulsarErrlogEntryType[kPulsarErrlogTemplates] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 1, 2, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 0, 1, 4, 3, 1, 4, 2, 2, 1, 1, 2,
    1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1,
};
