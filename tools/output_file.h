// The one way the vexo command writes a file (decode, encode, bundle, play --wav): an output
// that is the same file as an input is refused, the bytes go to a temporary file beside the
// output, and the output appears only complete, by a rename at the end. The temporary is
// removed on any failure and when SIGINT, SIGTERM or SIGHUP ends the process.
//
//   OutputFile out;
//   if (std::string fault = out.Create(path, {input}); !fault.empty()) return Fail(..., fault);
//   write to out.Stream() (or open out.path() by name) ...
//   if (std::string fault = out.Commit(); !fault.empty()) return Fail(..., fault);
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vexo::tool {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // removes the temporary unless Commit renamed it into place

  // Checks output against the inputs (same device and inode, through any links) and creates
  // the temporary. mode is what a new output gets, less the umask; a replaced output keeps its
  // own permissions plus the execute bits of mode. An output that exists and is
  // not a regular file (/dev/null, a pipe) is written directly. Empty on success, else a
  // message naming the file.
  std::string Create(const std::string& output, const std::vector<std::string>& inputs,
                     mode_t mode = 0666);

  // Where the bytes go: the temporary, or the output itself when it is written directly.
  const std::string& path() const { return path_; }
  // A stream on path(), owned here and closed by Commit; null when it cannot be opened.
  std::FILE* Stream();

  // Flushes and closes the stream, gives the file its mode and renames it over the output.
  // Empty on success; on failure the temporary is gone and the message names the output.
  std::string Commit();

 private:
  void Discard();

  std::string output_;  // the file renamed over at the end (a link's target, resolved)
  std::string path_;
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
  bool temporary_ = false;
  mode_t mode_ = 0666;
  int slot_ = -1;  // where the signal handler finds the temporary's name
};

}  // namespace vexo::tool
