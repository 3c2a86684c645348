/*
 * Keeps the default message and usage texts in constant tables and looks them up by number. A
 * text's position in its table is its message number, so slot 0 is a placeholder and the usable
 * texts start at 1. lib_text indexes its table directly, while usage_text and usage_last first
 * search for the command's set. The pointers handed out refer to static storage: they stay valid
 * for the whole run and must not be freed.
 */
#include "mccli/lib/mccli_texts.h"

namespace mccli {

namespace {

// The index is the message number, not the 2612 code printed in the text. The two agree up to 22
// and then part: entry 24 prints 2612-023 and entry 42 prints 2612-361. Inserting an entry in the
// middle would renumber all that follow, so new ones belong at the end, together with a higher
// kLibMessageCount. An entry too many does not compile, but one too few leaves a null at the end.
// Every insert is a string, even return codes and line numbers, so callers must pass them as text.
const char* const kLib[kLibMessageCount] = {
    /* 0 */ "Reserved: DO NOT USE!",
    /* 1 */ "%1$s: 2612-001 Not a recognized flag: %2$s.\n",
    /* 2 */ "%1$s: 2612-002 Not a recognized operand: %2$s.\n",
    /* 3 */ "%1$s: 2612-003 The combination of %2$s and %3$s is not allowed.\n",
    /* 4 */
    "%1$s: 2612-004 A resource handle must be entered using the following format:\n\"0x0000 0x0000 0x00000000 "
    "0x00000000 0x00000000 0x00000000\" \ninstead of: \n\"%2$s\".\n",
    /* 5 */ "%1$s: 2612-005 A resource class name must be entered.\n",
    /* 6 */ "%1$s: 2612-006 A resource handle must be entered.\n",
    /* 7 */ "%1$s: 2612-007 Invalid command format-too many operands were entered.\n",
    /* 8 */ "%1$s: 2612-008 The -s \"Selection_string\" flag is required.\n",
    /* 9 */
    "%1$s: 2612-009 Unexpected error when the underlying TAV function %2$s was issued and produced a return code "
    "of %3$s (%4$s).\n",
    /* 10 */ "%1$s: 2612-010 Resource class %2$s is not defined.\n",
    /* 11 */ "%1$s: 2612-011 Was not able to get a list of resource handles for Resource class %2$s.\n",
    /* 12 */ "%1$s: 2612-012 Was not able to query the definition of the structured data for resource %2$s.\n",
    /* 13 */ "%1$s: 2612-013 error_exit received an unexpected return code %2$s.\n",
    /* 14 */ "%1$s: 2612-014 Error processing attribute %2$s value %3$s.\n",
    /* 15 */ "%1$s: 2612-015 Error processing SD element %2$s value %3$s.\n",
    /* 16 */ "%1$s: 2612-016 An action name must be entered.\n",
    /* 17 */
    "%1$s: 2612-017 An internal program error occurred while attempting to display the invalid attribute %2$s in "
    "%3$s\n",
    /* 18 */ "%1$s: 2612-018 Attribute name %2$s is not a valid attribute name.\n",
    /* 19 */ "%1$s: 2612-019 The selection string specified with the -s flag contains invalid syntax.\n",
    /* 20 */ "%1$s: 2612-020 An Attr=value must be entered.\n",
    /* 21 */ "%1$s: 2612-021 Resource handle %2$s is invalid. No resource corresponds to this resource handle.\n",
    /* 22 */ "%1$s: 2612-022 A session could not be established with the TAV daemon on %2$s.\n",
    /* 23 */ "\nEnvironment Variables used are\n%1$s\n",
    /* 24 */ "%1$s: 2612-023 No resources found.\n",
    /* 25 */ "%1$s: 2612-024 Could not authenticate user.\n",
    /* 26 */ "%1$s: 2612-025 User not authorized to access the resource or resource class.\n",
    /* 27 */ "%1$s: 2612-026 There are no command arguments required for resource class %2$s.\n",
    /* 28 */
    "%1$s: 2612-027 Command argument %2$s, resource %3$s line %4$s is not a valid command argument for this "
    "resource class.\n",
    /* 29 */
    "%1$s: 2612-028 The resource class definition for resource class %2$s, argument %3$s contains an invalid data "
    "type %4$s.\n",
    /* 30 */
    "%1$s: 2612-029 Error processing argument %2$s value %3$s, invalid value for this arguments data type.\n",
    /* 31 */ "%1$s: 2612-030 Required argument %2$s for resource %3$s on command %4$s must be specified.\n",
    /* 32 */ "%1$s: 2612-031 Error processing file %2$s for input.\n",
    /* 33 */ "%1$s: 2612-032 processing the command line %2$s for Arg=value pairs.\n",
    /* 34 */ "%1$s: 2612-033 Required memory could not be allocated.\n",
    /* 35 */ "%1$s: 2612-034 Syntax of wildcard (%2$s) in attribute list is not valid. \n",
    /* 36 */ "%1$s: 2612-035 A zero length attribute name was detected in operand \"%2$s\".\n",
    /* 37 */ "%1$s: 2612-036 An attribute name was specified without a value in operand \"%2$s\".\n",
    /* 38 */ "%1$s: 2612-037 A zero length option name was detected in operand \"%2$s\".\n",
    /* 39 */ "%1$s: 2612-038 An option name was specified without a value in operand \"%2$s\".\n",
    /* 40 */ "%1$s: 2612-039 The string \"%2$s\" is missing a closing quote character.\n",
    /* 41 */ "%1$s: 2612-040 The binary value \"%2$s\" is not valid.\n",
    /* 42 */ "%1$s: 2612-361 The structured data value \"%2$s\" does not have valid syntax.\n",
    /* 43 */ "%1$s: 2612-362 The array value \"%2$s\" does not have valid syntax.\n",
    /* 44 */ "%1$s: 2612-363 The command argument name \"%2$s\" is not valid for resource class %3$s.\n",
    /* 45 */ "%1$s: 2612-364 The action name specified is not defined for class %2$s.\n",
    /* 46 */
    "%1$s: 2612-365 The action input argument name \"%2$s\" is not valid for action \"%3$s\" of resource class "
    "%4$s.\n",
    /* 47 */ "%1$s: 2612-366 The specified string \"%2$s\" is not a recognized data type.\n",
    /* 48 */ "%1$s: 2612-367 An attribute name is required.\n",
};

// A macro and not a constant, because only adjacent string literals are joined by the compiler; a
// pointer variable could not stand between them.
#define I13 "             "

// count includes the placeholder in slot 0, so the highest message number is count - 1.
struct Usage {
  int set;
  const char* const* texts;
  int count;
};

// Message 2 is message 1 with the -u flag and the -C operand added. A change to any other line has
// to be made in both texts. The caller picks the variant by its message number.
const char* const kReslist[] = {
    "Reserved: DO NOT USE!",
    "Usage: To list information about a set of resources.\n"
    "  reslist-api [-a<AttrName>[::<AttrName>]...]... [-c][-D<OutDelimiter>]\n"
    I13 "[-e][-h][-i][-I<InDelimiter>][-k][-m][-n][-p][-q][-t][-v][-T][-V]\n"
    I13 "[-c <ClassName>[::<AttrName>]...]...\n"
    I13 "[-o <ClassName>[::<Resource Name>[::<NodeName>[::<AttrName>]...]]]...\n"
    I13 "[-r <ResourceHandle>[::<AttrName>]...]...\n"
    I13 "[-s <ClassName>[::<SelectionString>[::<AttrName>]...]]...\n",
    "Usage: To list information about a set of resources.\n"
    "  reslist-api [-a<AttrName>[::<AttrName>]...]... [-c][-D<OutDelimiter>]\n"
    I13 "[-e][-h][-i][-I<InDelimiter>][-k][-m][-n][-p][-q][-t][-u][-v][-T][-V]\n"
    I13 "[-c <ClassName>[::<AttrName>]...]...\n"
    I13 "[-C <ClassName>[::<PeerDomains>[::<AttrName>]...]]...\n"
    I13 "[-o <ClassName>[::<Resource Name>[::<NodeName>[::<AttrName>]...]]]...\n"
    I13 "[-r <ResourceHandle>[::<AttrName>]...]...\n"
    I13 "[-s <ClassName>[::<SelectionString>[::<AttrName>]...]]...\n",
};

// The operands have no flag letter here. An additional separator divides the attribute pairs from
// the argument pairs: by this syntax Cls::A::1::::Arg::2 sets attribute A to 1 and passes argument
// Arg with 2.
const char* const kResmake[] = {
    "Reserved: DO NOT USE!",
    "Usage: To create one or more resources.\n"
    "  resmake-api [-D<OutDelimiter>][-e][-h][-I<InDelimiter>][-k][-m][-T][-V]\n"
    I13 "[ClassName[::<AttrName>::<AttrValue]...[::[::<ArgName>::<ArgValue>]...]]...\n",
};

// As with the listing command, message 2 differs from message 1 by -u and -C alone, so the shared
// lines must be kept equal by hand. The pieces after the resource come in twos, a name and its
// value.
const char* const kReschange[] = {
    "Reserved: DO NOT USE!",
    "Usage: To change the attributes of one or more resources or resource classes.\n"
    "  reschange-api [-D<OutDelimiter>][-e][-h][-i][-I<InDelimiter>][-k][-T][-V]\n"
    I13 "[-c <ClassName>[::<AttrName>::<Value>]...]...\n"
    I13 "[-o <ClassName>[::<Resource Name>[::<NodeName>[::<AttrName>::<Value>]...]]]...\n"
    I13 "[-r <ResourceHandle>[::<AttrName>::<Value>]...]...\n"
    I13 "[-s <ClassName>[::<SelectionString>[::<AttrName>::<Value>]...]]...\n",
    "Usage: To change the attributes of one or more resources or resource classes.\n"
    "  reschange-api [-D<OutDelimiter>][-e][-h][-i][-I<InDelimiter>][-k][-u][-T][-V]\n"
    I13 "[-c <ClassName>[::<AttrName>::<Value>]...]...\n"
    I13 "[-C <ClassName>[::<PeerDomains>[::<AttrName>::<Value>]...]]...\n"
    I13 "[-o <ClassName>[::<Resource Name>[::<NodeName>[::<AttrName>::<Value>]...]]]...\n"
    I13 "[-r <ResourceHandle>[::<AttrName>::<Value>]...]...\n"
    I13 "[-s <ClassName>[::<SelectionString>[::<AttrName>::<Value>]...]]...\n",
};

// One variant only, so message 1 is also the last. The pairs are command arguments, not attributes
// of the resource.
const char* const kResremove[] = {
    "Reserved: DO NOT USE!",
    "Usage: To delete one or more resources.\n"
    "  resremove-api [-D<OutDelimiter>][-e][-h][-i][-I<InDelimiter>][-k][-T][-V]\n"
    I13 "[-o <ClassName>[::<Resource Name>[::<NodeName>[::<ArgName>::<ArgValue>]...]]]]...\n"
    I13 "[-r <ResourceHandle>[::<ArgName>::<ArgValue>]...]...\n"
    I13 "[-s <ClassName>[::<SelectionString>[::<ArgName>::<ArgValue>]...]]...\n",
};

// Message 2 adds more than -u and -C: each operand also gains an action name between the resource
// pieces and the fields. The same operand text therefore reads differently under the two forms. A
// field is given either by its name or by its type in parentheses.
const char* const kResaction[] = {
    "Reserved: DO NOT USE!",
    "Usage: To run actions against one or more resources or resource classes.\n"
    "  resaction-api [-D<OutDelimiter>][-e][-h][-i][-I<InDelimiter>][-k][-t][-T][-V]\n"
    I13 "[-c <ClassName>[::<NodeNames>[::<FieldName|(Type)>::<Value>]...]]...\n"
    I13 "[-o <ClassName>[::<Resource Name>[::<NodeName>[::<FieldName|(Type)>::<Value>]...]]]...\n"
    I13 "[-r <ResourceHandle>[::<FieldName|(Type)>::<Value>]...]...\n"
    I13 "[-s <ClassName>[::<SelectionString>[::<FieldName|(Type)>::<Value>]...]]...\n",
    "Usage: To run actions against one or more resources or resource classes.\n"
    "  resaction-api [-D<OutDelimiter>][-e][-h][-i][-I<InDelimiter>][-k][-t][-u][-T][-V]\n"
    I13 "[-c <ClassName>[::<NodeNames>[::<ActionName>[::<FieldName|(Type)>::<Value>]...]]]...\n"
    I13 "[-C <ClassName>[::<PeerDomains>[::<ActionName>[::<FieldName|(Type)>::<Value>]...]]]...\n"
    I13 "[-o <ClassName>[::<Resource Name>[::<NodeName>[::<ActionName>[::<FieldName|(Type)>::<Value>]...]]]]...\n"
    I13 "[-r <ResourceHandle>[::<ActionName>[::<FieldName|(Type)>::<Value>]...]]...\n"
    I13 "[-s <ClassName>[::<SelectionString>[::<ActionName>[::<FieldName|(Type)>::<Value>]...]]]...\n",
};

// Wider indents for the state commands: start and reset use this one, stop the one of fifteen
// blanks. They follow the same literal-joining rule as I13.
#define I16 "                "
#define I15 "               "
// The node list stands before the argument pairs, in the order in which parse_tail reads them: it
// is the second piece after -r, the third after -s and the fourth after -o. Moving it here would
// mean moving it there as well.
const char* const kResstart[] = {
    "Reserved: DO NOT USE!",
    "Usage: To start or bring online one or more resources.\n"
    "  resstart-api [-D<OutDelimiter>][-e][-h][-i][-I<InDelimiter>][-k][-T][-V]\n"
    I16 "[-o <ClassName>[::<Resource Name>[::<NodeName>[::<NodeList>[::<ArgName>::<Value>]...]]]]...\n"
    I16 "[-r <ResourceHandle>[::<NodeList>[::<ArgName>::<Value>]...]]...\n"
    I16 "[-s <ClassName>[::<SelectionString>[::<NodeList>[::<ArgName>::<Value>]...]]]...\n",
};

// There is no node list, so the pairs follow the resource pieces directly. The -z flag appears in
// this one of the three state commands, which agrees with the option string in run_state_command.
const char* const kResstop[] = {
    "Reserved: DO NOT USE!",
    "Usage: To stop or bring offline one or more resources.\n"
    "  resstop-api [-D<OutDelimiter>][-e][-h][-i][-I<InDelimiter>][-k][-T][-V][-z]\n"
    I15 "[-o <ClassName>[::<Resource Name>[::<NodeName>[::<ArgName>::<Value>]...]]]...\n"
    I15 "[-r <ResourceHandle>[::<ArgName>::<Value>]...]...\n"
    I15 "[-s <ClassName>[::<SelectionString>[::<ArgName>::<Value>]...]]...\n",
};

// The operands are those of stop, without -z. parse_tail reads both the same way.
const char* const kResreset[] = {
    "Reserved: DO NOT USE!",
    "Usage: To reset one or more resources which will take it out of the Failed-Offline state.\n"
    "  resreset-api [-D<OutDelimiter>][-e][-h][-i][-I<InDelimiter>][-k][-T][-V]\n"
    I16 "[-o <ClassName>[::<Resource Name>[::<NodeName>[::<ArgName>::<Value>]...]]]...\n"
    I16 "[-r <ResourceHandle>[::<ArgName>::<Value>]...]...\n"
    I16 "[-s <ClassName>[::<SelectionString>[::<ArgName>::<Value>]...]]...\n",
};

// Classes are the only operands, so there are no resource pieces and no pairs. The flag list also
// has no -i.
const char* const kResrefresh[] = {
    "Reserved: DO NOT USE!",
    "Usage: To refresh the configuration of one or more resource classes.\n"
    "  resrefresh-api [-D<OutDelimiter>][-e][-h][-I<InDelimiter>][-k][-T][-V][-c <ClassName>]...\n",
};

// Used once, to continue the keyword list of the -o operand below on a second line.
#define I30 "                              "
// The letters mean something else here than in the other tables: -r and -s take a class name, not
// a handle or a selection. Message 2 adds -q, the * form of -c and the operands from -s down to
// -o. The bracketing shows which names are optional: -c Cls is complete, while -s needs at least
// one attribute name after the class.
const char* const kResdeflist[] = {
    "Reserved: DO NOT USE!",
    "Usage: To list definition of a resource or resource class.\n"
    "  resdeflist-api [-D OutDelimiter][-e][-h][-I InDelimiter][-k]\n"
    I13 "[-c ResourceClass[::AttributeName[::AttributeName]...]]...\n"
    I13 "[-r ResourceClass[::AttributeName[::AttributeName]...]]...\n",
    "Usage: To list definition of a resource or resource class.\n"
    "  resdeflist-api [-D OutDelimiter][-e][-h][-I InDelimiter][-k][-q]\n"
    I13 "[-c *|ResourceClass[::AttributeName[::AttributeName]...]]...\n"
    I13 "[-r ResourceClass[::AttributeName[::AttributeName]...]]...\n"
    I13 "[-s ResourceClass::SDRsrcAttrName[::SDRsrcAttrName]...]...\n"
    I13 "[-S ResourceClass::SDClsAttrName[::SDClsAttrName]...]...\n"
    I13 "[-a ResourceClass[::RsrcActionName[::RsrcActionName]...]]...\n"
    I13 "[-A ResourceClass[::ClsActionName[::ClsActionName]...]]...\n"
    I13 "[-x ResourceClass::RsrcActionName[::RsrcActionName]...]...\n"
    I13 "[-X ResourceClass::ClsActionName[::ClsActionName]...]...\n"
    I13 "[-y ResourceClass::RsrcActionName[::RsrcActionName]...]...\n"
    I13 "[-Y ResourceClass::ClsActionName[::ClsActionName]...]...\n"
    I13 "[-o ResourceClass[::define|undefine|online|offline|reset\n"
    I30 "[::define|undefine|online|offline|reset]...]]...\n",
};

// The count comes from sizeof, so a text added to a table is picked up without further edits. It
// works on true arrays only; a pointer would give a wrong count without an error. kReslist holds
// three entries, so its count is 3 and its last message 2.
#define USAGE(set, table) {set, table, static_cast<int>(sizeof table / sizeof *table)}
// The order of the rows is free, because find compares set numbers, but each number may appear
// only once: the first match wins. The catalog writer walks the sets from kSetReslist to
// kSetResdeflist; one without a row here would come out as a bare $set line with no messages.
const Usage kUsages[] = {
    USAGE(kSetReslist, kReslist),     USAGE(kSetResmake, kResmake),     USAGE(kSetReschange, kReschange),
    USAGE(kSetResremove, kResremove), USAGE(kSetResaction, kResaction), USAGE(kSetResstart, kResstart),
    USAGE(kSetResstop, kResstop),     USAGE(kSetResreset, kResreset),   USAGE(kSetResrefresh, kResrefresh),
    USAGE(kSetResdeflist, kResdeflist),
};

// A plain scan is enough for ten rows. An unknown set gives null, which both callers test before
// they touch the table.
const Usage* find(int set) {
  for (const Usage& u : kUsages)
    if (u.set == set) return &u;
  return nullptr;
}

}  // namespace

// Number 0 is in range and returns the placeholder, not null. The bounds are tested before the
// index is used, so -1 and 49 give null.
const char* lib_text(int n) { return n >= 0 && n < kLibMessageCount ? kLib[n] : nullptr; }

// Null covers both an unknown set and a number past the table's end. For example, set 16 has a
// message 2, but set 15 does not, since its table holds only the placeholder and one text.
const char* usage_text(int set, int n) {
  const Usage* u = find(set);
  return u && n >= 0 && n < u->count ? u->texts[n] : nullptr;
}

// Returning 0 for an unknown set makes a loop from 1 to this value run not at all, which is how
// the catalog writer uses it.
int usage_last(int set) {
  const Usage* u = find(set);
  return u ? u->count - 1 : 0;
}

}  // namespace mccli
