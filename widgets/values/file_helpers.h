// The toolkit's text conversions and its small set of path and file operations.
//
// The toolkit keeps its text in 8-bit strings in the ANSI code page (Windows-1251) and
// converts to UTF-16 only where it talks to the system. Paths use "\\" as the separator
// they write; "/" is recognised where stated. The files are reached through the platform
// file layer, which accepts both separators and finds names that differ only in case.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace ww {

// ANSI text to UTF-16 and back. Null or empty text gives an empty result; a unit the
// code page cannot hold becomes "?".
std::u16string toWideString(const char* text);
std::string fromWideString(const char16_t* text);

// Seconds since 1970 of the file's last change; 0 when it cannot be opened.
std::int64_t fileTime(const char* path);
// The file opens for reading.
bool fileExists(const char* path);
bool isDirectory(const char* path);
std::string currentDirectory();  // with "\\" separators
bool removeFile(const char* path);
// Creates every missing folder of the path ("\\" or "/" separated). Levels that exist
// already count as done: true when the whole path is a folder at the end.
bool createDirectories(const char* path);
// createDirectories of the text before the last "\\"; true when there is none, false for
// a null path.
bool createDirectoryOf(const char* path);
// Copies the file, replacing an existing destination.
bool copyFile(const char* source, const char* destination);
// The text before the last "\\" or "/"; a separator in the first position does not count.
std::string directoryOf(const char* path);
// path made absolute, relative to base made absolute: the remainder after base and its
// "\\", in path's own letter case. Compared without regard to case. Empty when either is
// null or path does not lie inside base.
std::string relativePath(const char* path, const char* base);
// The text after the last "."; empty when there is none.
std::string extension(const char* path);
// path up to its last "." (all of it when there is none), then "." and extension unless
// that is empty.
std::string replaceExtension(const char* path, const char* extension);
std::string toBackslashes(const char* path);
// A C file stream, as fopen with that mode; null when it cannot be opened (a folder
// never opens).
std::FILE* openFile(const char* path, const char* mode);

// The entries of a folder matching a pattern (a folder followed by a wildcard). Copies
// share one search; the end position is the null iterator. "." and ".." are skipped only
// when they come first.
class DirectoryIterator {
 public:
  DirectoryIterator() = default;
  explicit DirectoryIterator(const char* pattern);

  bool isValid() const { return state_ != nullptr; }
  // The current entry's name (without its folder); null at the end.
  const char* name() const;
  DirectoryIterator& next();
  void reset() { state_.reset(); }

  // End positions are equal; valid iterators are equal when they share the search.
  friend bool operator==(const DirectoryIterator& a, const DirectoryIterator& b) {
    return a.state_ == b.state_;
  }

 private:
  struct Search;
  std::shared_ptr<Search> state_;
};

}  // namespace ww
