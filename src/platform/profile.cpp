/*
 * Reads and rewrites the INI profile as plain text lines and caches nothing: each get reads the
 * whole file, and each write reads, edits and replaces it. Every line is parsed afresh with Trim,
 * SectionName and KeyValue. Section and key names match with only ASCII letters folded. Reading
 * and writing both stop at the first matching key, and writing edits only the first section with
 * the wanted name.
 */
#include "platform/profile.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace vexo::platform {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // A trailing '\r' is trimmed as well, so files with CRLF line ends parse like LF files.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only ASCII A–Z are folded; every other byte must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "[name]" gives name; anything else gives nullopt-like false.
bool SectionName(std::string_view line, std::string_view* name) {
  line = Trim(line);
  // A lone "[" is rejected, while "[]" gives an empty name.
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  *name = Trim(line.substr(1, line.size() - 2));
  return true;
}

// "key=value" outside comments.
bool KeyValue(std::string_view line, std::string_view* key, std::string_view* value) {
  line = Trim(line);
  // Lines starting with ';' or '#' after leading blanks are comments, and a line with no '=' is
  // skipped.
  if (line.empty() || line.front() == ';' || line.front() == '#') return false;
  // Splits at the first '=', so a value may itself hold '='. For example, "a = b=c" gives key "a"
  // and value "b=c".
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *key = Trim(line.substr(0, eq));
  *value = Trim(line.substr(eq + 1));
  return true;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  // A missing or unreadable file yields no lines, so callers treat it as empty.
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::string ProfilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative XDG_CONFIG_HOME is ignored. With HOME unset or empty, the base becomes "./.config",
  // relative to the working folder.
  if (config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : ".") + "/.config";
  }
  return base + "/vexo/vexo.ini";
}

std::string ProfileGetString(const char* section, const char* key, const char* fallback,
                             size_t maxChars) {
  bool inSection = false;
  std::string result = fallback;
  // inSection follows every header, so later sections with the same name are searched too; the
  // first matching key wins.
  for (const std::string& line : ReadLines(ProfilePath())) {
    std::string_view name, k, v;
    if (SectionName(line, &name)) {
      inSection = SameName(name, section);
    } else if (inSection && KeyValue(line, &k, &v) && SameName(k, key)) {
      result = std::string(v);
      break;
    }
  }
  // maxChars counts bytes of the string, not characters of any encoding.
  if (result.size() > maxChars) result.resize(maxChars);
  return result;
}

int ProfileWriteString(const char* section, const char* key, const char* value) {
  const std::string path = ProfilePath();
  std::vector<std::string> lines = ReadLines(path);
  const std::string entry = std::string(key) + "=" + value;

  // Replace the key in its section, or add it after the section's last key, or add both.
  bool inSection = false, done = false;
  // Points just past the last key line of the wanted section, or just past its header while the
  // section has no keys.
  size_t insertAt = lines.size();
  bool sectionFound = false;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    std::string_view name, k, v;
    if (SectionName(lines[i], &name)) {
      // The next header after the wanted section ends the search, so a later section with the same
      // name is left alone.
      if (inSection) break;
      inSection = SameName(name, section);
      if (inSection) {
        sectionFound = true;
        insertAt = i + 1;
      }
    } else if (inSection && KeyValue(lines[i], &k, &v)) {
      if (SameName(k, key)) {
        lines[i] = entry;
        done = true;
      }
      // Moves on for every key, so a new key lands after the section's last key, ahead of any
      // blank or comment lines. For example, in "[s]", "a=1", "; note", it goes right after "a=1".
      insertAt = i + 1;
    }
  }
  if (!done) {
    if (!sectionFound) {
      // A blank line separates a new section from earlier content unless the file already ends
      // with one.
      if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back("");
      lines.push_back(std::string("[") + section + "]");
      insertAt = lines.size();
    }
    // For a new section, insertAt equals the size, so the entry is appended after its header.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
  }

  // Write a sibling file and rename it over the old one, so a crash never leaves half a file.
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // The process id in the name keeps two running players from writing the same temporary file.
  const std::string temp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
    out.flush();
    // Checked after the flush so that write errors show before the rename. On failure, the
    // temporary file is removed and the old profile stays as it was.
    if (!out) {
      std::remove(temp.c_str());
      return 0;
    }
  }
  // rename replaces the old file in one step. If it fails, the temporary file is removed and 0 is
  // returned.
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return 0;
  }
  return 1;
}

}  // namespace vexo::platform
