/*
 * Shows the worlds and finds a connect server for the chosen one. readPacket turns the place
 * information into sorted records and list rows, and windowQuant asks for a fresh list
 * periodically while no walk is running. A walk, started by ok or by a non-interactive start,
 * tries the servers of the selected world one at a time with a pause before each attempt.
 * scanPosition ties these together: -1 means no walk, otherwise it is the index of the next record
 * to try, so the server list must not change while it is set. The walk ends with the window
 * removed and the server saved, or with the window shown again.
 */
#include "net/login/select_server_form.h"

#include <algorithm>

#include "app/config/build_prm.h"
#include "app/config/config.h"
#include "app/config/prm.h"
#include "core/strings/murmur.h"
#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "interface/skin/picture_box.h"
#include "net/link/message_ids.h"
#include "net/login/login_form.h"
#include "net/login/panel_row.h"
#include "net/session/client.h"
#include "platform/clock.h"

namespace {

bool reached(std::int32_t due) { return due != -1 && Client::now() >= due; }
// Not the opposite of reached: with -1 both are false, so a wait that was never set neither holds
// the walk up nor counts as over.
bool running(std::int32_t due) { return due != -1 && Client::now() < due; }
std::int32_t ms(float seconds) { return static_cast<std::int32_t>(seconds * 1000.0f); }

std::u16string decimal(unsigned value) {
  std::u16string out;
  for (char c : std::to_string(value)) out += static_cast<char16_t>(c);
  return out;
}

}  // namespace

// One frame per ten units of load, with the last frame for anything from 100 up: 57 gives 5, and
// 250 gives 10.
int CapacityFrame(std::uint16_t load) { return std::min(std::max(load / 10, 0), 10); }

void ShowPictureFrame(PictureBox& picture, int frame) {
  if (picture.cell[2] > 1)
    picture.cell[0] = static_cast<short>(frame);
  else
    picture.cell[1] = static_cast<short>(frame);
}

// The lowest byte comes first: 0x04030201 gives 1, 2, 3 and 4 joined by dots.
std::string DottedAddress(std::uint32_t address) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i) out += '.';
    out += std::to_string((address >> (8 * i)) & 0xffu);
  }
  return out;
}

// Starts hidden with the list already due, so the first frames can ask for it without waiting a
// whole period.
SelectServerForm::SelectServerForm(bool interactiveStart)
    : FormHandle("selectServer", true), interactive(interactiveStart), listDue(Client::now()) {
  setVisible(false);
}

bool SelectServerForm::hasServer(std::uint32_t world) const {
  return std::any_of(servers.begin(), servers.end(), [world](const ConnectServer& s) { return s.world == world; });
}

// Replaces all four lists. The fields must be read in exactly this order, including those whose
// values are dropped, or everything after them shifts. A record is kept only if it was read whole,
// and a failed reader ends the loops early.
void SelectServerForm::readPlaceInfo(PacketReader& reader) {
  worlds.clear();
  loads.clear();
  servers.clear();
  characterCounts.clear();
  reader.getU8();
  for (std::uint16_t n = reader.getU16(); n > 0 && !reader.failed(); --n) {
    World world;
    world.id = reader.getU16();
    world.flag = reader.getU8();
    world.name = reader.readString();
    if (!reader.failed()) worlds.push_back(std::move(world));
  }
  for (std::uint16_t n = reader.getU16(); n > 0 && !reader.failed(); --n) {
    WorldLoad load;
    load.world = reader.getU16();
    load.load = reader.getU16();
    if (!reader.failed()) loads.push_back(load);
  }
  for (std::uint16_t n = reader.getU16(); n > 0 && !reader.failed(); --n) {
    ConnectServer server;
    server.address = reader.getU32();
    server.port = reader.getU16();
    server.world = reader.getU16();
    server.order = reader.getU16();
    if (!reader.failed()) servers.push_back(server);
  }
  preferredAddress = reader.getU32();
  reader.getU8();
  reader.getU32();
  reader.getU64();
  reader.getU32();
  lastWorld = reader.getU16();
  reader.skip(8);
  for (std::uint16_t n = reader.getU16(); n > 0 && !reader.failed(); --n) {
    CharacterCount count;
    count.world = reader.getU16();
    count.count = reader.getU16();
    if (!reader.failed()) characterCounts.push_back(count);
  }
  // Sorting comes before any walk, because scanPosition indexes the sorted list. Records with
  // equal order may end up in any sequence.
  std::sort(servers.begin(), servers.end(),
            [](const ConnectServer& a, const ConnectServer& b) { return a.order < b.order; });
}

