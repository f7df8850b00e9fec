// The archive file system: a table of contents (".toc"), pack files holding the files'
// bytes and two index files holding small files packed together. The set is opened once
// at start-up; names are looked up in the toc's hash table, read from their pack (or
// pointed at inside an index body) and unpacked here. Files the archive lacks are read
// from the loose folder "data/" by the loader (core/archive/loader.h).
//
// Everything taken from the toc and the index files is checked when the set is opened:
// a record, table or body that does not fit its buffer refuses the set.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/strings/tstring.h"

// Packings of records, index bodies and files.
enum : std::uint32_t {
  ARCHIVE_STORED = 0,
  ARCHIVE_ZLIB = 2,
  ARCHIVE_LZMA2 = 3,
  ARCHIVE_BCJ = 0x100,  // toc only: the payload went through the x86 converter
};

// Pack index of files inside the index files.
constexpr std::uint16_t kArchiveIndexFile1 = 0xFFFE;
constexpr std::uint16_t kArchiveIndexFile2 = 0xFFFF;

// A file record, lying (unaligned) inside the toc data:
//   u32 (unused on disk), u32 flags (low byte packing), u32 offset, u32 stored size,
//   u32 unpacked size, u16 pack index, u16 name length, name bytes and a zero.
struct ArchiveRecord {
  std::uint8_t head[24];

  std::uint32_t flags() const { return word(4); }
  std::uint32_t packing() const { return word(4) & 0xFF; }
  std::uint32_t offset() const { return word(8); }
  std::uint32_t storedSize() const { return word(12); }
  std::uint32_t unpackedSize() const { return word(16); }
  std::uint16_t pack() const { return std::uint16_t(head[20] | head[21] << 8); }
  std::uint16_t nameLength() const { return std::uint16_t(head[22] | head[23] << 8); }
  const char* name() const { return reinterpret_cast<const char*>(this) + 24; }

 private:
  std::uint32_t word(int at) const {
    return std::uint32_t(head[at]) | std::uint32_t(head[at + 1]) << 8 | std::uint32_t(head[at + 2]) << 16 |
           std::uint32_t(head[at + 3]) << 24;
  }
};

// Reads ".toc" in the working directory, opens every pack and both index files. False
// on any failure (nothing stays open). reserve is word 92 of index file 2.
bool ArchiveOpen(std::uint32_t& reserve);
void ArchiveClose();
bool ArchiveIsOpen();
// Why the last ArchiveOpen failed: "<file>: <what is wrong>" (the toc, a pack or an
// index file); empty after an open that succeeded.
const char* ArchiveOpenError();

// The record of a name (bytes, length), or null.
const ArchiveRecord* ArchiveFind(const char* name, std::size_t length);
// Index in the sorted table of the first name not less than name, -1 when all are less.
int ArchiveLowerBound(const char* name);
std::uint32_t ArchiveFileCount();
// The record at an index of the sorted table.
const ArchiveRecord* ArchiveRecordAt(std::uint32_t sortedIndex);
// The run-time slot of a record (the file cache keeps its node there); null for none.
void** ArchiveSlot(const ArchiveRecord* record);

// Reads count bytes (cut to the file's remaining stored bytes) from offset of an
// archived file in a pack. Returns the bytes actually read; -1 when the read fails, the
// record is not in a pack, or a read-through gap ends short.
std::int64_t ReadPackBytes(const ArchiveRecord* record, void* destination, std::uint32_t offset,
                           std::uint32_t count);
// The file's bytes inside index file 1 (pack 0xFFFE) or 2 (0xFFFF); null otherwise.
const std::uint8_t* IndexFileData(const ArchiveRecord* record);

// Unpacks (or copies) source into exactly expected bytes; false when the packing is
// unknown or the data does not give exactly expected bytes.
bool UnpackBuffer(std::uint32_t packing, const void* source, std::size_t sourceSize, void* destination,
                  std::size_t expected);
// The most that packedSize bytes of that packing can unpack to (stored: the size itself;
// 0 for an unknown packing). A header or record that claims more is damaged, and nothing
// is sized by its claim.
std::uint64_t MostUnpackedSize(std::uint32_t packing, std::uint64_t packedSize);
// The x86 branch converter in decode mode over a whole buffer, from address 0.
void X86BranchDecode(std::uint8_t* data, std::size_t size);

// Positioned reads of the packs go through this hook (tests put failures in front of
// it). Returns the bytes read or -1.
using ArchiveReadFn = std::int64_t (*)(int pack, std::uint64_t offset, void* buffer, std::size_t n);
extern ArchiveReadFn archive_read_hook;
std::int64_t ArchiveReadDefault(int pack, std::uint64_t offset, void* buffer, std::size_t n);
// Position at which the next plain read of a pack would start.
std::uint64_t ArchivePackPosition(int pack);
// Bytes read through the skip buffer so far (short forward gaps).
std::uint64_t ArchiveSkippedBytes();

// Lists the files of a data folder: from the archive when it holds files under the
// folder (subfolders' files included, with their subfolder part), else the loose files
// directly in "data/<folder>".
class DataDirIterator {
 public:
  explicit DataDirIterator(const char* folder);
  void next();
  bool valid() const { return archiveIndex_ != -1 || looseIndex_ >= 0; }
  const TString<char>& name() const { return current_; }
  const TString<char>& folder() const { return folder_; }

 private:
  void setArchiveName();
  void setLooseName();

  TString<char> folder_;
  TString<char> current_;
  int archiveIndex_ = -1;
  int looseIndex_ = -1;  // -1: no listing open
  std::vector<std::string> loose_;
};
