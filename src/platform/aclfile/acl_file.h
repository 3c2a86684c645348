// The editor of the monitoring daemon's ACL stanza file: adds, replaces and
// removes entries of one stanza, or removes a whole stanza, by rewriting the
// file line by line into a new file in the same directory and renaming it
// over the old one, so a reader always sees a whole file. Every edit holds
// the process-wide mutex and then the write lock on the lock file that
// every writer of the file takes (3 attempts, 1 second apart). The first
// edit through an editor keeps the file as it was under "<path>.orig" (a
// hard link). A missing or empty file starts from the shipped default copy.
// The new file, "<path>.new_file", is made afresh by each edit with the
// process's default file mode; one that failed leaves it behind. A new stanza
// gets the given entries and then the two defaults (root@LOCALHOST rw,
// LOCALHOST r).
//
// Lines the editor writes: the stanza header "name\n" and entries
// "\t%30s\t%s %-2s" (identity, type letter, permissions) followed by
// " # comment\n" or "\n"; every other line, of any length, is copied byte for
// byte (a long line is judged by its first 511 characters).
// Stanza names compare exactly with a header's first token, identities
// without regard to case with an entry's first token.
//
// Texts that reach the file are checked first, so that a name from outside
// (a host name that becomes an identity or a comment) can never add a line,
// a stanza or an entry of its own, nor make the daemon refuse the whole file:
// an identity is one word of printable characters without "#", "//" or a
// double quote, whose prefix before a colon, when it has one, is "unix",
// "none" or "host"; a comment holds no control character; a stanza name is
// one such word that begins with a letter. An edit with any other text
// changes nothing (status 5).
#pragma once

#include <mutex>
#include <string>

class ACLFile {
 public:
  enum PermissionType { kClass = 0, kResources = 1, kBoth = 2 };
  enum PermissionLevel { kNone = 0, kRead = 1, kWrite = 2, kReadWrite = 3 };

  // An entry to write or to delete. A comment longer than kMaxText is cut to
  // it. An identity longer than kMaxText, and texts an entry line cannot
  // carry (above), are refused (init gives false and leaves the entry empty):
  // an identity comes from a node's request, and cut it would be the first
  // 128 characters of another name, granting the entry to whichever
  // principal that shorter name is.
  struct StanzaEntry {
    static constexpr std::size_t kMaxText = 128;
    std::string identity;
    PermissionType type = kBoth;
    PermissionLevel level = kNone;
    std::string comment;
    bool init(const char* identity, PermissionType type, PermissionLevel level, const char* comment);
    void dump() const;
  };

  // Statuses of an edit.
  enum Status {
    kDone = 0,
    kNoFile = 1,     // the file cannot be opened or made from the default copy, or the new file cannot be made
    kNoLock = 2,     // the locks cannot be taken
    kCopyError = 3,  // a read or write error while copying
    kSwapError = 4,  // the new file cannot be finished or put in place
    kBadText = 5,    // a stanza name, identity or comment the file cannot carry
  };

  static bool validIdentity(const std::string& identity);
  static bool validComment(const std::string& comment);
  static bool validStanzaName(const std::string& stanza);

  // Null: the daemon's ACL file (acl_paths.h).
  explicit ACLFile(const char* path = nullptr);

  int AddOrUpdateEntries(const char* stanza, const StanzaEntry* entries, int count);
  int DeleteEntries(const char* stanza, char** identities, int count);
  int DeleteStanza(const char* stanza);

  const std::string& path() const { return path_; }

  // Longest line the editor writes itself.
  static constexpr std::size_t kMaxWrittenLine = 512;

 private:
  enum Mode { kDeleteEntries = 0, kAddOrUpdate = 1, kRemoveStanza = 2 };
  int rewrite(const char* stanza, const StanzaEntry* entries, int count, Mode mode);

  static std::mutex file_mutex_;
  std::string path_;
  bool backup_made_ = false;
};
