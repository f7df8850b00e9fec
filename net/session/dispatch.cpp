// The dispatch of received messages: the chain of receivers and the session's own cases.
#include <algorithm>
#include <cmath>
#include <string>

#include "app/camera/camera.h"
#include "app/config/config.h"
#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "core/util/format.h"
#include "interface/controls/drag_drop.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "interface/forms/dialog_actions.h"
#include "interface/forms/form_handle.h"
#include "interface/text/markup.h"
#include "logic/records/storage_id.h"
#include "net/link/message_ids.h"
#include "net/login/server_texts.h"
#include "net/session/account_config.h"
#include "net/session/client.h"
#include "net/session/frame_time.h"
#include "net/session/live_forms.h"
#include "platform/clock.h"

namespace {

// Server-time messages older than this frame gap say nothing about the round trip.
constexpr std::int64_t kPingGapLimitMs = 500;
// Passed as the last argument of messageBox, as are the two below; the duel question passes 0
// there instead.
constexpr float kPartyInviteSeconds = 15;
constexpr float kBuddyInviteSeconds = 15;
constexpr float kGuildInviteSeconds = 20;
// Party frames change their layout past this many members.
constexpr size_t kPartyLayoutMembers = 4;

// Both ends belong to the range: 36 and 1000 are inside, 35 and 1001 are not. Ids outside it pass
// the first check of dispatch whether or not there is a player, so whatever handles them has to
// check for itself.
bool inGameRange(std::uint16_t id) { return id >= 36 && id <= 1000; }

// In-game messages that may come before the player's entity and the location exist.
bool allowedBeforeWorld(std::uint16_t id) {
  // Id 112 is also one of the player's messages. It passes the first check of dispatch without a
  // player and is then dropped by the player's branch.
  switch (id) {
    case 59: case 63: case 64: case 69: case 70: case 112: case 181: case 236:
      return true;
    default:
      return false;
  }
}

// Messages that the player's entity reads itself.
bool playerMessage(std::uint16_t id) {
  // 31 and the ids from 1012 up lie outside inGameRange, so the first check of dispatch doesn't
  // cover them. That is why the branch that uses this list tests player_ again.
  switch (id) {
    case 31: case 112: case 1012: case 1013: case 1016: case 1017: case 1018:
      return true;
    default:
      return false;
  }
}

// Copies the characters, so the result stays valid after a temporary from Localize or FormatString
// is gone.
std::u16string wide(const WideString& text) { return std::u16string(text.view()); }

// The template localized, then filled.
template <class... A>
std::u16string fill(std::u16string_view tmpl, const A&... args) {
  // Kept in a variable of its own because FormatString is given a pointer into it.
  const WideString localized = Localize(tmpl);
  return wide(FormatString(localized.c_str(), args...));
}

// An IPv4 address as the wire carries it (network order in the four bytes).
std::string dotted(std::uint32_t address) {
  // The lowest byte is printed first: 0x0100007F gives 127.0.0.1.
  return std::to_string(address & 0xff) + "." + std::to_string((address >> 8) & 0xff) + "." +
         std::to_string((address >> 16) & 0xff) + "." + std::to_string(address >> 24);
}

bool isCharacter(const SessionEntity& entity) { return isCharacterType(entity.typeWord()); }

// The milliseconds since a sent time of the ping messages (the millisecond clock).
float roundTrip(std::uint64_t sent) {
  // The subtraction is unsigned and the result is then read as signed, so a sent time slightly
  // ahead of the local clock gives a small negative number: now 1000 and sent 1010 give -10, not a
  // huge value.
  return static_cast<float>(static_cast<std::int64_t>(static_cast<std::uint64_t>(TimeMs()) - sent));
}

// Queues a message that is nothing but its id. Without a current client nothing is sent.
void queueEmpty(std::uint16_t id) {
  if (Client* client = currentClient()) {
    PacketWriter message(id);
    client->link.queuePacket(message);
  }
}

// The answers of the session's yes/no boxes. Each sends its answer and nothing more.
class Op final : public MessageBoxAction {
 public:
  // The client is looked up when the answer comes, not when the box is opened. If there is none by
  // then, the answer is dropped.
  void exec(bool answer) override {
    if (Client* client = currentClient()) {
      PacketWriter message(CA_PARTY_INVITE);
      message.putU8(answer ? 1 : 0);
      client->link.queuePacket(message);
    }
  }
};

class DuelOp final : public MessageBoxAction {
 public:
  // Yes and no are two different message ids without a body, unlike the other boxes here, which
  // send one id with a byte of 1 or 0.
  void exec(bool answer) override { queueEmpty(answer ? CA_DUEL_ACCEPT : CA_DUEL_REJECT); }
};

class BuddyOp final : public MessageBoxAction {
 public:
  // The inviter's id has to be kept until the answer, because the result message names the inviter
  // before the yes/no byte.
  explicit BuddyOp(std::uint32_t inviter) : inviter_(inviter) {}
  void exec(bool answer) override {
    if (Client* client = currentClient()) {
      PacketWriter message(CQ_BUDDY_INVITE_RESULT);
      message.putU32(inviter_);
      message.putU8(answer ? 1 : 0);
      client->link.queuePacket(message);
    }
  }

 private:
  std::uint32_t inviter_;
};

class GuildOp final : public MessageBoxAction {
 public:
  void exec(bool answer) override {
    if (Client* client = currentClient()) {
      PacketWriter message(CA_GUILD_INVITE_RESULT);
      message.putU8(answer ? 1 : 0);
      client->link.queuePacket(message);
    }
  }
};

// A list counted by the server of fixed-size records: room for no more than the
// message still holds, and the records read before a failed read are kept.
template <size_t N>
void readRecords(PacketReader& reader, std::vector<std::array<std::uint8_t, N>>& out) {
  // The old list goes first, so a count of 0 leaves it empty, and a failed read leaves the new
  // records without any of the old ones.
  out.clear();
  const std::uint16_t count = reader.getU16();
  // The count comes from the message and may promise more than it holds. With a count of 1000, 40
  // bytes left and N of 8, room is made for 5 records; the loop then ends at the sixth read.
  out.reserve(std::min<size_t>(count, reader.remaining() / N));
  for (std::uint16_t i = 0; i < count; ++i) {
    std::array<std::uint8_t, N> record;
    if (!reader.getBytes(record.data(), N)) break;
    out.push_back(record);
  }
}

}  // namespace

