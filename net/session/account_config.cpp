/*
 * Keeps the ignore list sorted by name so that lookups and insertions can use binary search.
 * Reading it from a message goes through serialize, which restores the order afterwards.
 */
#include "net/session/account_config.h"

#include <algorithm>

#include "refl/Archive.h"
#include "refl/BinArchive.h"
#include "refl/Serializer.h"
#include "refl/StringAdapters.h"

namespace {

bool nameBefore(const std::pair<WideString, bool>& entry, const WideString& name) {
  return wstringCompare(entry.first, name);
}

}  // namespace

void AccountConfig::serialize(refl::Archive& ar) {
  ar(enemies, "enemies", "enemies");
  if (ar.isEdit()) return;
  std::sort(enemies.begin(), enemies.end(), [](const auto& a, const auto& b) {
    // Names are compared both ways to detect equal ones; only then does the flag decide, false
    // before true.
    if (wstringCompare(a.first, b.first)) return true;
    if (wstringCompare(b.first, a.first)) return false;
    return a.second < b.second;
  });
}

bool AccountConfig::isIgnored(const WideString& name) const {
  const auto it = std::lower_bound(enemies.begin(), enemies.end(), name, nameBefore);
  // Being listed is enough; the flag is not consulted.
  return it != enemies.end() && it->first.equals(name.c_str());
}

bool& AccountConfig::enemyFlag(const WideString& name) {
  auto it = std::lower_bound(enemies.begin(), enemies.end(), name, nameBefore);
  // Inserting at the found position keeps the order. A later insertion may invalidate the returned
  // reference.
  if (it == enemies.end() || !it->first.equals(name.c_str())) it = enemies.insert(it, {name, false});
  return it->second;
}

bool ReadAccountConfig(PacketReader& reader, AccountConfig& config) {
  const std::uint16_t size = reader.getU16();
  const std::uint8_t* bytes = reader.cursor();
  // The reader moves past the block before it is opened, so a bad archive still leaves the reader
  // behind it.
  if (!reader.skip(size) || size == 0) return false;
  refl::BinIArchive archive;
  if (!archive.open(bytes, size)) return false;
  config.serialize(archive);
  return true;
}

AccountConfig& accountConfig() {
  static AccountConfig config;
  return config;
}
