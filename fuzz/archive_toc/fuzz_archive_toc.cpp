// Opening an archive set built from arbitrary bytes: the input is split into the ".toc",
// the two index files and one pack ("p0.dat", "i1.dat", "i2.dat" in a scratch folder).
// Whatever the toc and index bodies claim, opening, looking up, listing, reading and
// unpacking must stay inside their buffers.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/archive/archive.h"
#include "core/memory/pools.h"
#include "fuzz/scratch_folder.h"
#include "platform/fs.h"

namespace {

// Input: u32 n, n toc bytes; u32 n, n bytes of index file 1; u32 n, n bytes of index
// file 2; the rest is the pack.
bool take(const std::uint8_t*& p, std::size_t& left, std::vector<std::uint8_t>& out) {
  if (left < 4) return false;
  std::uint32_t n;
  std::memcpy(&n, p, 4);
  p += 4;
  left -= 4;
  if (n > left) return false;
  out.assign(p, p + n);
  p += n;
  left -= n;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  if (chdir(fuzz_scratch::ScratchFolder("orv_fuzz_archive_toc").c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> toc, i1, i2;
  const std::uint8_t* p = data;
  std::size_t left = size;
  if (!take(p, left, toc) || !take(p, left, i1) || !take(p, left, i2)) return 0;
  plat::writeWholeFile(".toc", toc.data(), toc.size());
  plat::writeWholeFile("i1.dat", i1.data(), i1.size());
  plat::writeWholeFile("i2.dat", i2.data(), i2.size());
  plat::writeWholeFile("p0.dat", p, left);

  std::uint32_t reserve = 0;
  if (!ArchiveOpen(reserve)) return 0;
  std::vector<std::uint8_t> buf;
  for (std::uint32_t i = 0; i < ArchiveFileCount(); ++i) {
    const ArchiveRecord* r = ArchiveRecordAt(i);
    ArchiveFind(r->name(), r->nameLength());  // may miss in a damaged hash table
    ArchiveLowerBound(r->name());
    const std::uint32_t stored = r->storedSize() < (1u << 20) ? r->storedSize() : (1u << 20);
    buf.assign(stored + 1, 0);
    if (const std::uint8_t* d = IndexFileData(r)) {
      std::memcpy(buf.data(), d, stored);
    } else {
      ReadPackBytes(r, buf.data(), 0, stored);
    }
    if (r->unpackedSize() <= (1u << 20)) {
      std::vector<std::uint8_t> out(r->unpackedSize() + 1);
      UnpackBuffer(r->packing(), buf.data(), stored, out.data(), r->unpackedSize());
    }
  }
  for (DataDirIterator it(""); it.valid(); it.next()) {
  }
  ArchiveFind("missing/name", 12);
  ArchiveClose();
  return 0;
}