// The chat gets the text as it is, while the feed gets it with its markup escaped. The chat line
// is added even when there is no client, since only the feed needs one.
void ShowSystemMessage(const std::u16string& text, int channel, const std::u16string& author, bool toFeed) {
  chatPort().addMessage(text, channel, author);
  if (!toFeed) return;
  if (Client* client = currentClient())
    if (Form* messages = client->showMessageForm()) gameWindows().addMessage(*messages, EscapeMarkup(text), 0);
}

// A binary search, so party must stay sorted by id; updatePartyMember inserts with the same
// comparison to keep it so. The pointer is good only until members are added or removed.
PartyMember* Client::findPartyMember(std::uint32_t id) {
  auto it = std::lower_bound(party.begin(), party.end(), id,
                             [](const PartyMember& m, std::uint32_t key) { return m.id < key; });
  // lower_bound stops at the first id that isn't smaller, which may be another member: with ids 3
  // and 7, a search for 5 lands on 7 and must give null.
  return it != party.end() && it->id == id ? &*it : nullptr;
}

// Tells the server that a move it ordered has been carried out. It is sent after SA_TELEPORT, and
// after SA_CLIENT_FIX_POS when that names the player's own entity.
void Client::sendTeleported() {
  PacketWriter message(CA_TELEPORTED);
  link.queuePacket(message);
}

// Takes the received frames one after another until the link has no whole frame to give or a
// message ends the pass. The time since the previous call is stored first, because the ping cases
// judge their samples by it.
void Client::receiveQuant() {
  const std::int64_t t = TimeMs();
  frameGap = t - lastReceiveTime;
  lastReceiveTime = t;
  PacketReader reader;
  while (link.takeFrame(reader) == FrameStatus::Frame) {
    // The link is marked busy just while a message is handled. The mark is cleared before ends is
    // looked at, so the early return can't leave it set.
    link.setBusy(true);
    const bool ends = dispatch(reader);
    link.setBusy(false);
    // Frames still in the link are not taken in this call.
    if (ends) return;
  }
}

// Offers a message to the receivers in a fixed order: entity actions, open windows, the player's
// entity, the storage owner, and last handleMessage. True means that a window, the player or the
// storage branch took it, and receiveQuant then stops for this call; false lets it go on with the
// next frame, also when the message was dropped.
bool Client::dispatch(PacketReader& reader) {
  const std::uint16_t id = reader.id();
  SessionLocation* location = locationHolder().current();
  // Behind this line a message of the in-game range that isn't listed as allowed early can count
  // on both player_ and a location. One that comes too soon is dropped, not kept for later.
  if (inGameRange(id) && !allowedBeforeWorld(id) && (!player_ || !location)) return false;

  if (id >= 80 && id <= 96) {
    SessionEntity* entity = player_;
    // Ids 80 to 89 begin with the id of the entity that acts; 90 to 96 carry none and mean the
    // player, so nothing is read for them here. player_ can't be null at this point, as the whole
    // range passes through the check above.
    if (id <= 89) {
      const std::uint32_t entityId = reader.getU32();
      entity = reader.failed() ? nullptr : findEntity(entityId);
    }
    // The message ends here even if the entity is unknown, so windows and the later receivers
    // don't see ids 80 to 96.
    if (entity) deliverEntityAction(*entity, reader);
    return false;
  }

  GameWindowsPort& windows = gameWindows();
  // Windows come before the player and the session's own cases: once one has taken the message,
  // nothing below runs for it.
  if (forEachLive(forms, [&](Form& window) { return windows.readPacket(window, reader); })) return true;

  if (playerMessage(id)) {
    // The player's messages come only while its entity exists; one that arrives before is
    // dropped.
    if (!player_) return false;
    player_->readPacket(reader);
    return true;
  }

  // The owner is compared with the player first, so the player's own storage is found without
  // asking the location. The message counts as taken even when its owner isn't found.
  if (id == SA_TOTORO_STORAGE) {
    if (!player_) return false;
    const std::uint32_t entityId = reader.getU32();
    SessionEntity* entity = nullptr;
    if (!reader.failed()) {
      if (entityId == player_->serverId())
        entity = player_;
      else if (location)
        entity = location->findObject(entityId);
    }
    if (entity) entity->readPacket(reader);
    return true;
  }

  handleMessage(reader);
  return false;
}

// All three values are read before one is stored, so a cut-short message leaves the earlier
// account data whole. In SA_AUTH_OK the character list follows in the same reader, so the number
// and sizes of the reads here matter to it.
void Client::readAccountInfo(PacketReader& reader) {
  const std::uint64_t premium = reader.getU64();
  const std::uint32_t money = reader.getU32();
  const std::uint32_t account = reader.getU32();
  if (reader.failed()) return;
  premiumEnd = static_cast<std::int64_t>(premium);
  realMoney = static_cast<std::int32_t>(money);
  if (Config* config = Config::globalPtr()) config->accountId = account;
}

// The null check lets callers pass on the result of an opening function directly. Without a window
// the message is left unread.
void Client::giveMessage(Form* window, PacketReader& reader) {
  if (window) gameWindows().readPacket(*window, reader);
}

