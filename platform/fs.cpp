// Files and folders on POSIX, with "\\" separators and case-insensitive lookup.
#include "platform/fs.h"
#include "platform/opened_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace plat {
namespace {

std::string withSlashes(std::string_view path) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// stat follows links, so a link whose target is gone counts as missing, as does a path that may
// not be examined.
bool pathExists(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// Case folding for name comparison, on the UTF-8 bytes: ASCII letters and the Cyrillic
// capitals of the basic block (U+0400..U+042F) become lower case. Every folded letter
// keeps its byte length, and bytes that are not UTF-8 stay as they are, so two
// different names never fold alike merely because both are malformed.
std::string foldedBytes(std::string_view utf8) {
  std::string s(utf8);
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b >= 'A' && b <= 'Z') {
      s[i] = static_cast<char>(b + 32);
    } else if (b == 0xD0 && i + 1 < s.size()) {
      const auto c = static_cast<uint8_t>(s[i + 1]);
      if (c >= 0x80 && c <= 0x8F) {  // U+0400..U+040F -> U+0450..U+045F
        // U+0401 is D0 81 and its small letter U+0451 is D1 91: the lead byte changes and the
        // second gains 0x10. The next branch keeps the lead, as D0 90 becomes D0 B0.
        s[i] = static_cast<char>(0xD1);
        s[i + 1] = static_cast<char>(c + 0x10);
      } else if (c >= 0x90 && c <= 0x9F) {  // U+0410..U+041F -> U+0430..U+043F
        s[i + 1] = static_cast<char>(c + 0x20);
      } else if (c >= 0xA0 && c <= 0xAF) {  // U+0420..U+042F -> U+0440..U+044F
        s[i] = static_cast<char>(0xD1);
        s[i + 1] = static_cast<char>(c - 0x20);
      }
      // Steps over the second byte just handled. If it was no continuation byte, it gets its own
      // turn, so an ASCII capital after a stray 0xD0 is still folded.
      if ((c & 0xC0) == 0x80) ++i;
    }
  }
  return s;
}

// An empty dir stands for the current folder, so the result stays relative instead of becoming
// rooted.
std::string joinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// The names in a folder, sorted, without "." and "..".
std::vector<std::string> folderNames(const std::string& dir) {
  std::vector<std::string> names;
  // A folder that cannot be opened yields the same empty list as an empty folder.
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  // readdir promises no order. Sorting makes the choice in findEntry repeatable and gives
  // listDirectory its order by name.
  std::sort(names.begin(), names.end());
  return names;
}

// The entry of dir named `name`: the exact spelling when it exists, otherwise the first
// (by name) whose spelling differs only in case.
std::optional<std::string> findEntry(const std::string& dir, std::string_view name) {
  // Trying the exact spelling first spares reading the folder, and keeps names that differ only in
  // case separately reachable.
  if (pathExists(joinPath(dir, name))) return std::string(name);
  const std::string want = foldedBytes(name);
  for (const std::string& n : folderNames(dir)) {
    if (n.size() == want.size() && foldedBytes(n) == want) return n;
  }
  return std::nullopt;
}

