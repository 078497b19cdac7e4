/*
 * Answers three desktop queries through the C library, SDL and POSIX process calls, and keeps no
 * state between calls. LocalDate turns the current time into local calendar fields. DesktopSize
 * starts the video layer just long enough to read display 0's mode. OpenWebAddress starts a
 * program through a double fork, and a close-on-exec pipe reports whether its exec failed.
 */
#include "platform/desktop.h"

#include <SDL.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/video.h"

namespace vexo::platform {

LocalDay LocalDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // tm_year counts years since 1900 and tm_mon counts months from 0, so both are shifted to the
  // 1-based numbers LocalDay holds.
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

int DesktopSize(unsigned* width, unsigned* height) {
  if (!VideoStart()) return 0;
  SDL_DisplayMode mode;
  // A mode with a zero or negative side counts as failure, so the outputs are written only with
  // positive sizes.
  int ok = SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0;
  if (ok) {
    *width = static_cast<unsigned>(mode.w);
    *height = static_cast<unsigned>(mode.h);
  }
  // Reached on every path after a successful VideoStart, so each start is matched by a stop.
  VideoStop();
  return ok;
}

int OpenWebAddress(const char* address, const char* program) {
  // The child forks the opener and exits at once, so the opener is never our zombie. A
  // close-on-exec pipe tells us whether the exec worked: it closes empty on success.
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return 0;
  pid_t child = fork();
  if (child < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return 0;
  }
  if (child == 0) {
    pid_t opener = fork();
    if (opener == 0) {
      char* const argv[] = {const_cast<char*>(program), const_cast<char*>(address), nullptr};
      execvp(program, argv);
      // errno is saved before write can change it; the parent only checks whether any bytes
      // arrived.
      int error = errno;
      (void)!write(pipeFds[1], &error, sizeof error);
      _exit(127);
    }
    // The intermediate child's status reports only the second fork: 0 when the opener started, 1
    // when that fork failed.
    _exit(opener < 0 ? 1 : 0);
  }
  close(pipeFds[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  do {
    // read returns 0 only once every write end is closed, and exec closes the opener's through
    // O_CLOEXEC, so an empty pipe means the exec worked.
    got = read(pipeFds[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(pipeFds[0]);
  bool forked = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // If the inner fork failed, the status is 1 and the result is 0; if exec failed, got equals
  // sizeof error and the result is 0.
  return forked && got == 0 ? 1 : 0;
}

}  // namespace vexo::platform