void Client::handleMessage(PacketReader& reader) {
  GameWindowsPort& windows = gameWindows();
  // This is the location at the time the message came. Cases that drop it from the holder clear
  // its entities first and don't use this pointer afterwards.
  SessionLocation* location = locationHolder().current();
  Config* config = Config::globalPtr();
  const std::uint16_t id = reader.id();
  // The entity that the message's leading u32 names (the rest of the message is
  // dropped when there is none).
  const auto addressed = [&]() -> SessionEntity* {
    // Each call takes four bytes from the reader, so it must come before the other fields are
    // read, and once for each entity the message names.
    const std::uint32_t entityId = reader.getU32();
    return reader.failed() ? nullptr : findEntity(entityId);
  };
  const auto openNamed = [&](GameWindow type, std::string_view name) {
    GameWindowArgs args;
    args.name = name;
    return showOrCreate(type, args);
  };

  switch (id) {
    case SA_PROTOCOL_OK: {
      // The offset is server time minus local time, cut to 32 bits: server 1000 and local 940 give
      // 60. Unsigned subtraction lets a server clock that is behind come out negative.
      // SQ_DUEL_WAIT_BEGINNING uses it to turn a server time into a local one.
      const std::int64_t serverTime = reader.getI64();
      serverTimeOffset = static_cast<std::int32_t>(static_cast<std::uint32_t>(serverTime) -
                                                   static_cast<std::uint32_t>(plat::unixTime()));
      PacketWriter auth(CQ_AUTH);
      // Without a config two empty strings take the place of login and hash, so the message still
      // has both of its fields.
      if (config) {
        auth.writeWString(config->login);
        auth.writeNarrow(config->passwordHash);
      } else {
        auth.writeUtf8("");
        auth.writeUtf8("");
      }
      link.queuePacket(auth);
      break;
    }
    case SA_ERROR: {
      const std::int32_t code = reader.getI32();
      // The template is picked by the code and localized before it is filled; formatServerText
      // gets the reader standing just after the code.
      const std::u16string text = formatServerText(wide(Localize(serverErrorText(code).view())), reader);
      showError(text.c_str());
      break;
    }
    case SA_AUTH_OK: {
      // A new login starts from nothing: windows first, then the entities, which need the
      // location, and then the location itself.
      closeForms(0);
      clearLocationEntities(location);
      locationHolder().drop();
      readAccountInfo(reader);
      std::vector<CharacterRecord> characters;
      readCharacterList(reader, characters);
      const int index = config ? config->charIndex : 0;
      // A saved index that fits the list enters the game without asking. With three characters, 0
      // to 2 are selected, while -1 or 3 shows the login window. Without a config the index is 0,
      // so the first character is taken; an empty list leads to the login window in any case.
      if (index >= 0 && static_cast<size_t>(index) < characters.size()) {
        PacketWriter select(CQ_SELECT_CHAR);
        select.putU32(static_cast<std::uint32_t>(index));
        select.putU32(0);
        link.queuePacket(select);
      } else {
        showLogin();
      }
      break;
    }
    case 10: {
      const std::uint32_t address = reader.getU32();
      const std::int64_t time = reader.getI64();
      const std::uint32_t previous = reader.getU32();
      std::u16string line;
      // The same address on both sides means that the session was picked up again from the same
      // place, so neither address nor time is shown.
      if (address == previous) {
        line = wide(Localize(u"Сессия восстановлена..."));
      } else {
        // A time the local clock cannot show is given as its number.
        std::u16string shown = wide(FormatTime("%Y-%m-%d %H:%M:%S", time));
        if (shown.empty())
          for (char c : std::to_string(time)) shown += static_cast<char16_t>(c);
        line = fill(u"Сессия переподключена с адреса:\"<S>\". Предудыщая сессия подключена: \"<S>\" c адреса:\"<S>\"",
                    dotted(address), shown, dotted(previous));
      }
      chatPort().addMessage(line, kNoticeChannel, u"");
      break;
    }
    case SA_WAITQUEUE:
      giveMessage(openQueue(), reader);
      break;
    case SA_RECONNECT_CLOSE: {
      const std::uint32_t address = reader.getU32();
      const std::u16string text =
          fill(u"Обнаружено повторное подключение клиента с адреса:\"<S>\". Текущая сессия закрыта!!!", dotted(address));
      showError(text.c_str());
      break;
    }
    case SQ_PREMIUM_CHANGE: {
      // Read just to get to the premium time behind it.
      reader.getU32();
      const std::uint64_t premium = reader.getU64();
      if (!reader.failed()) premiumEnd = static_cast<std::int64_t>(premium);
      break;
    }
    case SA_GAME_STARTED: {
      reader.skip(1);
      // The old player is let go before a new one is made. If none can be made, player_ stays null
      // and dispatch drops the in-game messages that need it.
      setPlayer(nullptr);
      if (SessionPlayer* created = entitiesPort().createPlayer()) {
        // The session knows the new player before its spawn data is read, so code reached from
        // readSpawn can already find it.
        setPlayer(created);
        created->readSpawn(reader);
      }
      state = ClientState::InGame;
      autoConnect = false;
      party.clear();
      chatPort().resetWindows();
      break;
    }
    case SA_CONNECT_PING: {
      const std::uint64_t sent = reader.getU64();
      // The message may have waited for as long as the last frame took, and that wait would be
      // counted as travel time. A gap of 499 ms is still accepted, 500 is not.
      if (frameGap < kPingGapLimitMs) pingRoundTrip.add(roundTrip(sent));
      break;
    }
    case SA_MESSAGE:
      readChatMessage(reader);
      break;
    case SA_WARNING:
    case SA_PARTY_ERROR:
    case SA_GUILD_MESSAGE:
    case SA_GAMEMSG: {
      // The text is made as for SA_ERROR, but it goes to the chat and the message feed instead of
      // an error window.
      const std::int32_t code = reader.getI32();
      ShowSystemMessage(formatServerText(wide(Localize(serverErrorText(code).view())), reader), kNoticeChannel, u"",
                        true);
      break;
    }
    case SQ_UPDATE_REAL:
      // The change is added as an unsigned number that wraps, so the server can also take money
      // away: 100 plus 0xFFFFFFCE gives 50. A signed sum could overflow.
      realMoney = static_cast<std::int32_t>(static_cast<std::uint32_t>(realMoney) + reader.getU32());
      break;
    case SQ_LOAD_LOCATION:
      loadLocation(reader);
      break;
    case SQ_CLOSE_NOW:
      reset();
      connect();
      break;
    case SA_CHANGE_CHAR:
      changingCharacter = false;
      closeForms(0);
      clearLocationEntities(location);
      locationHolder().drop();
      // The player asked for another character: the selection shows itself, where a
      // hidden one would play the saved slot again as soon as the list came.
      if (Form* selection = openSelectChar()) gameWindows().show(*selection, true);
      break;
    case SA_INSERT_INTER_PC:
      spawnEntity(reader);
      break;
    case SA_REMOVE_INTER_PC:
    case SA_REMOVE_INTER_OBJ:
      removeEntity(reader);
      break;
    case SA_UPDATE_INTER_PC_POS:
      // One message holds updates for several entities, each behind its own id. The length of an
      // update is known only to the entity that reads it, so an unknown id ends the loop and the
      // updates after it are dropped.
      while (!reader.atEnd() && !reader.failed()) {
        SessionEntity* entity = addressed();
        if (!entity) break;
        entity->readPositionUpdate(reader);
      }
      break;
    case SA_INSERT_INTER_OBJ:
      dropItem(reader);
      break;
    case SA_TELEPORT: {
      player_->applyTeleport(reader);
      // The answer is queued after the new position has been applied.
      sendTeleported();
      if (module_camera_processor_c* camera = module_camera_processor_c::instance())
        if (dynamic_cast<camctl_lookatplayer_c*>(camera->controller())) camera->followPlayer();
      // loadLocation puts the loading window here. If it is still held, this teleport is the one
      // that completes entering a location, and the game interface is built now.
      if (held[kHeldLoading].get()) buildGameInterface();
      break;
    }
    case SA_PARTY_REMOVE: {
      // A cut-short message reads id 0, which would clear the whole party.
      const std::uint32_t id = reader.getU32();
      if (!reader.failed()) removePartyMember(id);
      break;
    }
    case SQ_PARTY_INVITE:
    case SQ_PARTY_JOIN: {
      const std::u16string name = reader.readString();
      // An ignored name gets no chat line, no box and no answer to the server.
      if (accountConfig().isIgnored(WideString(std::u16string_view(name)))) break;
      const std::u16string_view tmpl = id == SQ_PARTY_INVITE ? u"<s> приглашает в группу" : u"<s> хочет вступить в группу";
      chatPort().addMessage(fill(tmpl, name), kNoticeChannel, u"");
      // The name is escaped for the box but not for the chat line above, so that characters of the
      // name aren't taken for markup in the box.
      messageBox(fill(tmpl, EscapeMarkup(name)), new Op, u"", u"", kPartyInviteSeconds);
      break;
    }
    case SA_PARTY_MEMBER_UPDATE:
      updatePartyMember(reader);
      break;
    case SA_PARTY_SET_LEADER:
      // The flag is taken from everyone before it is given to the new leader, so two members can't
      // hold it at once. An id that isn't in the party leaves the old leader in place.
      if (PartyMember* leader = findPartyMember(reader.getU32())) {
        for (PartyMember& member : party) member.flags &= ~PartyMember::kLeader;
        leader->flags |= PartyMember::kLeader;
      }
      break;
    case SA_PARTY_MEMBER_UPDATEHPSP: {
      const std::uint32_t memberId = reader.getU32();
      const std::uint32_t hp = reader.getU32();
      const std::uint32_t sp = reader.getU32();
      PartyMember* member = findPartyMember(memberId);
      // Both values are stored together or not at all, so a cut-short message can't leave one new
      // and one old.
      if (member && !reader.failed()) {
        member->hp = hp;
        member->sp = sp;
      }
      break;
    }
    case SA_PARTY_MEMBER_UPDATEFAR: {
      const std::uint32_t memberId = reader.getU32();
      const std::uint8_t far = reader.getU8();
      PartyMember* member = findPartyMember(memberId);
      if (member && !reader.failed())
        member->flags = far ? (member->flags | PartyMember::kFar) : (member->flags & ~PartyMember::kFar);
      break;
    }
    case SA_PARTY_OPTIONS: {
      const std::uint32_t options = reader.getU32();
      if (reader.failed()) break;
      partyOptions = options;
      const PartyMember* self = findPartyMember(player_->serverId());
      const bool leader = self && (self->flags & PartyMember::kLeader);
      // The two toggles close the window of a player who doesn't lead and open it again after
      // partyOptions has changed. A leader's window is left alone. A player missing from the party
      // list counts as not leading.
      if (heldForm(kHeldPartyOptions, false) && !leader) {
        togglePartyOptions(true);
        togglePartyOptions(true);
      }
      break;
    }
    case SA_BANNER_UPDATE:
      if (SessionEntity* entity = addressed()) entity->readBanner(reader);
      break;
    case SQ_INFANTAS_LIST:
      if (player_) player_->readInfantas(reader);
      break;
    case SA_CAST_CANCEL:
      if (SessionEntity* entity = addressed()) entity->setCasting(0, 0);
      break;
    case SA_UPDATE_IPC_WM:
      if (SessionEntity* entity = addressed()) entity->readWalkMode(reader);
      break;
    case SA_ACTION:
      readAction(reader);
      break;
    case SQ_BEGIN_HIT:
      // Starts a hold for what the hit brings about: until this time spawnEntity keeps new pawns
      // waiting, and dropItem uses it as the due time of dropped items. SQ_END_HIT sets it back to
      // -1.
      if (SessionEntity* entity = addressed()) actionHoldUntil = entity->takeFirstHitTime();
      break;
    case SQ_END_HIT:
      actionHoldUntil = -1;
      break;
    case SQ_NATURAL_DEATH:
      if (SessionEntity* entity = addressed()) entity->die();
      break;
    case SQ_JUMP:
      if (SessionEntity* entity = addressed()) {
        // The movement comes before the turn in the message. It has been handed to the entity even
        // if the yaw after it is missing; then just the turn is left out.
        entity->readMovement(reader, false);
        const float yaw = reader.getF32();
        if (!reader.failed()) entity->turnTo(yaw);
      }
      break;
    case SQ_CHANGE_ABILITIES_COOLDOWN: {
      // The ids after the factor have no count and run to the end of the message. An odd last byte
      // is left over: 7 bytes give 3 ids.
      const float factor = reader.getF32();
      if (reader.failed()) break;
      std::vector<std::uint16_t> abilities;
      abilities.reserve(reader.remaining() / 2);
      while (reader.remaining() >= 2) abilities.push_back(reader.getU16());
      player_->scaleCooldowns(factor, abilities);
      break;
    }
    case SQ_UPDATE_TELEPORT_POINTS: {
      const std::uint8_t first = reader.getU8();
      if (!reader.failed()) player_->readTeleportPoints(reader, first != 0);
      break;
    }
    case SA_REVIVE:
      // One byte is passed over and the spawn data read, as in SA_GAME_STARTED, but into the
      // player that already exists.
      reader.skip(1);
      player_->readSpawn(reader);
      break;
    case SA_ITEM_EXCHANGE: {
      const std::uint32_t from = reader.getU32();
      const std::uint32_t to = reader.getU32();
      if (reader.failed()) break;
      // A drag in progress ends first (its source goes home or takes care of itself):
      // the item it carries may be one of those that move.
      if (dynamic_cast<DropSource*>(ui().capture.get())) ui().setCapture(nullptr, false);
      // The items must have moved before the two slots are refreshed, or the windows would show
      // the old contents.
      player_->exchangeItems(from, to, reader);
      refreshStorageSlot(from);
      refreshStorageSlot(to);
      player_->saveQuickBar();
      if (Form* bag = held[kHeldStorage + IS_BAG].get()) windows.refreshMoney(*bag);
      break;
    }
    case SA_ACTION_EQUIP:
      if (SessionEntity* entity = addressed()) {
        // The second byte tells whether item data follows. If it is 0, equipSlot gets null instead
        // of the reader and has nothing to read.
        const std::uint8_t slot = reader.getU8();
        const bool present = reader.getU8() != 0;
        if (!reader.failed()) entity->equipSlot(slot, present ? &reader : nullptr);
      }
      break;
    case SQ_SET_TARGET:
      if (SessionEntity* entity = addressed()) {
        const std::uint32_t target = reader.getU32();
        // The result of findEntity goes on unchecked by intent of the call: an id that names no
        // entity passes null as the target.
        if (!reader.failed()) entity->setTarget(findEntity(target));
      }
      break;
    case SQ_RESET_TALENTS:
      player_->clearTalents();
      if (Form* qbar = held[kHeldStorage + IS_QBAR].get()) windows.rebuildGrid(*qbar);
      // Hidden too: a hidden window's pending edits would otherwise be sent against the
      // cleared talents by the next apply.
      if (Form* abilities = findForm("abilities")) windows.resetAbilities(*abilities);
      break;
    case SA_CHAR_INFO:
      // Character data is read only into an entity of a character type; for others the rest of the
      // message is dropped.
      if (SessionEntity* entity = addressed(); entity && isCharacter(*entity)) entity->readCharInfo(reader);
      break;
    case SA_NPC_MAIN_DIALOG: {
      removeWindow(held[kHeldNpc].get());
      // The message names no entity, so the dialog is tied to the player's target, and only if
      // that is an NPC. An earlier dialog has been removed by now, so this case begins with a new
      // window.
      SessionEntity* target = player_->target();
      GameWindowArgs args;
      args.name = "npc";
      args.entity = target && target->isNpc() ? target : nullptr;
      Form* dialog = addForm(windows.create(GameWindow::Npc, args));
      held[kHeldNpc] = dialog;
      if (dialog) windows.npcReadSnap(*dialog, reader);
      break;
    }
    case SA_NPC_QUEST_DIALOG: {
      const std::uint32_t npc = reader.getU32();
      if (reader.failed()) break;
      Form* dialog = held[kHeldNpc].get();
      // Unlike the main dialog, a quest page reuses the open window. A new one is made just when
      // there is none, and its entity is then taken from the id in the message.
      if (!dialog) {
        GameWindowArgs args;
        args.name = "npc";
        args.entity = findEntity(npc);
        dialog = addForm(windows.create(GameWindow::Npc, args));
        held[kHeldNpc] = dialog;
      }
      if (dialog) windows.npcReadSnap(*dialog, reader);
      break;
    }
    case SA_NPC_CLOSE_DIALOG:
      if (Form* dialog = held[kHeldNpc].get()) windows.npcClose(*dialog);
      break;
    case SA_NPC_SNAP_DIALOG:
      if (Form* dialog = held[kHeldNpc].get()) windows.npcReadSnap(*dialog, reader);
      break;
    case CQ_TRADE_INVITE: {
      Form* frame = held[kHeldTargetFrame].get();
      if (frame) windows.closeFrameMenu(*frame);
      SessionEntity* inviter = addressed();
      if (!inviter) break;
      if (frame) windows.setFrameTarget(*frame, inviter);
      setTradePartner(inviter);
      // The invitation is answered at once without asking the player: refused if the settings
      // reject trades or the inviter is ignored, accepted otherwise.
      const bool refuse = (config && config->rejectTrade) || accountConfig().isIgnored(WideString(inviter->name()));
      queueEmpty(refuse ? CQ_TRADE_CANCEL : CQ_TRADE_ACCEPT_INVITE);
      break;
    }
    case SQ_TRADE_BEGIN:
      openTrade();
      break;
    case CQ_TRADE_ACCEPT:
      if (Form* trade = findForm("trade")) windows.tradePartnerAccepted(*trade);
      break;
    case SQ_TRADE_END:
      if (Form* trade = findForm("trade")) {
        windows.tradeFinished(*trade);
        windows.close(*trade);
      }
      break;
    case SQ_TRADE_RESET_ACCEPT:
      if (Form* trade = findForm("trade")) windows.tradeResetAccept(*trade);
      break;
    case SA_SHOP_OPEN:
    case SA_DYNSHOP_STORAGE:
      giveMessage(openNpcShop(), reader);
      break;
    case SA_DEACTIVATE_NPCOP:
      // The id is read but not used: the windows in the list are closed whichever entity it names.
      reader.getU32();
      for (const char* name : {"npcShop", "warehouse", "createGuild", "warehouseGuild", "mail", "grind", "infantas"})
        removeForm(name);
      break;
    case SA_SLOT_BUY:
      // The new slot counts are read before the grids that are built from them. Of the two other
      // storages only one is rebuilt: the second is looked at when no warehouse is held.
      player_->readSlotCounts(reader);
      if (Form* bag = held[kHeldStorage + IS_BAG].get()) windows.rebuildGrid(*bag);
      if (Form* warehouse = heldForm(kHeldStorage + IS_WAREHOUSE, false))
        windows.rebuildGrid(*warehouse);
      else if (Form* other = heldForm(kHeldStorage + 14, false))
        windows.rebuildGrid(*other);
      break;
    case CQ_DUEL_INVITE: {
      SessionEntity* inviter = addressed();
      if (!inviter) break;
      const std::u16string name = inviter->name();
      if (accountConfig().isIgnored(WideString(std::u16string_view(name)))) break;
      // Entity and name are kept separately for the messages that follow. SQ_DUEL_BEGIN can thus
      // still print the name when the partner's entity is gone.
      duelPartner = inviter;
      duelPartnerName = name;
      Form* box = messageBox(fill(u"<s> приглашает вас на дуэль", EscapeMarkup(name)), new DuelOp, u"", u"", 0);
      if (box) windows.setDistanceObject(*box, inviter);
      break;
    }
    case SA_DUEL_ERROR:
      removeForm("messageBoxYesNo");
      if (Form* messages = findForm("message")) windows.clearDuelPanel(*messages);
      break;
    case SQ_DUEL_WAIT_BEGINNING: {
      const std::uint64_t start = reader.getU64();
      // The start on the local clock; the subtraction wraps instead of overflowing.
      const std::int64_t localStart = static_cast<std::int64_t>(start - static_cast<std::uint64_t>(
                                                                            static_cast<std::int64_t>(serverTimeOffset)));
      const std::int64_t seconds =
          static_cast<std::int64_t>(static_cast<std::uint64_t>(localStart) - static_cast<std::uint64_t>(plat::unixTime()));
      // With an offset of 60, a start at server time 1012 is 952 on the local clock; at local time
      // 940 that leaves 12 seconds, and a quarter of it, 3, goes to the window. A start that has
      // already passed counts as 0, not as a negative time.
      const float s = static_cast<float>(std::max<std::int64_t>(seconds, 0));
      if (Form* messages = showMessageForm()) windows.setDuelCountdown(*messages, s * 0.25f, -1);
      break;
    }
    case SQ_DUEL_BEGIN: {
      // The partner's entity may have left since the invitation, so it is checked; the player's
      // flag is set either way.
      if (SessionEntity* partner = duelPartner.get()) partner->setStateFlags(partner->stateFlags() | kEntityDuelling);
      player_->setStateFlags(player_->stateFlags() | kEntityDuelling);
      chatPort().addMessage(fill(u"<s> и <s> начали дуэль", duelPartnerName, player_->name()), kNoticeChannel, u"");
      break;
    }
    case SQ_DUEL_END: {
      const std::uint8_t result = reader.getU8();
      const std::uint8_t pending = reader.getU8();
      if (reader.failed()) break;
      // showDuelResult takes no arguments, so what it is to show must be stored before the call.
      duelResult = result;
      duelResultPending = pending;
      showDuelResult();
      if (SessionEntity* partner = duelPartner.get()) partner->setStateFlags(partner->stateFlags() & ~kEntityDuelling);
      player_->setStateFlags(player_->stateFlags() & ~kEntityDuelling);
      // Runs after the duelling flag is cleared, so the check sees the player as no longer in a
      // duel.
      player_->checkAbilityUse();
      break;
    }
    case SA_PVP_SESSION_UPDATE:
      player_->readPvpValues(reader);
      break;
    case SA_PVP_RESULTS: {
      GameWindowArgs args;
      args.name = "pvpComplete";
      Form* results = windows.create(GameWindow::PvpComplete, args);
      // The window reads its results before it is added to the session's windows, so it is already
      // filled when it joins them.
      giveMessage(results, reader);
      addForm(results);
      break;
    }
    case SA_COLLECT:
    case SA_COLLECT_OK:
    case SA_COLLECT_BREAK: {
      SessionEntity* collector = addressed();
      if (!collector) break;
      const std::uint32_t objectId = reader.getU32();
      SessionEntity* object = reader.failed() ? nullptr : findEntity(objectId);
      // SA_COLLECT begins the work, and the other two ids end it, by success or by a break. The
      // object is told only of the end, with true for success, and the player's frame changes only
      // if the player is the collector.
      const bool begins = id == SA_COLLECT;
      if (begins)
        collector->beginCollect(object);
      else
        collector->endCollect();
      if (collector == player_)
        if (Form* frame = held[kHeldPlayerFrame].get()) windows.showCollect(*frame, begins, object);
      if (!begins && object) object->collected(id == SA_COLLECT_OK);
      break;
    }
    case SA_MOB_THREAT:
    case SA_MOB_AGGRO:
      if (SessionEntity* entity = addressed()) {
        const std::uint8_t mark = reader.getU8();
        if (id == SA_MOB_THREAT)
          entity->setThreat(mark);
        else
          entity->setAggro(mark);
      }
      break;
    case SA_GUILD_LOCK_RESULT: {
      const bool ok = reader.getU8() != 0;
      if (Form* create = findForm("createGuild")) windows.setCreateGuildState(*create, ok ? 2 : 1);
      break;
    }
    case SA_GUILD_UPDATE:
      if (SessionEntity* entity = addressed()) entity->readGuild(reader);
      break;
    case SQ_GUILD_INVITE: {
      const std::u16string inviter = reader.readString();
      const std::u16string guild = reader.readString();
      // Both strings are read by now, and an ignored inviter is dropped without an answer to the
      // server.
      if (accountConfig().isIgnored(WideString(std::u16string_view(inviter)))) break;
      messageBox(fill(u"<s> приглашает вас в гильдию \"<s>\", принять приглашение?", EscapeMarkup(inviter),
                      EscapeMarkup(guild)),
                 new GuildOp, u"", u"", kGuildInviteSeconds);
      break;
    }
    case SA_GUILD_INFO: {
      const std::uint32_t guild = reader.getU32();
      const std::uint32_t rank = reader.getU32();
      const std::u16string name = reader.readString();
      if (!reader.failed()) player_->setGuildInfo(guild, rank, name);
      break;
    }
    case SA_GUILD_INFO_EX:
      giveMessage(openNamed(GameWindow::Guild, "guild"), reader);
      break;
    case SA_GUILD_GET_WAREHOUSE:
      giveMessage(openWarehouseGuild(), reader);
      break;
    case SQ_INVITE_BUDDY: {
      const std::uint32_t inviter = reader.getU32();
      const std::u16string name = reader.readString();
      messageBox(fill(u"<s> желает стать вашим другом. Принять приглашение?", EscapeMarkup(name)), new BuddyOp(inviter),
                 u"", u"", kBuddyInviteSeconds);
      break;
    }
    case SA_CASTLES: {
      // The list opens the window if it isn't there yet, whereas SA_CASTLE_INFO below fills in a
      // window that exists and is otherwise dropped.
      Form* castles = findForm("castles");
      if (!castles) {
        GameWindowArgs args;
        args.name = "castles";
        castles = addForm(windows.create(GameWindow::Castles, args));
      }
      if (castles) windows.readCastles(*castles, reader);
      break;
    }
    case SA_CASTLE_INFO:
      if (Form* castles = findForm("castles")) windows.readCastleInfo(*castles, reader);
      break;
    case SA_CASTLE_KEYS:
      readRecords(reader, castleKeys);
      break;
    case SA_CASTLE_PORTALS:
      readRecords(reader, castlePortals);
      break;
    case SQ_NOTIFY_EVENT: {
      notices.clear();
      const std::uint16_t count = reader.getU16();
      // An entry takes at least 2 + 8 + 8 + 2 + 4 + 1 bytes.
      notices.reserve(std::min<size_t>(count, reader.remaining() / 25));
      for (std::uint16_t i = 0; i < count; ++i) {
        EventNotice notice;
        notice.parameter = reader.readString();
        notice.expiry = reader.getI64();
        notice.eventTime = reader.getI64();
        notice.kind = reader.getU16();
        notice.id = reader.getU32();
        notice.chatOnly = reader.getU8();
        // An entry cut short is thrown away, while the complete ones before it stay and are still
        // shown.
        if (reader.failed()) break;
        notices.push_back(std::move(notice));
      }
      Form* notification = findForm("notification");
      if (!notification) notification = openNamed(GameWindow::Notification, "notification");
      // The window's own step, held: it may close the window.
      if (auto* window = dynamic_cast<FormHandle*>(notification)) {
        SharedRef<Form> hold(notification);
        window->windowQuant();
      }
      break;
    }
    case SA_IOB_STATE: {
      const std::uint32_t object = reader.getU32();
      const std::uint32_t visual = reader.getU32();
      if (!reader.failed()) location->setObjectVisualState(object, visual);
      break;
    }
    case SQ_CLIENT_SIGNAL:
      if (SessionEntity* entity = addressed()) {
        const std::uint8_t kind = reader.getU8();
        const std::uint8_t value = reader.getU8();
        if (reader.failed()) break;
        // Kind 0 sets a stance and is meant for characters alone; kind 1 shows an emotion on
        // whichever entity is named. Other kinds do nothing.
        if (kind == 0 && isCharacter(*entity))
          entity->setStance(value);
        else if (kind == 1)
          entity->showEmotion(value);
      }
      break;
    case SA_ECHO_TEST_0: {
      const std::uint64_t sent = reader.getU64();
      if (frameGap < kPingGapLimitMs) echoRoundTrip.add(roundTrip(sent));
      // The deadline moves with every echo, also when the sample above was left out because of a
      // long frame. The setting is in seconds: 30 gives 30000 ms from now.
      echoDeadline = now() + static_cast<std::int32_t>(prm().keepConnectionTime * 1000.0f);
      break;
    }
    case SQ_QBAR:
      if (player_) player_->readQuickBar(reader);
      break;
    case SQ_ACCONF:
      readAccountConfig(reader);
      break;
    case SQ_PRIVS_UPDATE: {
      const std::uint64_t privileges = reader.getU64();
      if (player_ && !reader.failed()) player_->setPrivileges(privileges);
      break;
    }
    case SA_STATS:
      giveMessage(openPlayersList(), reader);
      break;
    case SA_HEXAGONS:
    case SA_HEXAGON_MOVE:
    case SA_HEXAGON_SHAKING:
      if (location) location->hexagonsMessage(id, reader);
      break;
    case SA_DYNAMIC_UNPASS:
      if (location) location->applyDynamicUnpass(reader);
      break;
    case SA_CLIENT_FIX_POS:
      if (!player_) break;
      if (SessionEntity* entity = addressed()) {
        const float x = reader.getF32();
        const float y = reader.getF32();
        // The third number isn't used, but reading it lets a message cut short there be noticed
        // before the entity is touched.
        reader.getF32();
        if (reader.failed()) break;
        // The movement under way is ended before the position is set. Only a correction of the
        // player's own entity is confirmed to the server.
        entity->stopMoving(true);
        entity->setPosition(x, y);
        if (entity == player_) sendTeleported();
      }
      break;
    case SQ_TELEPORT_MENU:
      giveMessage(openPvpStart(), reader);
      break;
    default:
      break;
  }
}

