// The error-log templates of the daemon: label, description (first-failure
// catalog set 2) and detail fields (width, format, caption) of each entry.
#include "tavd/log/errlog_table.h"

namespace {

// Each row gives a field's width in bytes, the catalog set and message number of its caption, the
// caption text and the format. Rows stand in the order of the detail bytes, so a changed width or
// order moves the fields after it. This one holds a TAVD_STOP_ value, for instance 3 for
// TAVD_STOP_SIGTERM.
const fc_err_detail_t kDetail1[] = {
    {4, 2, 11, "Number of command that stopped the daemon", FC_ERROR_DETAIL_DEC},
};
// Filled by log_test_default, which gives log_error the path and its terminating null as raw bytes
// instead of going through log_entry.
const fc_err_detail_t kDetail2[] = {
    {80, 2, 16, "File name", FC_ERROR_DETAIL_ALPHA},
};
// Through log_entry the argument keeps its first 15 characters, the last byte being the
// terminator.
const fc_err_detail_t kDetail3[] = {
    {16, 2, 30, "Incorrect command argument", FC_ERROR_DETAIL_ALPHA},
};
// The two values and the text of log_assert: when put_on_stderr gets descriptor 5 instead of 2,
// the fields hold 5, 2 and "stderr".
const fc_err_detail_t kDetail4[] = {
    {4, 2, 34, "Error data 1", FC_ERROR_DETAIL_HEX},
    {4, 2, 35, "Error data 2", FC_ERROR_DETAIL_HEX},
    {80, 2, 36, "Error data 3", FC_ERROR_DETAIL_ALPHA},
};
const fc_err_detail_t kDetail5[] = {
    {4, 2, 41, "The user ID under which the TAV daemon was executed", FC_ERROR_DETAIL_DEC},
};
// The order is error number, then call name, though log_syscall_err takes them the other way
// round.
const fc_err_detail_t kDetail6[] = {
    {4, 2, 45, "System call error number", FC_ERROR_DETAIL_DEC},
    {16, 2, 46, "System call name", FC_ERROR_DETAIL_ALPHA},
};
const fc_err_detail_t kDetail7[] = {
    {100, 2, 24, "Configuration Database", FC_ERROR_DETAIL_ALPHA},
};
// Same layout as kDetail7, yet an array of its own, so that array n keeps belonging to entry n.
const fc_err_detail_t kDetail8[] = {
    {100, 2, 24, "Configuration Database", FC_ERROR_DETAIL_ALPHA},
};
const fc_err_detail_t kDetail9[] = {
    {4, 2, 25, "Error number", FC_ERROR_DETAIL_DEC},
    {80, 2, 55, "Configuration Database version file name", FC_ERROR_DETAIL_ALPHA},
};
// The four numbers fill bytes 0 to 15 and the name starts at byte 16, which makes 96 bytes in all.
const fc_err_detail_t kDetail10[] = {
    {4, 2, 25, "Error number", FC_ERROR_DETAIL_DEC},
    {4, 2, 60, "System call error number", FC_ERROR_DETAIL_DEC},
    {4, 2, 61, "Error line", FC_ERROR_DETAIL_DEC},
    {4, 2, 62, "Error position", FC_ERROR_DETAIL_DEC},
    {80, 2, 26, "Resource manager name", FC_ERROR_DETAIL_ALPHA},
};
// Takes errno and the path that could not be opened; during a rotation that is the ".new" file,
// not the log itself.
const fc_err_detail_t kDetail11[] = {
    {4, 2, 25, "Error number", FC_ERROR_DETAIL_DEC},
    {80, 2, 65, "Default log file name", FC_ERROR_DETAIL_ALPHA},
};
const fc_err_detail_t kDetail12[] = {
    {4, 2, 25, "Error number", FC_ERROR_DETAIL_DEC},
    {80, 2, 68, "Run directory name", FC_ERROR_DETAIL_ALPHA},
};
const fc_err_detail_t kDetail13[] = {
    {4, 2, 25, "Error number", FC_ERROR_DETAIL_DEC},
    {80, 2, 71, "Lock file name", FC_ERROR_DETAIL_ALPHA},
};
// Caption 26 is shared with kDetail10, so its wording has to stay the same in both.
const fc_err_detail_t kDetail14[] = {
    {4, 2, 75, "Exit status of start command", FC_ERROR_DETAIL_DEC},
    {4, 2, 76, "Signal number", FC_ERROR_DETAIL_DEC},
    {80, 2, 26, "Resource manager name", FC_ERROR_DETAIL_ALPHA},
};
const fc_err_detail_t kDetail15[] = {
    {4, 2, 25, "Error number", FC_ERROR_DETAIL_DEC},
    {80, 2, 79, "Key file name", FC_ERROR_DETAIL_ALPHA},
};
const fc_err_detail_t kDetail16[] = {
    {4, 2, 25, "Error number", FC_ERROR_DETAIL_DEC},
    {80, 2, 82, "Dump file name", FC_ERROR_DETAIL_ALPHA},
};
const fc_err_detail_t kDetail17[] = {
    {4, 2, 86, "Shared memory ID", FC_ERROR_DETAIL_DEC},
    {80, 2, 87, "Name of file containing copy of shared memory", FC_ERROR_DETAIL_ALPHA},
};
const fc_err_detail_t kDetail18[] = {
    {4, 2, 25, "Error number", FC_ERROR_DETAIL_DEC},
    {80, 2, 90, "Message trace file name", FC_ERROR_DETAIL_ALPHA},
};
// Filled by log_trace_err: the trace library's code, then at most 79 characters of the argument.
const fc_err_detail_t kDetail19[] = {
    {4, 2, 94, "Trace error number", FC_ERROR_DETAIL_DEC},
    {80, 2, 95, "Trace argument", FC_ERROR_DETAIL_ALPHA},
};
// Two texts and no number. Through log_entry each keeps 7 characters, so "tcp" fits whole and an
// eight-letter name loses its last letter.
const fc_err_detail_t kDetail20[] = {
    {8, 2, 99, "Service name", FC_ERROR_DETAIL_ALPHA},
    {8, 2, 100, "Protocol name", FC_ERROR_DETAIL_ALPHA},
};

}  // namespace