// Empty components vanish, so "/a//b/" gives "a" and "b", and callers must restore a leading or
// trailing separator themselves. The parts are views into s, which must outlive them.
std::vector<std::string_view> splitComponents(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) parts.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Bytes of the character starting at s[i]: a whole UTF-8 sequence, or one byte when the
// bytes there are not one.
size_t charLength(std::string_view s, size_t i) {
  const auto lead = static_cast<uint8_t>(s[i]);
  const size_t len = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
  // Leads from 0xF5 up fall into the three-byte case above, so they are turned back here, together
  // with a sequence cut off by the end of the string.
  if (lead >= 0xF5 || len > s.size() - i) return 1;
  for (size_t k = 1; k < len; ++k) {
    if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

// "*" matches any run of characters, "?" exactly one; greedy with one backtrack point
// for the last "*".
bool wildcardMatchFolded(std::string_view p, std::string_view n) {
  // Both strings must already be folded, since bytes are compared as they are. starP and starN
  // remember the last "*" and where its run currently ends in the name.
  size_t pi = 0, ni = 0, starP = std::string_view::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == '?') {
      ++pi;
      ni += charLength(n, ni);
    } else if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starN = ni;
    } else if (pi < p.size() && p[pi] == n[ni]) {
      ++pi, ++ni;
    } else if (starP != std::string_view::npos) {
      // On a mismatch the last "*" takes one more character and the pattern after it is tried
      // again. With "*ab" against "aab", "b" fails on the second "a", the star takes the first
      // "a", and "ab" then fits. Earlier stars need no retry, because their shortest fit leaves
      // the most name for the rest.
      pi = starP + 1;
      starN += charLength(n, starN);
      ni = starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

std::string resolvePath(std::string_view path) {
  const std::string s = withSlashes(path);
  // The usual case costs a single stat; folders are searched only when the exact path is missing.
  if (s.empty() || pathExists(s)) return s;
  std::string cur = s[0] == '/' ? "/" : "";
  for (std::string_view part : splitComponents(s)) {
    if (part == "." || part == "..") {
      // Dot components are left to the file system, since folderNames never lists them.
      cur = joinPath(cur, part);
      continue;
    }
    std::optional<std::string> found = findEntry(cur, part);
    // One unmatched component discards the matches made so far, so callers get either a fully
    // matched path or their own spelling.
    if (!found) return s;
    cur = joinPath(cur, *found);
  }
  if (s.back() == '/' && (cur.empty() || cur.back() != '/')) cur += '/';
  return cur;
}

bool readWholeFile(std::string_view path, std::vector<uint8_t>& out) {
  out.clear();
  File f;
  if (!f.open(path)) return false;
  const uint64_t size = f.size();
  out.resize(static_cast<size_t>(size));
  const int64_t n = f.readAt(0, out.data(), out.size());
  if (n < 0) {
    out.clear();
    return false;
  }
  // readAt may return fewer bytes than size reported, and the tail would otherwise stay as zero
  // bytes. Bytes added after the size was taken are not read.
  out.resize(static_cast<size_t>(n));  // the file may have shrunk meanwhile
  return true;
}

bool writeWholeFile(std::string_view path, const void* data, size_t size) {
  const std::string p = resolvePath(path);
  // Because the path was resolved, an existing file spelled in another case is overwritten rather
  // than joined by a second one. Its old content is dropped at the open, before anything is
  // written.
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  bool ok = true;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write may take fewer bytes than offered, so the loop continues from where it stopped.
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) ok = false;
  return ok;
}

std::optional<uint64_t> fileSize(std::string_view path) {
  struct stat st{};
  // A folder or device gives no value, which keeps it distinct from an empty file's 0.
  if (::stat(resolvePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool fileExists(std::string_view path) {
  struct stat st{};
  return ::stat(resolvePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool directoryExists(std::string_view path) {
  struct stat st{};
  return ::stat(resolvePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool removeFile(std::string_view path) {
  const std::string p = resolvePath(path);
  struct stat st{};
  // lstat examines a link itself, so a link to a folder is removed as a link and its target stays.
  // Real folders are refused.
  if (::lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(p.c_str()) == 0;
}

bool renameFile(std::string_view from, std::string_view to) {
  return ::rename(resolvePath(from).c_str(), resolvePath(to).c_str()) == 0;
}

File::File() = default;
File::~File() { close(); }

// The source must give up the descriptor, or both destructors would close the same number.
File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool File::open(std::string_view path) {
  // The previous file is closed even when the new open then fails, which leaves the object closed.
  close();
  const std::string resolved = resolvePath(path);
  const int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  // POSIX lets a folder be opened for reading, so the type is checked here, on the descriptor,
  // which cannot change to another file as a path could.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  noteOpenedFile(resolved);
  return true;
}

void noteOpenedFile(std::string_view name, std::string_view prefix) {
  struct Trace {
    std::mutex lock;
    int fd = -1;
    Trace() {
      // With the variable unset or empty, fd stays -1 and every later call returns at once.
      if (const char* file = std::getenv("ORV_OPENED_FILES"); file && *file)
        fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
  };
  static Trace trace;  // made at the first open, when the environment is the run's
  if (trace.fd < 0) return;
  std::string line(prefix);
  line += name;
  line += '\n';
  std::lock_guard<std::mutex> guard(trace.lock);
  // One write a line: O_APPEND keeps the lines whole.
  if (::write(trace.fd, line.data(), line.size()) < 0) return;
}

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool File::isOpen() const { return fd_ >= 0; }

uint64_t File::size() const {
  struct stat st{};
  // A closed file reports 0, just like an empty one; isOpen tells them apart.
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

int64_t File::readAt(uint64_t offset, void* buffer, size_t n) const {
  if (fd_ < 0) return -1;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < n) {
    // pread leaves the descriptor's position alone, so reads at different offsets do not disturb
    // each other.
    const ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      // An error after some bytes were read still gives -1, not the partial count.
      return -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

bool wildcardMatch(std::string_view pattern, std::string_view name) {
  const std::string p = foldedBytes(pattern);
  const std::string n = foldedBytes(name);
  if (wildcardMatchFolded(p, n)) return true;
  // A pattern ending in ".*" also matches names without that extension, so "*.*"
  // matches every name, as folder searches on the original platform do.
  if (p.size() >= 2 && p.compare(p.size() - 2, 2, ".*") == 0) {
    // For "*.*" and "README" the first try fails for want of a dot; the remaining "*" then
    // matches.
    return wildcardMatchFolded(std::string_view(p).substr(0, p.size() - 2), n);
  }
  return false;
}

std::vector<DirEntry> listDirectory(std::string_view pattern) {
  std::vector<DirEntry> result;
  const std::string s = withSlashes(pattern);
  const size_t slash = s.rfind('/');
  std::string dir = ".";
  std::string namePattern = s;
  if (slash != std::string::npos) {
    dir = slash == 0 ? "/" : resolvePath(s.substr(0, slash));
    namePattern = s.substr(slash + 1);
  }
  if (namePattern.empty()) return result;
  for (const std::string& name : folderNames(dir)) {
    if (!wildcardMatch(namePattern, name)) continue;
    DirEntry e;
    e.name = name;
    struct stat st{};
    // An entry whose stat fails, such as a broken link, is still listed, as a non-folder of size
    // 0.
    if (::stat(joinPath(dir, name).c_str(), &st) == 0) {
      e.isDirectory = S_ISDIR(st.st_mode);
      if (S_ISREG(st.st_mode)) e.size = static_cast<uint64_t>(st.st_size);
    }
    result.push_back(std::move(e));
  }
  return result;
}

bool createDirectories(std::string_view path) {
  const std::string s = withSlashes(path);
  if (s.empty()) return false;
  std::string cur = s[0] == '/' ? "/" : "";
  for (std::string_view part : splitComponents(s)) {
    if (part == "." || part == "..") {
      cur = joinPath(cur, part);
      continue;
    }
    // An existing folder spelled in another case is used rather than duplicated.
    if (std::optional<std::string> found = findEntry(cur, part)) {
      cur = joinPath(cur, *found);
      struct stat st{};
      if (::stat(cur.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
      continue;
    }
    cur = joinPath(cur, part);
    // EEXIST is accepted because another process may create the folder after the lookup; the check
    // at the end confirms that the result really is a folder.
    if (::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  struct stat st{};
  return ::stat(cur.empty() ? "." : cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string currentDirectory() {
  std::string buf(256, '\0');
  // ERANGE means the buffer was too small, so it doubles from 256 until the path fits.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

bool setCurrentDirectory(std::string_view path) {
  return ::chdir(resolvePath(path).c_str()) == 0;
}

std::string programPath() {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    // readlink cuts a long path silently and adds no terminator. A completely filled buffer may
    // therefore be a cut one and is retried at twice the size.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

std::string programDirectory() {
  std::string p = programPath();
  const size_t slash = p.rfind('/');
  // An empty programPath, its answer on failure, also lands here and falls back to the current
  // folder.
  if (slash == std::string::npos) return currentDirectory();
  if (slash == 0) return "/";
  p.resize(slash);
  return p;
}

}  // namespace plat