void Client::readChatMessage(PacketReader& reader) {
  // Bit 13 of the flags says that an author follows the text, bit 14 marks a startup message, and
  // bits 8 to 11 are the kind. Flags of 0x2500, for example, mean an author and kind 5.
  const std::uint32_t flags = reader.getU32();
  const std::u16string text = reader.readString();
  std::u16string author;
  if (flags & (1u << 13)) {
    author = reader.readString();
    // The name is compared before the colon is added, as the ignore list would not match it
    // afterwards.
    if (accountConfig().isIgnored(WideString(std::u16string_view(author)))) return;
    author += u": ";
  }
  // The kind is a nibble of the server's flags; kinds without a channel are dropped.
  const std::uint32_t kind = (flags >> 8) & 15;
  // The nibble can be up to 15, so this check also keeps the table from being read past its end.
  if (kind >= std::size(ChatChannelByKind)) return;
  chatPort().addMessage(text, ChatChannelByKind[kind], author);
  const bool startup = (flags & (1u << 14)) != 0;
  // Messages of other kinds end in the chat. Kind 5 and startup messages are also shown in the
  // message feed, where the startup colour wins if both apply.
  if (kind != 5 && !startup) return;
  const Color4f colour = startup ? prm().startupMessageColor : prm().globalMessageColor;
  Color4f faded = colour;
  faded.a = prm().cnAlpha;
  // The author is drawn with the alpha from the settings and the text in its own colour. Both are
  // escaped, so that the two colour tags are the only markup in the row.
  const std::u16string row = ColorTagFromColor4f(faded, u"color") + EscapeMarkup(author) +
                             ColorTagFromColor4f(colour, u"color") + EscapeMarkup(text);
  if (Form* messages = showMessageForm()) gameWindows().addMessage(*messages, row, 0);
}

