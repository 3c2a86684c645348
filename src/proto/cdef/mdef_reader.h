// The resource-manager definition file "<manager name>.mdef": one stanza, a header
// line "ResourceManager" in column 1 and indented "Name=value" attribute lines, that
// says how to start the manager, under which user, with which class key and
// properties. Comment lines start with '#'; outside a quoted value "//" ends a line.
//
// Attributes: ClassKey (number, required), StartCommand (string, required),
// StopCommand (string, required), StartTime (number, required), Properties (keyword
// list), UserName (string, required with MkDirs), StartCondition (string). Numbers are
// unsigned in C notation (decimal, 0x hexadecimal, leading-zero octal) and must fit
// 16 bits; strings are unquoted (no blank, tab or '"') or in double quotes, where a
// backslash stands before a backslash or a quote; keyword lists are keywords joined by
// commas, each once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kz::cdef {

enum RmProps : std::uint16_t {
  kMkDirs = 0x1, kAutoStart = 0x2, kReqClCfgStat = 0x4, kStartOnline = 0x8, kReqIPStat = 0x10,
  kReqPeerNodeStat = 0x20, kReqManagedNodeStat = 0x40, kReqMCPNodeStat = 0x80,
};

// The definition (rsrc_manager); absent strings are empty.
struct RmDef {
  std::uint16_t props = 0, start_time = 0, classkey = 0;
  std::string name, start_cmd, stop_cmd, user_name, condition_name;
};

// Where the reading failed (tav_rminfo_err).
struct MdefError {
  int sys_errno = 0;
  std::uint32_t line = 0, position = 0;  // from 1, or 0
  std::string name;                      // the offending name or word, or empty
};

// Error codes of read_mdef.
enum MdefCode {
  kMdefOk = 0, kMdefNoMemory = 1, kMdefCannotOpen = 2, kMdefSecondStanza = 3, kMdefNoStanza = 4, kMdefNoEquals = 5,
  kMdefUnknownAttribute = 6, kMdefBadStanza = 7, kMdefEmptyValue = 8, kMdefRepeated = 9, kMdefBadValue = 10,
  kMdefUnknownKeyword = 11, kMdefRepeatedKeyword = 12, kMdefQuoting = 13, kMdefMissing = 14,
};

// Reads "<dir>/<name>.mdef". Returns kMdefOk with *out set, or kMdefOk with *out null
// when the file does not exist; otherwise a code with *err filled and *out null. The
// name must be a safe file name (see safe_name); any thread.
int read_mdef(const std::string& dir, const std::string& name, std::unique_ptr<RmDef>* out, MdefError* err);

// The same from text already read (for tests and the assembler's own check).
int parse_mdef(const std::string& text, const std::string& name, std::unique_ptr<RmDef>* out, MdefError* err);

}  // namespace kz::cdef
