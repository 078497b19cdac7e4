#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace vexo::tool {
namespace {

// The temporaries the signal handler removes. A handler may run on any thread at any moment, so
// a slot's name is complete before the slot is marked used, and only unlink() touches it there.
constexpr int kSlots = 4;
char gTemporary[kSlots][PATH_MAX];
std::atomic<int> gUsed[kSlots];
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnSignal(int sig) {
  for (int i = 0; i < kSlots; ++i) {
    if (gUsed[i].load()) unlink(gTemporary[i]);
  }
  // End the way the signal asks, as if nothing had caught it.
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : kSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // nohup
    struct sigaction act {};
    act.sa_handler = OnSignal;
    sigemptyset(&act.sa_mask);
    for (int s : kSignals) sigaddset(&act.sa_mask, s);
    sigaction(sig, &act, nullptr);
  }
}

// Holds SIGINT, SIGTERM and SIGHUP back on this thread while a temporary comes or goes, so that
// none arrives between creating (or renaming) the file and recording it.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

int Register(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (gUsed[i].load()) continue;
    std::memcpy(gTemporary[i], path.c_str(), path.size() + 1);
    gUsed[i].store(1);
    return i;
  }
  return -1;
}

void Unregister(int slot) {
  if (slot >= 0) gUsed[slot].store(0);
}

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

OutputFile::~OutputFile() {
  Discard();
}

std::string OutputFile::Create(const std::string& output, const std::vector<std::string>& inputs,
                               mode_t mode) {
  Discard();
  output_ = output;
  mode_ = mode & ~CurrentUmask();
  // A link is followed: its target is the file written, and the link stays.
  struct stat st;
  if (lstat(output.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(output.c_str(), nullptr)) {
      output_ = real;
      free(real);
    }
  }
  const bool exists = stat(output_.c_str(), &st) == 0;
  if (exists) {
    for (const std::string& input : inputs) {
      struct stat in;
      if (stat(input.c_str(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino)
        return output + ": the output is the same file as the input " + input +
               "; nothing is written";
    }
    if (S_ISDIR(st.st_mode)) return output + " is a folder";
    if (!S_ISREG(st.st_mode)) {
      fd_ = open(output_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) return "cannot write " + output + ": " + std::strerror(errno);
      path_ = output_;
      return {};
    }
    // A replaced file keeps its permissions, and gains the execute bits a program needs.
    mode_ = (st.st_mode & 07777) | (mode_ & 0111);
  }

  const size_t slash = output_.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : output_.substr(0, slash + 1);
  std::string name = output_.substr(folder.size());
  if (name.size() > 200) name.resize(200);  // room for the suffix within a name's limit
  std::string temporary = folder + name + ".partial-XXXXXX";
  InstallHandlers();
  {
    SignalsHeld held;
    fd_ = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd_ < 0) return "cannot write " + output + ": " + std::strerror(errno);
    slot_ = Register(temporary);
  }
  path_ = temporary;
  temporary_ = true;
  return {};
}

std::FILE* OutputFile::Stream() {
  if (!stream_ && fd_ >= 0) stream_ = fdopen(fd_, "wb");
  return stream_;
}

std::string OutputFile::Commit() {
  const std::string failed = "cannot write " + output_;
  bool ok = fd_ >= 0;
  if (stream_) ok = std::fflush(stream_) == 0 && !std::ferror(stream_) && ok;
  if (temporary_ && ok) {
    ok = fchmod(fd_, mode_) == 0 && fsync(fd_) == 0;
  }
  const int fd = fd_;
  if (stream_) {
    ok = std::fclose(stream_) == 0 && ok;
  } else if (fd >= 0) {
    ok = close(fd) == 0 && ok;
  }
  stream_ = nullptr;
  fd_ = -1;
  if (!temporary_) return ok ? std::string() : failed;
  std::string why;
  {
    SignalsHeld held;
    if (ok && rename(path_.c_str(), output_.c_str()) == 0) {
      temporary_ = false;
    } else {
      why = ok ? std::string(": ") + std::strerror(errno) : "";
      unlink(path_.c_str());
      temporary_ = false;
      ok = false;
    }
    Unregister(slot_);
    slot_ = -1;
  }
  return ok ? std::string() : failed + why;
}

void OutputFile::Discard() {
  if (stream_) {
    std::fclose(stream_);
  } else if (fd_ >= 0) {
    close(fd_);
  }
  stream_ = nullptr;
  fd_ = -1;
  if (temporary_) {
    SignalsHeld held;
    unlink(path_.c_str());
    Unregister(slot_);
  }
  temporary_ = false;
  slot_ = -1;
}

}  // namespace vexo::tool
