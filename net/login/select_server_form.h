// The server window: the worlds of the place information with their load and the
// account's characters, and the walk over the chosen world's connect servers until one
// answers. It either connects by itself to the world last played (hidden) or waits for
// the player's choice; the first connect server that answers ends it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "interface/forms/form_handle.h"

class PacketReader;
class PictureBox;

class SelectServerForm : public FormHandle {
 public:
  struct World {
    std::uint16_t id = 0;
    std::uint8_t flag = 0;  // not used by the client
    std::u16string name;
  };
  struct WorldLoad {
    std::uint16_t world = 0;
    std::uint16_t load = 0;
  };
  struct ConnectServer {
    std::uint32_t address = 0;  // IPv4, first number in the lowest byte (as sent)
    std::uint16_t port = 0;
    std::uint16_t world = 0;
    std::uint16_t order = 0;
  };
  struct CharacterCount {
    std::uint16_t world = 0;
    std::uint16_t count = 0;
  };

  // The period of the list's refresh while the window exists.
  static constexpr std::int32_t kListPeriodMs = 10000;

  // Created hidden; the list is asked for at the first frame.
  explicit SelectServerForm(bool interactive);

  // SA_PLACE_INFO (taken only while no walk over the connect servers runs); any other
  // message is not the window's.
  bool readPacket(PacketReader& reader) override;
  // One frame; false on the frame the window removes itself.
  bool windowQuant() override;

  std::vector<World> worlds;
  std::vector<WorldLoad> loads;
  std::vector<ConnectServer> servers;  // by ascending order
  std::uint32_t preferredAddress = 0;
  std::uint16_t lastWorld = 0;
  std::vector<CharacterCount> characterCounts;
  bool interactive = false;
  std::uint32_t listHash = 0;
  std::uint32_t selectedWorld = 0;
  std::int32_t scanPosition = -1;  // -1: not connecting
  std::int32_t waitDue = -1;
  std::int32_t pauseDue = -1;
  std::int32_t listDue = -1;

 private:
  void readPlaceInfo(PacketReader& reader);
  void rebuildList();
  bool hasServer(std::uint32_t world) const;
  // Asks the login server of "loginIndex" for the list again.
  void refreshList();
};

// The capacity picture's frame of a world load: load / 10 within 0..10.
int CapacityFrame(std::uint16_t load);
// Shows one frame of a picture's frame grid: across when it has more than one column,
// else down.
void ShowPictureFrame(PictureBox& picture, int frame);
// An IPv4 address as sent (first number in the lowest byte) as dotted text.
std::string DottedAddress(std::uint32_t address);