// Id 0 stands for the whole party. The frames are refreshed even if nobody was removed.
void Client::removePartyMember(std::uint32_t id) {
  const size_t before = party.size();
  if (id == 0)
    party.clear();
  else
    std::erase_if(party, [id](const PartyMember& m) { return m.id == id; });
  // True only when the size crosses the limit of 4: going from 5 to 4 changes the layout, going
  // from 4 to 3 or from 6 to 5 does not.
  refreshPartyFrames((before > kPartyLayoutMembers) != (party.size() > kPartyLayoutMembers));
}

// The record is read into a local member first, so a cut-short message changes neither the list
// nor the leader.
void Client::updatePartyMember(PacketReader& reader) {
  PartyMember member;
  member.id = reader.getU32();
  member.value = reader.getU32();
  member.name = reader.readString();
  member.hp = reader.getU32();
  member.hp2 = reader.getU32();
  member.sp = reader.getU32();
  member.sp2 = reader.getU32();
  member.flags = reader.getU32();
  if (reader.failed()) return;
  const size_t before = party.size();
  if (member.flags & PartyMember::kLeader)
    for (PartyMember& other : party) other.flags &= ~PartyMember::kLeader;
  // A known member is replaced as a whole, flags included, so a far mark set earlier lasts only if
  // this message carries it too.
  if (PartyMember* existing = findPartyMember(member.id)) {
    *existing = std::move(member);
  } else {
    // Inserting at this place keeps the order by id that findPartyMember needs: 5 goes between 3
    // and 7.
    auto at = std::lower_bound(party.begin(), party.end(), member.id,
                               [](const PartyMember& m, std::uint32_t key) { return m.id < key; });
    party.insert(at, std::move(member));
  }
  refreshPartyFrames((before > kPartyLayoutMembers) != (party.size() > kPartyLayoutMembers));
}

