/*
 * Wraps path and file operations for callers that hold 8-bit ANSI strings. A path goes through
 * fsPath() to UTF-8 before it reaches the platform layer, and names that come back return through
 * fromUtf8(). Direct calls to open and fopen also need plat::resolvePath(), which turns the
 * toolkit's path into one the system can open. Failures show up as false, 0, null or an empty
 * string.
 */
#include "widgets/values/file_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "core/util/path.h"
#include "core/util/text_convert.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace ww {

namespace {

// An ANSI path as the platform file layer takes it (UTF-8).
std::string fsPath(const char* path) {
  std::u16string wide = toWideString(path);
  return plat::utf16ToUtf8(wide);
}

std::string fromUtf8(const std::string& text) {
  std::u16string wide = plat::utf8ToUtf16(text);
  return fromWideString(wide.c_str());
}

// Comparing single bytes is enough because the code page has one byte per character, so a
// separator cannot be half of another character.
bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Absolute, with "\\" separators, "." and ".." resolved, no trailing separator.
std::u16string absolutePath(const char* path) {
  const std::u16string wide = toWideString(path);
  const servlib::wstring_c full =
      servlib::canonical_path(servlib::wstring_c(wide.c_str(), int(wide.size())));
  return std::u16string(full.view());
}

}  // namespace

std::u16string toWideString(const char* text) {
  std::u16string out;
  // As the system conversion without flags: byte 0x98 still converts (to U+FFFD).
  if (text) plat::cp1251ToUtf16(text, out);
  return out;
}

std::string fromWideString(const char16_t* text) {
  std::string out;
  if (text) plat::utf16ToCp1251(text, out);
  return out;
}

