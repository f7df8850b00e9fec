// The account's configuration that the server keeps for the client: the ignore list
// ("enemies"), names whose chat, invitations and trade requests are suppressed. It
// travels both ways as a binary serialization archive.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "core/strings/tstring.h"
#include "net/link/packet.h"

namespace refl {
class Archive;
}

struct AccountConfig {
  // Sorted by name (units compared up to the first NUL), then by the flag.
  std::vector<std::pair<WideString, bool>> enemies;

  // Every pass through an archive other than the property editor's ends sorted.
  void serialize(refl::Archive& ar);
  bool isIgnored(const WideString& name) const;
  // The name's flag, {name, false} inserted at its place when missing.
  bool& enemyFlag(const WideString& name);
  void clear() { std::vector<std::pair<WideString, bool>>().swap(enemies); }
};

// u16 size and that many bytes of the configuration's archive into config. A size of 0,
// bytes that do not open as an archive or a size past the message's end change nothing.
bool ReadAccountConfig(PacketReader& reader, AccountConfig& config);

// The process-wide configuration.
AccountConfig& accountConfig();