void Client::loadLocation(PacketReader& reader) {
  closeForms(0);
  GameWindowArgs args;
  args.name = "loading";
  // The held loading window is also the sign by which SA_TELEPORT knows that the interface has yet
  // to be built.
  held[kHeldLoading] = addForm(gameWindows().create(GameWindow::Loading, args));
  const std::uint32_t id = reader.getU32();
  LocationHolderPort& holder = locationHolder();
  if (SessionLocation* location = holder.current()) {
    // The player's entity stays; every other entity leaves with the location.
    clearLocationEntities(location);
    const std::int32_t previous = locationId;
    // locationId is the location before the current one. It is forgotten unless it is the current
    // one or the one being entered. With 1 before, 2 current and 3 asked for, 1 is forgotten and 2
    // is remembered; if 1 is asked for again, it is kept.
    if (previous != 0 && previous != location->id() && static_cast<std::uint32_t>(previous) != id)
      holder.forgetLocation(static_cast<std::uint32_t>(previous));
    locationId = location->id();
  }
  SessionLocation* entered = holder.enterLocation(id);
  // A location that can't be entered is reported to the player, and the server gets no ready
  // message for it.
  if (!entered) {
    const std::u16string text = fill(u"Локация <i> не найдена или доступ запрещен", id);
    showError(text.c_str());
    return;
  }
  PacketWriter ready(CA_LOCATION_READY);
  link.queuePacket(ready);
  if (player_) entered->addObject(player_);
}