// Indexed by tavd_errlog_entry, so a new entry needs its enum value at the same position. From
// entry 3 on the label number is the index plus 97: entry 6 is 2610_103. The count before the
// array must equal its number of rows, because the pointer carries no length.
const fc_err_tbl_t fc_errtbl_tavd[TAVD_EL_COUNT] = {
    {0, "TAVD_INFO_0_ST", 2, 1, "The daemon is started.", 0, nullptr},
    {0, "TAVD_INFO_1_ST", 2, 5, "The daemon is stopped.", 1, kDetail1},
    {0, "TAVD_INFO_2_ST", 2, 12, "The default log file has been changed.", 1, kDetail2},
    {0, "TAVD_2610_100_ER", 2, 27, "Incorrect command argument detected.", 1, kDetail3},
    {0, "TAVD_2610_101_ER", 2, 31, "Internal error.", 3, kDetail4},
    {0, "TAVD_2610_102_ER", 2, 37, "Cannot execute with the current user ID.", 1, kDetail5},
    {0, "TAVD_2610_103_ER", 2, 42, "Unexpected system call error.", 2, kDetail6},
    {0, "TAVD_2610_104_ER", 2, 47, "Cannot open the Configuration Database.", 1, kDetail7},
    {0, "TAVD_2610_105_ER", 2, 50, "Error in the Configuration Database.", 1, kDetail8},
    {0, "TAVD_2610_106_ER", 2, 53, "Cannot create Configuration Database version file.", 2, kDetail9},
    {0, "TAVD_2610_107_ER", 2, 56, "Error in a Resource Manager definition file.", 5, kDetail10},
    {0, "TAVD_2610_108_ER", 2, 63, "Cannot create default log file.", 2, kDetail11},
    {0, "TAVD_2610_109_ER", 2, 66, "Cannot create run directory.", 2, kDetail12},
    {0, "TAVD_2610_110_ER", 2, 69, "Cannot create lock file.", 2, kDetail13},
    {0, "TAVD_2610_111_ER", 2, 72, "Cannot start resource manager.", 3, kDetail14},
    {0, "TAVD_2610_112_ER", 2, 77, "Cannot create shared memory key file.", 2, kDetail15},
    {0, "TAVD_2610_113_ER", 2, 80, "Cannot create shared memory dump file.", 2, kDetail16},
    {0, "TAVD_2610_114_ER", 2, 83, "Error in shared memory.", 2, kDetail17},
    {0, "TAVD_2610_115_ER", 2, 88, "Cannot create message trace file.", 2, kDetail18},
    {0, "TAVD_2610_116_ER", 2, 91, "Trace error.", 2, kDetail19},
    {0, "TAVD_2610_117_ER", 2, 96, "Cannot obtain service port number.", 2, kDetail20},
    {0, "TAVD_2610_118_ER", 2, 101, "Not responding to Rudor Adururer.", 0, nullptr},
};