void SelectServerForm::rebuildList() {
  auto* list = getChild<ListBox>("list");
  list->container->removeChildren();
  // The old rows were just removed, so the pointer to the selected one must not outlive them.
  list->selected = nullptr;
  // A refresh keeps the player's choice; the last world from the server counts only while nothing
  // is selected.
  const std::uint32_t wanted = selectedWorld != 0 ? selectedWorld : lastWorld;
  ListBox::Item* chosen = nullptr;
  for (const World& world : worlds) {
    ListBox::Item* row = AddPanelRow(*list, "ui/forms/selectServerItem.panel", world.id);
    auto* name = row->getChild<Text>("world");
    // A world's name comes from the server: shown literally.
    name->setText(world.name, true);
    if (hasServer(world.id)) {
      // A world without a count record shows 0; if there are several, the last one wins. The load
      // below works the same way.
      std::uint16_t count = 0;
      for (const CharacterCount& c : characterCounts)
        if (c.world == world.id) count = c.count;
      row->getChild<Text>("charCount")->setText(decimal(count), true);
      std::uint16_t load = 0;
      for (const WorldLoad& l : loads)
        if (l.world == world.id) load = l.load;
      ShowPictureFrame(*row->getChild<PictureBox>("capacity"), CapacityFrame(load));
    } else {
      name->colour = prm().disabledServerColor.argb();
      auto* capacity = row->getChild<PictureBox>("capacity");
      capacity->setVisible(false);
      // The picture has just been hidden, so it must not keep the focus.
      if (ui().focus.get() == capacity) ui().setFocus(nullptr, false);
      row->getChild<Control>("offline")->setVisible(true);
    }
    if (world.id == wanted) chosen = row;
  }
  // AddPanelRow appends without arranging, so the rows are laid out once here, before the
  // selection.
  list->arrangeItems(true);
  if (chosen) list->select(chosen);
}

bool SelectServerForm::readPacket(PacketReader& reader) {
  if (reader.id() != SA_PLACE_INFO) return false;
  // A walk over the connect servers indexes the list it started with: a list that comes
  // meanwhile is not taken.
  if (scanPosition != -1) {
    reader.skip(reader.remaining());
    return true;
  }
  listDue = Client::now() + kListPeriodMs;
  // Hashes the unread part of the message before anything is taken from it. An unchanged list
  // leaves the rows and the selection alone, though the next request has already been scheduled
  // above.
  const std::uint32_t hash =
      MurmurHash2(reader.cursor(), static_cast<int>(reader.remaining()), 0);
  if (hash == listHash) {
    reader.skip(reader.remaining());
    return true;
  }
  listHash = hash;
  readPlaceInfo(reader);
  rebuildList();
  if (!interactive && lastWorld != 0) {
    // The window stays hidden here and the walk begins without the player.
    selectedWorld = lastWorld;
    scanPosition = 0;
    for (std::size_t i = 0; i < servers.size(); ++i)
      if (servers[i].address == preferredAddress) scanPosition = static_cast<std::int32_t>(i);
    return true;
  }
  show(true);
  Form::bringToFront(this);
  return true;
}