// Makes an entity from the message and finds it a place. Past its creation it ends in one of three
// ways: kept in the delayed inserts, added to the location, or destroyed, so that none is left
// without an owner.
void Client::spawnEntity(PacketReader& reader) {
  const std::uint8_t kind = reader.getU8();
  if (reader.failed()) return;
  SessionEntity* entity = entitiesPort().create(kind);
  if (!entity) return;
  entity->readSpawn(reader);
  reader.skip(1);
  const std::uint32_t display = reader.getU32();
  // A record cut short names no entity that can be trusted.
  if (reader.failed()) {
    entity->destroy();
    return;
  }
  entity->setDisplayState(display);
  // The id can be asked for only now, as the entity gets it from its spawn data.
  const std::uint32_t id = entity->serverId();
  // A pawn that appears during a hit waits until the hit lands. delayedInsert provides the entry
  // for the id, and the lookup below then finds it and puts the entity there. Other types go
  // straight to the location unless their id is already waiting.
  if (isAfterNow(actionHoldUntil) && entity->typeWord() == kTypePawn) delayedInsert(id).due = actionHoldUntil;
  if (DelayedInsert* waiting = findDelayedInsert(id)) {
    // A second spawn of a waiting id replaces the first.
    if (waiting->entity) waiting->entity->destroy();
    waiting->entity = entity;
  } else if (SessionLocation* location = locationHolder().current()) {
    location->addObject(entity);
  } else {
    // There is no location to hold the entity and no entry waiting for it.
    entity->destroy();
  }
}

