// Files and folders.
//
// Paths are UTF-8. The game's data and its references to it were made for a file
// system that ignores case and separates with "\\": every function here accepts "\\"
// and "/" alike, and when no file has the exact spelling it looks for one whose path
// differs only in case. A path that starts with a separator is rooted; there are no
// drive letters.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The path as this machine names it: separators turned into "/", then, when the exact
// spelling does not exist, each component matched case-insensitively (ASCII and
// Cyrillic) against what is on disk. A path that matches nothing is returned with only
// its separators converted.
std::string resolvePath(std::string_view path);

bool readWholeFile(std::string_view path, std::vector<uint8_t>& out);
bool writeWholeFile(std::string_view path, const void* data, size_t size);
std::optional<uint64_t> fileSize(std::string_view path);
bool fileExists(std::string_view path);       // a regular file
bool directoryExists(std::string_view path);
bool removeFile(std::string_view path);
bool renameFile(std::string_view from, std::string_view to);  // replaces the target

// A file opened for positioned reads.
class File {
 public:
  File();
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;

  bool open(std::string_view path);
  void close();
  bool isOpen() const;
  uint64_t size() const;
  // Reads up to n bytes at offset; returns the count read (short at the end of the
  // file), or -1 on error.
  int64_t readAt(uint64_t offset, void* buffer, size_t n) const;

 private:
  int fd_ = -1;
};

struct DirEntry {
  std::string name;  // the entry's own name, without the folder
  bool isDirectory = false;
  uint64_t size = 0;
};

// Entries of a folder matching a pattern whose last component may hold "*" and "?"
// ("*.png", "screenshots/*.jpg", "data\\ui\\*"). Matching ignores case. "." and ".."
// are never listed. The order is by name.
std::vector<DirEntry> listDirectory(std::string_view pattern);

bool createDirectories(std::string_view path);  // with parents; true when it exists
std::string currentDirectory();
bool setCurrentDirectory(std::string_view path);
std::string programDirectory();  // folder of the running executable, no trailing "/"
std::string programPath();

// Wildcard match ("*", "?"), ignoring case.
bool wildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace plat
