/*
 * Keeps two tables of default texts and turns a message index into one of these texts or into an
 * error object. One int carries both the set and the number: bit 0x10000 picks the second table,
 * and the low 16 bits are the slot in it. rx_text checks the index against the bounds of the
 * tables and answers even a bad one with a printable text. rx_error splits the same index into set
 * and number for the platform call and passes rx_text's answer along as the default. The tables
 * are constant and no other state is shared, so calls need no order among themselves.
 */
#include "reactiond/core/reaction_messages.h"

#include <cstdarg>

namespace reaction {

namespace {
// The position is the message number, so an entry must not be inserted, removed or moved: the
// later ones would no longer fit the RxMsg values or the numbers used with the catalog. The code
// printed in a text is separate from its number: entry 12, kMsgResponseExists, prints 2636-017.
// Entries 91 to 95 are bare words without a line end because an event's environment takes them as
// values. The array size is fixed, so one text too many does not compile, while one too few would
// leave a null pointer in the last slot.
const char* const kTexts[kMessageCount] = {
    /* 0 */ "Reserved: DO NOT USE!",
    /* 1 */ "2636-000 Attribute identifier is not valid.\n",
    /* 2 */ "2636-001 Error from registry call %1$s, rc=%2$d.\n",
    /* 3 */ "2636-002 The attribute \"%1$s\" cannot be specified as part of the definition of a new resource but is otherwise valid.\n",
    /* 4 */ "2636-003 The ResourceHandle specified as an attribute does not exist.\n",
    /* 5 */ "2636-005 Attribute %1$s is read-only and cannot be set.\n",
    /* 6 */ "2636-006 Attribute %1$s appears in request more than once.\n",
    /* 7 */ "2636-007 Value specified for attribute %1$s is wrong data type.\n",
    /* 8 */ "2636-008 Class name %1$s is not recognized by this resource manager.\n",
    /* 9 */ "2636-009 Control point for class %1$s cannot be initialized.\n",
    /* 10 */ "2636-010 Control point for resource cannot be initialized.\n",
    /* 11 */ "2636-013 Attribute \"%1$s\" must be specified when defining a new resource.\n",
    /* 12 */ "2636-017 The event response name \"%1$s\" already exists.\n",
    /* 13 */ "2636-018 There must be at least one Structured Data within the Actions attribute for the EventResponse class.\n",
    /* 14 */ "2636-019 Structured Data number %1$d within the Actions attribute for the EventResponse class has too many fields.\n",
    /* 15 */ "2636-020 Structured Data number %1$d within the Actions attribute for the EventResponse class does not have enough fields.\n",
    /* 16 */ "2636-021 Structured Data number %1$d within the Actions attribute has the wrong data type for field %2$s.\n",
    /* 17 */ "2636-022 Internal EventResponse Error: Actions attribute has %1$d fields and %2$d fields were validated.\n",
    /* 18 */ "2636-023 The ActionName \"%1$s\" for Structured Data number %2$d is not unique within this Actions attribute.\n",
    /* 19 */ "2636-024 Structured Data number %1$d does not have the same number of elements within the WeekDay and StartTime arrays.\n",
    /* 20 */ "2636-025 Structured Data number %1$d does not have the same number of elements within the StartTime and EndTime arrays.\n",
    /* 21 */ "2636-026 Structured Data number %1$d for array field \"%2$s\" within the Actions attribute, element number %3$d has an out-of-range value of %4$d.\n",
    /* 22 */ "2636-027 Structured Data number %1$d for field \"%2$s\" within the Actions attribute has an out-of-range value of %3$d.\n",
    /* 23 */ "2636-028 Structured Data number %1$d for array field StartTime element number %2$d is greater than the array field EndTime element number %3$d.\n",
    /* 24 */ "2636-050 The condition name \"%1$s\" already exists. \n",
    /* 25 */ "2636-051 The Condition resource handle is not valid. \n",
    /* 26 */ "2636-052 The EventResponse resource handle is invalid. \n",
    /* 27 */ "2636-053 The ConditionRccp control point cannot be obtained. \n",
    /* 28 */ "2636-054 The AssociationRccp control point cannot be obtained. \n",
    /* 29 */ "2636-055 Error from TAV %1$s, rc=%2$d, mc_errnum = 0x%3$8x, mc_error_msg is %4$s .\n",
    /* 30 */ "2636-056 Value for Condition ImmediateEvaluate attribute must be 0 or 1.\n",
    /* 31 */ "2636-057 Value for Condition Severity attribute must be 0, 1 or 2.\n",
    /* 32 */ "2636-058 Value for Association ActiveFlag attribute must be 0 or 1.\n",
    /* 33 */ "2636-059 A Condition resource handle and an EventResponse resource handle with the same values already exist in an Association resource.\n",
    /* 34 */ "2636-060 The DynamicAttribute value does not match the value in the EventExpression.\n",
    /* 35 */ "2636-061 This attribute was not changed because of an error in another attribute in the group to be changed.\n",
    /* 36 */ "2636-062 The EventResponseRCCP control point cannot be obtained.\n",
    /* 37 */ "2636-063 TAV Error: %1$s .\n",
    /* 38 */ "This subsystem is defined by REACTION for recording significant event information.\n",
    /* 39 */ "%1$s registered successfully with TAV. \n",
    /* 40 */ "%1$s failed to register with TAV. Error: %2$s. \n",
    /* 41 */ "%1$s unregistered successfully with TAV. \n",
    /* 42 */ "%1$s failed to unregister with TAV. Error: %2$s.\n",
    /* 43 */ "%1$s : %2$s occurred at %3$t on %4$s.\n",
    /* 44 */ "Error detected during monitoring for %1$s. Error: %2$s.\n",
    /* 45 */ "%1$s from %2$s that occurred at %3$t will cause %4$s from %5$s to be executed.\n",
    /* 46 */ "%1$s from %2$s that occurred at %3$t caused %4$s from %5$s to complete with a return code of %6$d.\n",
    /* 47 */ "%1$s from %2$s that occurred at %3$t caused %4$s from %5$s to complete with a return code of %6$d which matches with the expected return code.\n",
    /* 48 */ "%1$s from %2$s that occurred at %3$t caused %4$s from %5$s to complete with a return code of %6$d which does not match with the expected return code %7$d.\n",
    /* 49 */ "Event Type",
    /* 50 */ "Type of event that occurred.\n",
    /* 51 */ "Event Time",
    /* 52 */ "Time of event that occurred.\n",
    /* 53 */ "Condition Name",
    /* 54 */ "Name of the Condition resource.\n",
    /* 55 */ "Resource Name",
    /* 56 */ " Name of the resource whose attribute changed to caused this event or rearm event. \n",
    /* 57 */ "Error Message",
    /* 58 */ " Error message that is generated by Reaction or returned from TAV. \n",
    /* 59 */ "EventResponse Name",
    /* 60 */ "Name of the EventResponse resource.\n",
    /* 61 */ "Command ",
    /* 62 */ "The command that gets executed when an event occurs.",
    /* 63 */ "Return Code",
    /* 64 */ "The value of the exit status from the command.",
    /* 65 */ "Standard Output",
    /* 66 */ "The standard output from the command.",
    /* 67 */ "Standard Error",
    /* 68 */ "The standard error from the command",
    /* 69 */ "Expected Return Code",
    /* 70 */ "The expected successful return code for the command",
    /* 71 */ "2636-064 Action identifier %1$d is not valid for class \"%2$s\".\n",
    /* 72 */ "2636-065 The number of parameters passed to the action is not valid.\n",
    /* 73 */ "2636-066 The data type of one or more parameters passed to the action is not valid.\n",
    /* 74 */ "2636-067 A condition name cannot be a NULL string or contain all spaces.\n",
    /* 75 */ "2636-068 An event response name cannot be a NULL string or contain all spaces.\n",
    /* 76 */ "2636-069 %1$s is invalid.\n",
    /* 77 */ "%1$s failed to register with TAV.\n",
    /* 78 */ "%1$s failed to unregister with TAV.\n",
    /* 79 */ "Error detected during monitoring for %1$s.\n",
    /* 80 */ "%1$s registered again successfully with TAV when the TAV session was restored. \n",
    /* 81 */ "%1$s unregistered with TAV because the TAV session is lost. \n",
    /* 82 */ "Monitoring of condition %1$s resumed after the Resource Manager recovered from a failure.\n",
    /* 83 */ "The resource %1$s of the monitored condition %2$s was deleted or no longer matched to the select string.\n",
    /* 84 */ "The condition %1$s cannot be monitored due to errors from the Resource Manager.\n",
    /* 85 */ "Monitoring of condition %1$s is started successfully.\n",
    /* 86 */ "Monitoring of condition %1$s cannot be started due to subsystem errors.\n",
    /* 87 */ "Monitoring of condition %1$s is stopped sucessfully.\n",
    /* 88 */ "Monitoring of condition %1$s cannot be stopped due to subsystem errors.\n",
    /* 89 */ "Monitoring of condition %1$s resumed after TAV session was restored.\n",
    /* 90 */ "The condition %1$s cannot be monitored because TAV session is lost.\n",
    /* 91 */ "Event",
    /* 92 */ "Rearm event",
    /* 93 */ "Informational",
    /* 94 */ "Warning",
    /* 95 */ "Critical",
    /* 96 */ "Monitoring of condition %1$s is started successfully on %2$s.\n",
    /* 97 */ "Monitoring of condition %1$s cannot be started due to subsystem errors on %2$s.\n",
    /* 98 */ "Monitoring of condition %1$s is stopped sucessfully on %2$s.\n",
    /* 99 */ "Monitoring of condition %1$s cannot be stopped due to subsystem errors on %2$s.\n",
    /* 100 */ "Monitoring of condition %1$s resumed after TAV session was restored on %2$s.\n",
    /* 101 */ "The condition %1$s cannot be monitored because TAV session is lost on %2$s.\n",
    /* 102 */ "%1$s : %2$s occurred at %3$t on %4$s on %5$s.\n",
    /* 103 */ "Error detected during monitoring for %1$s on %2$s.\n",
    /* 104 */ "Monitoring of condition %1$s resumed after the Resource Manager recovered from a failure on %2$s.\n",
    /* 105 */ "The resource %1$s of the monitored condition %2$s was deleted or no longer matched to the select string on %3$s.\n",
    /* 106 */ "The condition %1$s cannot be monitored due to errors from the Resource Manager on %2$s.\n",
    /* 107 */ "Node",
    /* 108 */ "The node on which the monitoring or event occurs.",
    /* 109 */ "2636-070 Invalid value for Condition ManagementScope attribute.\n",
    /* 110 */ "2636-071 Invalid value for NodeNameList.\n",
    /* 111 */ "%1$s cannot be monitored due to a valid TAV session cannot be established.\n",
    /* 112 */ "2636-072 Value for Locked attribute must be 0 or 1.\n",
    /* 113 */ "2636-073 The resource is locked, attribute values cannot be changed.\n",
    /* 114 */ "2636-074 The resource is locked and cannot be undefined.\n",
    /* 115 */ "2636-075 The resource is locked, the requested operation cannot be performed.\n",
};
// The slots follow the low 16 bits of the kAdded values in RxMsg: kMsgQueueFull is kAdded | 2 and
// finds slot 2, kMsgForeignCondition is kAdded | 6 and finds the last one. Slots 1 and 3 need a
// real string rather than null, because rx_text hands them out like the slots in use. A new text
// goes at the end together with a higher kAddedCount; with the count left at 7, an eighth entry
// does not compile.
const char* const kAddedTexts[kAddedCount] = {
    /* 0 */ "Reserved: DO NOT USE!",
    /* 1 */ "Reserved: DO NOT USE!",  // no longer given; the slot keeps the others' numbers
    /* 2 */ "%1$s from %2$s that occurred at %3$t did not cause %4$s from %5$s to be executed: %6$d commands were already waiting.\n",
    /* 3 */ "Reserved: DO NOT USE!",  // no longer given; the slot keeps the others' numbers
    /* 4 */ "2636-077 Only the super-user may define or change commands and their environment.\n",
    /* 5 */ "2636-078 Only the super-user or the user who defined the resource may change it, undefine it, or start or stop it.\n",
    /* 6 */ "2636-079 An event response runs only for conditions and associations defined by the super-user or by the user who defined the response.\n",
};
}  // namespace

// Gives a result for every int, which lets callers use it as a fallback without checking the index
// first; SysTexts even asks for index 0 on purpose to get the bad-id text. The pointer refers to
// static text and must not be freed. Placeholders such as %1$s are still in it, to be filled by
// whatever formats the text.
const char* rx_text(int index) {
  static const char* const kBad = "Bad message id for message set Reaction_set";
  // Has to come before the range check of set 1: an added index such as 0x10004 (65540) is far
  // above kMessageCount and would be refused there.
  if (index & kAdded) {
    int n = index & 0xFFFF;
    // The equality refuses an index with bits other than kAdded above the low 16. For 0x10005, n
    // is 5 and the index matches, so slot 5 is returned; 0x30005 also gives n = 5 but differs from
    // 0x10005 and gets kBad. The same test stops -1, where n is 0xFFFF. 0x10000 fails n > 0, and
    // 0x10007 fails the upper bound.
    return index == (kAdded | n) && n > 0 && n < kAddedCount ? kAddedTexts[n] : kBad;
  }
  // Zero is refused along with the negative values, so the reserved text in slot 0 is not returned
  // from here. Index 115 is the last one that reaches the table; 116 gives kBad.
  if (index <= 0 || index >= kMessageCount) return kBad;
  return kTexts[index];
}

// The arguments after the index must fit the placeholders of the chosen text in number, order and
// type, since the compiler cannot check them against a text found at run time. The order differs
// between messages: kMsgActionNameTwice takes a const char* and then an int, kMsgFieldType an int
// and then a const char*. A std::string has to be passed as c_str(). The placeholders are
// numbered, so a translated text may use the arguments in another order while the call stays the
// same.
cu_error_t* rx_error(int errorId, int index, ...) {
  va_list ap;
  va_start(ap, index);
  // Starts as null so that the return value is defined even if the call below stores no object;
  // its result code is not looked at.
  cu_error_t* e = nullptr;
  bool added = (index & kAdded) != 0;
  // Set and number are taken apart here: kMsgNotOwner, 0x10005, becomes number 5 of kAddedSet, and
  // kMsgLocked, 112, stays number 112 of kMessageSet. Without the mask the added bit would become
  // part of the message number. rx_text gets the whole index, because it needs the bit to choose
  // the table.
  cu_vpkg_error_1(&e, errorId, nullptr, kCatalog, added ? kAddedSet : kMessageSet, index & 0xFFFF, rx_text(index), ap);
  // Each va_start needs its va_end in the same function, so this comes before the return; ap must
  // not be used after it.
  va_end(ap);
  return e;
}

}  // namespace reaction