std::int64_t fileTime(const char* path) {
  if (!path) return 0;
  // O_CLOEXEC keeps the descriptor from being inherited by a program started meanwhile.
  const int fd = ::open(plat::resolvePath(fsPath(path)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  const std::int64_t time = ::fstat(fd, &st) == 0 ? std::int64_t(st.st_mtime) : 0;
  ::close(fd);
  return time;
}

bool fileExists(const char* path) {
  // Going through openFile() means that a folder, or a file without read permission, counts as not
  // existing.
  std::FILE* file = openFile(path, "rb");
  if (!file) return false;
  std::fclose(file);
  return true;
}

bool isDirectory(const char* path) { return path && plat::directoryExists(fsPath(path)); }

std::string currentDirectory() { return toBackslashes(fromUtf8(plat::currentDirectory()).c_str()); }

bool removeFile(const char* path) { return path && plat::removeFile(fsPath(path)); }

bool createDirectories(const char* path) {
  if (!path || !*path) return false;
  const std::string p = fsPath(path);
  return plat::createDirectories(p) && plat::directoryExists(p);
}

bool createDirectoryOf(const char* path) {
  if (!path) return false;
  // For "out\\log\\a.txt" this creates "out\\log". A path whose one backslash comes first leaves
  // an empty folder name, which createDirectories() answers with false.
  const char* last = std::strrchr(path, '\\');
  if (!last) return true;
  return createDirectories(std::string(path, std::size_t(last - path)).c_str());
}

bool copyFile(const char* source, const char* destination) {
  if (!source || !destination) return false;
  std::vector<std::uint8_t> bytes;
  // The source is read whole into memory before the destination is touched, so an unreadable
  // source leaves an existing destination as it was.
  if (!plat::readWholeFile(fsPath(source), bytes)) return false;
  return plat::writeWholeFile(fsPath(destination), bytes.data(), bytes.size());
}

std::string directoryOf(const char* path) {
  if (!path) return {};
  // The test runs before the decrement, so i goes from the last index down to 1 and an empty path
  // skips the loop. "a\\b" gives "a", while "\\a" gives an empty string.
  for (std::size_t i = std::strlen(path); i-- > 1;)
    if (isSeparator(path[i])) return std::string(path, i);
  return {};
}

std::string relativePath(const char* path, const char* base) {
  if (!path || !base) return {};
  const std::u16string fullPath = absolutePath(path);
  const std::u16string fullBase = absolutePath(base);
  // The lowered copies serve for the comparison alone; lowering in place keeps the length, so a
  // position found in them also holds in fullPath.
  std::u16string lowerPath = fullPath;
  std::u16string lowerBase = fullBase;
  servlib::make_lower(lowerPath.data(), int(lowerPath.size()));
  servlib::make_lower(lowerBase.data(), int(lowerBase.size()));
  if (lowerPath.compare(0, lowerBase.size(), lowerBase) != 0) return {};
  // With base "C:\\Data" and path "c:\\data\\Tex\\a.png", at starts at 7, where the separator
  // stands, moves to 8 and leaves "Tex\\a.png". A path equal to the base gives an empty string,
  // the same answer as a path outside it.
  std::size_t at = fullBase.size();
  // Inside the base means at a separator: "data2\\x" does not lie inside "data".
  const bool baseEndsInSeparator = !fullBase.empty() && fullBase.back() == u'\\';
  if (at < fullPath.size() && !baseEndsInSeparator && fullPath[at] != u'\\') return {};
  if (at < fullPath.size() && fullPath[at] == u'\\') ++at;
  return fromWideString(fullPath.c_str() + at);
}

std::string extension(const char* path) {
  if (!path) return {};
  // "a.tar.gz" gives "gz"; a path ending in "." gives an empty string, as one without a dot does.
  const char* dot = std::strrchr(path, '.');
  return dot ? std::string(dot + 1) : std::string();
}

std::string replaceExtension(const char* path, const char* extension) {
  if (!path) return {};
  const char* dot = std::strrchr(path, '.');
  std::string out = dot ? std::string(path, std::size_t(dot - path)) : std::string(path);
  // The dot is added here, so extension comes without one: "a.png" with "dds" becomes "a.dds". A
  // null or empty extension leaves "a".
  if (extension && *extension) {
    out += '.';
    out += extension;
  }
  return out;
}

std::string toBackslashes(const char* path) {
  std::string out = path ? path : "";
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::FILE* openFile(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  std::FILE* file = std::fopen(plat::resolvePath(fsPath(path)).c_str(), mode);
  if (!file) return nullptr;
  // The C library here opens folders for reading; the toolkit's callers expect files.
  struct stat st {};
  // Checking the open stream rather than the path makes sure that the answer is about the very
  // file that was opened.
  if (::fstat(::fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

// One search: the entries the pattern matched, taken in order, and the current name.
struct DirectoryIterator::Search {
  // Filled once by the constructor, so later changes to the folder do not show up in a running
  // search.
  std::vector<plat::DirEntry> entries;
  std::size_t next = 0;
  bool open = false;  // false once exhausted
  std::string name;

  bool advance() {
    if (next >= entries.size()) {
      open = false;
      return false;
    }
    // The name is copied before the index moves on, so next already points to the following entry;
    // after the last one the old name stays.
    name = fromUtf8(entries[next++].name);
    return true;
  }
};

DirectoryIterator::DirectoryIterator(const char* pattern) {
  if (!pattern) return;
  auto search = std::make_shared<Search>();
  search->entries = plat::listDirectory(fsPath(pattern));
  search->open = search->advance();
  // The two tests run in this order to drop a leading "." and then "..": from ".", "..", "a.txt"
  // the search starts at "a.txt". If nothing is left, state_ stays null and the iterator equals
  // the end.
  if (search->open && search->name == ".") search->advance();
  if (search->open && search->name == "..") search->advance();
  if (search->open) state_ = std::move(search);
}

const char* DirectoryIterator::name() const { return state_ ? state_->name.c_str() : nullptr; }

DirectoryIterator& DirectoryIterator::next() {
  // At the end this does nothing, so calling it again is allowed. Dropping the state is what turns
  // the iterator into the end position.
  if (state_ && !state_->advance()) state_.reset();
  return *this;
}

}  // namespace ww
