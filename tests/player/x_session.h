// What the end-to-end tests of the player need around it: a private X server (Xvfb, black
// root, kept up between clients so that a program's quick reconnections never meet a server
// reset), the player run as a child process with its output kept, keys and pointer moves
// through xdotool, windows found by their title, and screenshots of the whole screen.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/xvfb.h"

extern char** environ;

namespace vexo::test {

inline void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

inline std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs a program to its end and returns its standard output; nullopt when it failed.
inline std::optional<std::string> Capture(std::vector<std::string> args) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  std::vector<char*> argv = Argv(args);
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; rc == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return out;
}

class XSession {
 public:
  static constexpr int kWidth = 1280, kHeight = 1024;

  // -noreset: a program's quick reconnections never meet a server reset; -br: black root.
  XSession() : xvfb_(kWidth, kHeight, 24, {"-noreset", "-br"}) {}
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool ok() const { return xvfb_.ok(); }

  // xdotool with these arguments; true when it succeeded.
  static bool Xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return Capture(std::move(args)).has_value();
  }
  // Keys go to the window under the pointer, as no window manager gives out the focus.
  static bool Key(const std::string& key, int pointerX = kWidth / 2, int pointerY = kHeight / 2) {
    return Xdo({"mousemove", std::to_string(pointerX), std::to_string(pointerY)}) &&
           Xdo({"key", key});
  }

  // The top-level windows whose title is `title` or ends in " - " and `title` (the player puts the
  // movie's name in front), newest last.
  static std::vector<std::string> Windows(const std::string& title) {
    std::vector<std::string> ids;
    // The listing fails when a window goes away while it is being described: ask again.
    std::optional<std::string> tree;
    for (int attempt = 0; attempt < 5 && !tree; ++attempt)
      tree = Capture({"xwininfo", "-root", "-children"});
    if (!tree) return ids;
    std::istringstream lines(*tree);
    for (std::string line; std::getline(lines, line);) {
      const size_t id = line.find("0x"), open = line.find('"');
      const size_t end = line.find("\"", open + 1);
      if (id == std::string::npos || open == std::string::npos || end == std::string::npos)
        continue;
      const std::string name = line.substr(open + 1, end - open - 1);
      if (name == title ||
          (name.size() > title.size() + 3 &&
           name.compare(name.size() - title.size() - 3, std::string::npos, " - " + title) == 0))
        ids.push_back(line.substr(id, line.find(' ', id) - id));
    }
    return ids;
  }
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };
  static std::optional<Geometry> WindowGeometry(const std::string& id) {
    const std::optional<std::string> info = Capture({"xwininfo", "-id", id});
    if (!info) return std::nullopt;
    Geometry g;
    auto field = [&](const char* name, int* value) {
      const size_t at = info->find(name);
      if (at != std::string::npos) *value = std::atoi(info->c_str() + at + std::strlen(name));
    };
    field("Absolute upper-left X:", &g.x);
    field("Absolute upper-left Y:", &g.y);
    field("Width:", &g.width);
    field("Height:", &g.height);
    return g;
  }

  // Gives the keyboard focus to a window; the root window takes it from every program.
  static bool Focus(const std::string& id) { return Xdo({"windowfocus", id}); }
  static std::string RootWindow() {
    const std::optional<std::string> info = Capture({"xwininfo", "-root"});
    const size_t at = info ? info->find("Window id: ") : std::string::npos;
    return at == std::string::npos ? std::string()
                                   : info->substr(at + 11, info->find(' ', at + 11) - at - 11);
  }

  // Whether the server has a core font that the toolkit's message boxes can be drawn with;
  // without one no box ever shows (the fonts come with xfonts-base).
  static bool HasBoxFont() {
    const std::optional<std::string> fonts =
        Capture({"xlsfonts", "-fn", "-*-*-medium-r-normal--*-120-*-*-*-*-*-*"});
    return fonts && !fonts->empty();
  }

  static bool Viewable(const std::string& id) {
    const std::optional<std::string> info = Capture({"xwininfo", "-id", id});
    return info && info->find("IsViewable") != std::string::npos;
  }

  // Waits for a message box titled `title` and presses Return in it until it goes away; false
  // when none came, or it would not close. A box found before it is mapped, or a key that
  // reaches it before it listens, is simply tried again.
  static bool AnswerBox(const std::string& title, int timeoutMs = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      const std::vector<std::string> ids = Windows(title);
      if (ids.empty() || !Viewable(ids.back())) {
        SleepMs(100);
        continue;
      }
      if (Xdo({"windowfocus", ids.back()})) Xdo({"key", "Return"});
      for (int i = 0; i < 20; ++i) {
        SleepMs(100);
        if (Windows(title).empty()) return true;
      }
    }
    return false;
  }

  // The whole screen as 0xRRGGBB words, row after row; empty when it could not be taken.
  std::vector<uint32_t> Screenshot() const {
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("vexoplay-screen-" + std::to_string(getpid()) + ".ppm"))
                                 .string();
    std::vector<uint32_t> rgb;
    if (!Capture({"import", "-display", xvfb_.display(), "-window", "root", "-depth", "8",
                  "ppm:" + file}))
      return rgb;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    in.get();
    std::vector<unsigned char> bytes(size_t(width) * size_t(height) * 3);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    std::filesystem::remove(file);
    if (magic != "P6" || maxValue != 255 || width != kWidth || height != kHeight || !in) return rgb;
    for (size_t i = 0; i < bytes.size(); i += 3)
      rgb.push_back(uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2]);
    return rgb;
  }

 private:
  Xvfb xvfb_;
};

// A program started in the background with its output going to files.
class Child {
 public:
  // The program runs in `folder`, where its output files go as well.
  Child(std::vector<std::string> args, const std::vector<std::string>& environment,
        const std::string& folder)
      : out_(folder + "/child.out"), err_(folder + "/child.err") {
    // The given variables come first: they win over inherited ones of the same name.
    std::vector<std::string> env = environment;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv = Argv(args), envp = Argv(env);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // Stops the program where it is, or lets it go on. What it drew stays on the screen while it
  // is stopped, so a picture it shows only for a while can be looked at without a race.
  void Stop() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
  }
  void Resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }
  // The exit code once the program has ended, waiting at most timeoutMs; nullopt if it runs on.
  std::optional<int> Wait(int timeoutMs) {
    if (code_) return code_;
    for (int waited = 0; pid_ > 0; waited += 20) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (waited >= timeoutMs) break;
      SleepMs(20);
    }
    return code_;
  }
  std::string Out() const { return Read(out_); }
  std::string Err() const { return Read(err_); }

 private:
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  pid_t pid_ = -1;
  std::string out_, err_;
  std::optional<int> code_;
};

}  // namespace vexo::test
