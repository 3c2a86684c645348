/*
 * Asks questions on the controlling terminal and creates the directories leading to a file. The
 * prompt works on the terminal device itself, so it still functions when standard input and output
 * are redirected. Its steps are nested: signals are held, the echo is changed, the line is read,
 * and then echo and signals are put back in the reverse order. The local copy of the answer is
 * wiped before the function returns.
 */
#include "seccmds/common/krb5/k5_prompt.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "seccmds/common/krb5/k5_log.h"

namespace k5 {

namespace {
// Characters kept from an answer; the buffer is one byte larger.
constexpr std::size_t kMaxAnswer = 1023;
constexpr int kMsgNoDirectory = 32;
}  // namespace

// On false nothing was written and *answer is untouched. On true the answer may still be empty,
// after a bare newline, an end of input or a read error alike.
bool get_info(const char *prompt, bool quiet, seccmd::Secret *answer) {
  char name[L_ctermid];
  // O_NOCTTY keeps the open from making the device the controlling terminal, and O_CLOEXEC keeps
  // the descriptor out of programs started later.
  int fd = open(ctermid(name), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return false;
  // The previous mask is saved and restored as a whole, so a signal the caller had already blocked
  // stays blocked afterwards.
  sigset_t hold, saved;
  sigemptyset(&hold);
  sigaddset(&hold, SIGINT);
  sigaddset(&hold, SIGTSTP);
  // Held before the echo is turned off. An interrupt or stop in between could otherwise leave the
  // user's terminal without echo.
  sigprocmask(SIG_BLOCK, &hold, &saved);
  termios before{};
  bool have_attrs = tcgetattr(fd, &before) == 0;
  // Without the saved settings there would be nothing to restore, so the echo is left alone if
  // they could not be read. The prompt is still shown.
  if (quiet && have_attrs) {
    termios silent = before;
    // ECHONL is cleared as well, so the terminal does not show the newline that ends the answer;
    // the write after the loop supplies the line break.
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    // TCSAFLUSH also discards input typed before the prompt, so type-ahead is not taken as the
    // answer to a quiet question.
    tcsetattr(fd, TCSAFLUSH, &silent);
  }
  (void)!write(fd, prompt, std::strlen(prompt));
  char buf[kMaxAnswer + 1];
  std::size_t got = 0;
  // Reads byte by byte up to the newline, so nothing after this line is consumed.
  for (;;) {
    char c;
    ssize_t n = read(fd, &c, 1);
    // A signal that is not held can interrupt the read; the answer read so far is kept and the
    // read repeated.
    if (n < 0 && errno == EINTR)
      continue;
    // n is tested first because c has no value when nothing was read. An end of input or an error
    // ends the answer with what has arrived.
    if (n <= 0 || c == '\n')
      break;
    // Characters beyond the limit are read and dropped. If the loop stopped here, the rest of a
    // long line would remain as input for the next question.
    if (got < kMaxAnswer)
      buf[got++] = c;
  }
  (void)!write(fd, "\n", 1);
  // Done for the visible case too, where the settings are the same but the flush still discards
  // unread input.
  if (have_attrs)
    tcsetattr(fd, TCSAFLUSH, &before);
  // Comes after the terminal is restored, because a held interrupt or stop takes effect at this
  // point and may end or suspend the process.
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  close(fd);
  // The length is passed because buf has no terminating null.
  answer->assign(buf, got);
  // Wipes the whole buffer, after assign has used it. explicit_bzero is not removed by the
  // optimizer, as a plain memset of a dying local array may be.
  explicit_bzero(buf, sizeof buf);
  return true;
}

// Creates parents before children, working from left to right. A null or empty path has no prefix
// and gives 0. Directories made before a failure are left in place.
int checkpath(FILE *log, const char *path) {
  std::string p = path ? path : "";
  // Starting at index 1 passes over the leading slash, so the root itself is not tried. For
  // "/a/b/c" the prefixes are "/a" and "/a/b"; for "/a/b/" they are the same, since the path ends
  // in a slash.
  for (std::size_t at = p.find('/', 1); at != std::string::npos; at = p.find('/', at + 1)) {
    std::string prefix = p.substr(0, at);
    struct stat st {};
    // Anything that exists is passed over, whatever its type. If it is not a directory, the mkdir
    // of the next prefix fails and is logged with that longer prefix.
    if (stat(prefix.c_str(), &st) == 0)
      continue;
    // 0600, and the logs' mask (0133) is set by then: a directory only root,
    // who runs these commands and searches any directory, may enter.
    if (mkdir(prefix.c_str(), 0600) != 0 && errno != EEXIST) {
      // EEXIST was let through above because another process may create the directory between stat
      // and mkdir.
      LogMsg(log, kMsgNoDirectory, prefix.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace k5