// The id may belong to an entity in the location or to one still waiting in the delayed inserts;
// the second place is searched only if the first has nothing.
void Client::removeEntity(PacketReader& reader) {
  const std::uint32_t id = reader.getU32();
  if (reader.failed()) return;
  SessionLocation* location = locationHolder().current();
  SessionEntity* entity = location ? location->findObject(id) : nullptr;
  // The player's own entity belongs to the session and never leaves this way.
  if (entity && entity != player_) {
    // The entity itself says how long its leaving takes. With 0 it is removed at once; otherwise
    // it is taken out of the location now and kept in delayedRemovals until the delay is over.
    const float delay = entity->beginRemoval();
    if (delay == 0) {
      location->removeObject(entity);
    } else {
      location->removeObjectById(id, true);
      DelayedRemoval removal;
      removal.due = DelayToDueTime(delay);
      removal.entity = entity;
      delayedRemovals.push_back(std::move(removal));
    }
    return;
  }
  if (entity) return;
  DelayedInsert* waiting = findDelayedInsert(id);
  if (!waiting) return;
  // The entity is taken out of the entry first, because waiting points into the list and is no
  // longer valid after the erase.
  SessionEntity* unseen = waiting->entity;
  delayedInserts.erase(delayedInserts.begin() + (waiting - delayedInserts.data()));
  if (unseen) unseen->destroy();
}

void Client::dropItem(PacketReader& reader) {
  SessionLocation* location = locationHolder().current();
  if (!location) return;
  // The task reads its own part of the message first, so the owner's id below starts where the
  // task stopped. The reference keeps the task alive until it has run or been handed to the owner.
  SharedRef<SessionTask> task(entitiesPort().readItemTask(reader));
  if (!task) return;
  const std::int32_t mode = task->dropMode();
  // In these modes the drop has no owner to wait for, so the id isn't read and the task runs at
  // once.
  if (mode == 2 || mode == 4 || mode == 5) {
    task->run();
    return;
  }
  const std::uint32_t ownerId = reader.getU32();
  SessionEntity* owner = reader.failed() ? nullptr : location->findObject(ownerId);
  // If the owner is missing from the location, the item is still dropped, just without a source or
  // a delay.
  if (!owner) {
    task->run();
    return;
  }
  task->setSource(owner);
  // By default the item waits for the hit that is being played. A chest loses its alive flag and
  // uses its own delay from the settings instead, whether or not there is a hold.
  std::int32_t due = actionHoldUntil;
  if (owner->typeWord() == kTypeChest) {
    owner->setStateFlags(owner->stateFlags() & ~kEntityAlive);
    due = DelayToDueTime(prm().chestDropDelay);
  }
  owner->addTask(due, task.get());
}