void SelectServerForm::refreshList() {
  Client* client = currentClient();
  const Config* config = Config::globalPtr();
  if (!client || !config) return;
  if (client->link.socket() == plat::kInvalidSocket) {
    const std::vector<BuildPrm::Address>& logins = buildPrm().logins;
    // Without login servers there is no one to ask.
    if (logins.empty()) return;
    // loginIndex is the server that answered the login window, so the list is asked from the same
    // one.
    const BuildPrm::Address& server = logins[static_cast<std::size_t>(LoginServerIndex(config->loginIndex, logins.size()))];
    client->link.connect(server.address.view(), static_cast<std::uint16_t>(server.port));
  }
  QueuePlaceInfoRequest();
}

bool SelectServerForm::windowQuant() {
  Client* client = currentClient();
  Config* config = Config::globalPtr();
  if (!client || !config) return FormHandle::windowQuant();
  NetLink& link = client->link;

  const ListBox::Item* row = getChild<ListBox>("list")->selectedItem();
  // Follows the selected row on each frame; 0 stands for no selection.
  selectedWorld = row ? static_cast<std::uint32_t>(row->id) : 0;
  Control* ok = getChild<Control>("ok");
  if (hasServer(selectedWorld))
    ok->flags &= ~Control::disabled;
  else
    ok->flags |= Control::disabled;

  if (ok->popClick()) {
    show(false);
    // Clearing both times makes the walk begin with a pause, and the link is closed because the
    // attempts need it.
    scanPosition = 0;
    waitDue = pauseDue = -1;
    link.close(true, 0);
  }

  // The list is asked for again only while the window waits for the player: a connect
  // server's attempt has the one connection to itself.
  if (scanPosition == -1 && reached(listDue)) {
    // Cleared so that the request is not repeated on every frame; readPacket sets the next time
    // when a list arrives.
    listDue = -1;
    refreshList();
  }

  if (scanPosition == -1) return FormHandle::windowQuant();
  if (running(pauseDue)) return FormHandle::windowQuant();

  const bool writable = link.writable() && link.socket() != plat::kInvalidSocket;
  if (!writable) {
    if (running(waitDue)) return FormHandle::windowQuant();
    // With -1 the pause has not begun: the link is closed and the pause set. Once it has passed,
    // pauseDue is still set, so control falls through to the next record.
    if (pauseDue == -1) {
      link.close(true, 0);
      pauseDue = Client::now() + ms(prm().connectPauseTime);
      return FormHandle::windowQuant();
    }
  } else if (scanPosition > 0) {
    // The record tried last answered.
    const ConnectServer& server = servers[static_cast<std::size_t>(scanPosition - 1)];
    config->connectHost = TString<char>(DottedAddress(server.address));
    config->connectPort = server.port;
    for (const World& world : worlds)
      if (world.id == selectedWorld) config->worldName = TString<char16_t>(world.name);
    Config::save(*config);
    // One clock reading serves both fields, so the first minus the second is exactly
    // kProtocolVersion.
    const std::uint32_t t = plat::tickCount();
    PacketWriter check(CQ_CHECK_PROTOCOL);
    check.putU32(t + Client::kProtocolVersion);
    check.putU32(t);
    link.queuePacket(check);
    SharedRef<Control> hold(this);
    if (Control* owner = parent()) owner->removeChild(this);
    return false;
  }

  while (static_cast<std::size_t>(scanPosition) < servers.size()) {
    const ConnectServer& server = servers[static_cast<std::size_t>(scanPosition)];
    // Advances before the world test, so skipped records are passed for good. For records of
    // worlds 1, 2, 1 and selected world 1, the walk opens index 0, then index 2, then runs out.
    ++scanPosition;
    if (server.world != selectedWorld) continue;
    link.open(server.address, server.port);
    waitDue = Client::now() + ms(prm().connectWaitTime);
    pauseDue = -1;
    return FormHandle::windowQuant();
  }

  // Every record failed: the player chooses again, also when the window was hidden by
  // their own ok.
  if (!interactive || (flags & hidden)) {
    show(true);
    // From now on a new list shows the window instead of starting a walk by itself.
    interactive = true;
  }
  scanPosition = -1;
  return FormHandle::windowQuant();
}
