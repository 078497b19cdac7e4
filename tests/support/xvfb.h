// A private X server for tests that need a screen: Xvfb on a display number it picks itself,
// DISPLAY pointing at it while it lives and put back when it goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// This is the process environment, passed to posix_spawnp so that Xvfb inherits it.
extern char** environ;

namespace vexo::test {

// Starts Xvfb in the constructor and stops it in the destructor. On failure ok() is false and
// why() gives the reason, so a test can skip.
class Xvfb {
 public:
  // extra: further Xvfb arguments (-noreset, -br, ...).
  Xvfb(int width, int height, int depth, std::vector<std::string> extra = {}) {
    int fds[2];
    // Without a pipe nothing is started, and display_ stays empty.
    if (pipe(fds) != 0) return;
    std::vector<std::string> args = {
        "Xvfb",
        "-displayfd",
        std::to_string(fds[1]),
        "-screen",
        "0",
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth),
        "-nolisten",
        "tcp"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child keeps only the write end, whose number -displayfd names. Its stdout and stderr go
    // to /dev/null.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a read hits end of file if Xvfb exits without writing a
    // number.
    close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      close(fds[0]);
      why_ = "Xvfb could not be started (scripts/deps.sh installs it)";
      return;
    }
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    // Each byte waits up to 10 s. Reading stops at a newline, a timeout or end of file.
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      why_ = "Xvfb did not report a display";
      return;
    }
    display_ = ":" + number;
    // The old DISPLAY is kept so the destructor can put it back.
    if (const char* old = std::getenv("DISPLAY")) oldDisplay_ = old;
    setenv("DISPLAY", display_.c_str(), 1);
  }
  ~Xvfb() {
    // A started server is stopped and reaped even when it reported no display.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    // DISPLAY was only changed when a display number arrived.
    if (display_.empty()) return;
    if (oldDisplay_) {
      setenv("DISPLAY", oldDisplay_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  const std::string& why() const { return why_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string why_ = "Xvfb failed";
  std::optional<std::string> oldDisplay_;
};

}  // namespace vexo::test
