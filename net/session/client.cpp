/*
 * Runs a game session frame by frame. quant decides from the state whether to ask for agreement,
 * log in or connect, turns link errors into the error window, then reads messages, queues pings
 * and movement reports and flushes them. reset is the common teardown: showLogin, connect and
 * showError run it before they put up their own window or connection, and the destructor runs it
 * too. Entities due to appear or vanish later wait in two queues worked off at the end of the
 * frame. Once the player is in a location, buildGameInterface puts up the game windows and ties
 * the chat input to its handlers.
 */
#include "net/session/client.h"
#include "net/session/frame_time.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/camera/camera.h"
#include "app/config/config.h"
#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "app/state/app_state.h"
#include "app/state/session_textures.h"
#include "core/util/clipboard_text.h"
#include "core/util/format.h"
#include "interface/controls/combo_box.h"
#include "interface/controls/edit_box.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "logic/records/storage_id.h"
#include "logic/schema/player.h"
#include "net/link/message_ids.h"
#include "net/login/login_form.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "net/session/account_config.h"
#include "refl/BinArchive.h"
#include "render/device/render_device.h"

namespace {

Client* g_client = nullptr;
TrafficCounters g_traffic;

// Truncation toward zero, as the ping payload carries its values.
std::int32_t truncated(float v) { return static_cast<std::int32_t>(std::trunc(v)); }

}  // namespace

// A ring of N shares: the slot's old share leaves the average and the new one enters, so no sum
// over the samples is needed. With N = 10 a first value of 50 gives an average of 5, and ten such
// values give 50.
void RunningAverage::add(float value) {
  index = (index + 1) % N;
  average -= samples[index];
  samples[index] = value / static_cast<float>(N);
  average += samples[index];
}

TrafficCounters& traffic() { return g_traffic; }
Client* currentClient() { return g_client; }

// The link is declared before the keep-alive in the class, so it is already constructed when the
// keep-alive receives it.
Client::Client() : link(shell_window().hwnd), keepAlive(link, &TimeMs) { init(); }
Client::Client(plat::WindowHandle window, const RsaPrivateKey& key) : link(window, key), keepAlive(link, &TimeMs) {
  init();
}

void Client::init() {
  input_ = std::make_unique<inputclazz51>(this);
  g_client = this;
  // The link's artificial send delay of the game parameters, timed by the frame clock that
  // every due time of the session reads.
  link.setFrameClock([] { return static_cast<std::uint32_t>(GameClock()); });
  link.setLag(prm().connectionDelay);
  modelsPort().loadModelPrm();
  if (const Config* config = Config::globalPtr()) config->apply_graphics();
}

Client::~Client() {
  // The keep-alive works on the link, so it is stopped before reset closes the connection.
  keepAlive.stop();
  reset();
  if (Form* error = held[kHeldError].get()) removeWindow(error);
  // The tooltip is held, not registered: it goes with the session that placed it.
  if (Form* hint = held[kHeldHint].get()) removeWindow(hint);
  // A session created later may have taken the pointer over; it is cleared only while it still
  // names this one.
  if (g_client == this) g_client = nullptr;
  ReleaseSessionTextures();
  chatPort().clearData();
  // reset took the player out of the location but left it alive; this destroys it.
  setPlayer(nullptr);
  accountConfig().clear();
  // The input receiver goes with the session; a bus that removed it already unlinked it.
  if (input_) {
    input_->unlink();
    input_.reset();
  }
}

// The count starts at 0, so a holder has to call addRef first. After the last release the object
// is gone and must not be touched.
void Client::release() {
  if (--refCount == 0) delete this;
}

std::int32_t Client::now() { return static_cast<std::int32_t>(GameClock()); }

// The new player is installed before the old one is destroyed, so code run by the destruction
// already reads the new one. The previous player is read through the hold, which gives null for an
// entity that went with its location, so nothing is destroyed twice.
void Client::setPlayer(SessionPlayer* player) {
  SessionPlayer* previous = player_;
  // A player that went with its location leaves no hold behind: the hold and the logic's
  // handle are let go all the same.
  if (player && player == previous) return;
  player_ = player;
  setCurrentLogicPlayer(player ? player->logicPlayer() : nullptr);
  if (!previous) return;
  // The location must not keep the address of the entity destroyed here.
  takePlayerOut(locationHolder().current(), previous);
  previous->destroy();
}

void Client::takePlayerOut(SessionLocation* location, SessionPlayer* player) {
  if (location && player) location->removeObjectById(player->serverId(), true);
}

// The player has to leave before clearEntities, since the session owns it. It is not put back
// here.
void Client::clearLocationEntities(SessionLocation* location) {
  if (!location) return;
  takePlayerOut(location, player_);
  location->clearEntities();
}

// The end time itself no longer counts, and the initial 0 means no premium.
bool Client::isPremium() const { return premiumEnd > plat::unixTime(); }

// The player is compared first, so it is found even while it is outside the location. Without a
// player the answer is null for every id.
SessionEntity* Client::findEntity(std::uint32_t id) {
  if (!player_) return nullptr;
  if (player_->serverId() == id) return player_;
  if (SessionLocation* location = locationHolder().current()) return location->findObject(id);
  return nullptr;
}

bool Client::worldHidden() const {
  return held[kHeldLoading].get() != nullptr && held[kHeldMiniMap].get() == nullptr;
}

bool Client::playerGlow(PlayerGlowFields& out) const {
  if (!player_) return false;
  out = player_->glowFields();
  return true;
}

// ---- the frame ----

bool Client::messagePending() const {
  // Parses from a local copy of the read position, so the message stays in the buffer for
  // receiveQuant.
  const uint8_t* read = link.receiveRead();
  PacketReader reader;
  return takeFrame(read, link.receiveWrite(), reader) == FrameStatus::Frame;
}

void Client::quant() {
  g_traffic.receivedBytes += static_cast<std::int32_t>(link.receiveWrite() - link.receiveRead());

  if (Form* error = held[kHeldError].get()) {
    Control* copy = error->findChild("copy", true);
    if (copy && copy->popClick()) servlib::clipboard_set_text(gameWindows().text(*error, "text").c_str());
  }

  // A configured protocol version other than kProtocolVersion leads to the agreement first.
  // Connecting without the login window takes autoConnect and both a host and a login name; with
  // any of them missing the login is shown.
  if (state == ClientState::Start) {
    const Config* config = Config::globalPtr();
    if (config && config->protocolVersion != kProtocolVersion) {
      openLicence();
    } else if (autoConnect && config && config->connectHost.length() > 0 && config->login.length() > 0) {
      connect();
    } else {
      showLogin();
    }
  }

  // The slot is read again because the start step above can run reset, which closes windows.
  if (Form* error = held[kHeldError].get()) {
    Control* ok = error->findChild("ok", true);
    if (ok && ok->popClick()) showLogin();
  }

  const int error = link.lastError();
  // A would-block result only says that the socket has nothing to do at the moment, so it is not
  // reported.
  if (error != 0 && error != plat::kErrWouldBlock) {
    std::u16string text;
    if (error == plat::kErrConnRefused) {
      const WideString found = Localize(u"Сервер не найден");
      text.assign(found.c_str(), static_cast<size_t>(found.length()));
    } else {
      text = socketErrorText(error);
    }
    std::erase(text, u'\r');
    text += u"\nCode: ";
    // The decimal digits are plain ASCII, so each widens to UTF-16 by a cast.
    for (char c : std::to_string(error)) text += static_cast<char16_t>(c);
    showError(text.c_str());
  }

  // A closed link is reported once the messages that arrived before the close are read,
  // and only where no window of the way in watches the connection itself.
  if (link.connectionLost() && !messagePending() &&
      (state == ClientState::Connecting || state == ClientState::InGame)) {
    const WideString closed = Localize(u"Соединение с сервером закрыто");
    showError(std::u16string(closed.c_str(), static_cast<size_t>(closed.length())).c_str());
  }

  updateForms();

  // While the error window is held the frame ends here: no message is read, no ping or movement
  // report is queued, and the delayed queues wait.
  if (held[kHeldError].get()) return;
  receiveQuant();
  sendPing();
  if (player_) {
    // A due time of -1 asks for a report at once.
    const std::int32_t due = player_->nextMoveReportTime();
    const std::uint32_t motion = player_->motionFlags();
    // The motion bits only say that a report is due now; the report itself carries no
    // flags of the session's (bit 4 would tell the server the player moves to the cursor).
    if (due == -1 || due <= now() || (motion & kMotionReportPair) == kMotionReportPair)
      player_->sendMove(0);
  }
  // Counted after the ping and the movement report are queued and before the flush, while their
  // bytes still lie between the cursor and the end.
  g_traffic.sentBytes += static_cast<std::int32_t>(link.sendEnd() - link.sendCursor());
  updateRates();
  link.flushSend();
  runDelayedQueues();
}

void Client::sendPing() {
  const bool wanted = state == ClientState::Connecting || state == ClientState::InGame;
  const KeepAlive::Figures figures{truncated(framesPerSecond), truncated(echoRoundTrip.average),
                                   truncated(pingRoundTrip.average), truncated(receivedRate.average),
                                   truncated(sentRate.average)};
  std::int64_t timeMs = 0;
  // Called in states that want no ping as well, with wanted false, so the keep-alive sees each
  // frame that gets this far. It decides whether a ping is due and supplies the time to send.
  if (!keepAlive.frame(wanted, player_ != nullptr, figures, timeMs)) return;
  PacketWriter ping(CQ_CONNECT_PING);
  writeKeepAlivePing(ping, timeMs, figures);
  link.queuePacket(ping);
  if (player_) {
    PacketWriter echo(SA_ECHO_TEST_0);
    writeKeepAliveEcho(echo, TimeMs());
    link.queuePacket(echo);
  }
}

// Turns the byte counts into rates once more than 1000 ms have passed, then starts counting from
// zero. 3000 bytes over 1500 ms enter the average as 2000 per second.
void Client::updateRates() {
  const std::int64_t t = TimeMs();
  const std::int64_t elapsed = t - g_traffic.lastRateSample;
  if (elapsed <= 1000) return;  // a negative gap does not count either
  const float seconds = static_cast<float>(elapsed) / 1000.0f;
  sentRate.add(static_cast<float>(g_traffic.sentBytes) / seconds);
  receivedRate.add(static_cast<float>(g_traffic.receivedBytes) / seconds);
  g_traffic.lastRateSample = t;
  g_traffic.sentBytes = 0;
  g_traffic.receivedBytes = 0;
}

void Client::runDelayedQueues() {
  SessionLocation* location = locationHolder().current();
  if (!location) return;
  // The list is sorted by id, not by due time, so it is walked to the end. After an erase the next
  // entry has moved to index i, so i advances only past entries that stay.
  for (size_t i = 0; i < delayedInserts.size();) {
    DelayedInsert& entry = delayedInserts[i];
    if (!entry.entity || !hasPassed(entry.due)) {
      ++i;
      continue;
    }
    // The entity and its source are copied out because the erase below invalidates the entry
    // reference.
    SessionEntity* entity = entry.entity;
    SafePtr<SessionEntity> source = entry.source;
    delayedInserts.erase(delayedInserts.begin() + static_cast<std::ptrdiff_t>(i));
    entity->setStateFlags(entity->stateFlags() | kEntityShown);
    if (SessionEntity* from = source.get()) {
      entity->emergeFrom(modelsPort().placementMatrix(*from), prm().birthBlendPoseTime);
    }
    location->addObject(entity);
  }
  // The location let go of these when their removal began: the entry is all that holds
  // them, so a due one is destroyed here (looking it up in the location would find
  // nothing, or a newcomer under the same id).
  while (!delayedRemovals.empty() && hasPassed(delayedRemovals.front().due)) {
    SessionEntity* entity = delayedRemovals.front().entity.get();
    // Taken off the queue before the destruction, so code that runs from destroy no longer meets
    // this entry.
    delayedRemovals.pop_front();
    if (entity) entity->destroy();
  }
}

namespace {
// Binary search for the first entry whose id is not below the given one, which relies on the sort
// order. With ids 3 and 7, id 5 gives the place of 7, so callers must still compare the id.
std::vector<Client::DelayedInsert>::iterator insertPlace(std::vector<Client::DelayedInsert>& list, std::uint32_t id) {
  return std::lower_bound(list.begin(), list.end(), id,
                          [](const Client::DelayedInsert& e, std::uint32_t key) { return e.id < key; });
}
}  // namespace

// The pointer holds only until the list next gains or loses an entry.
Client::DelayedInsert* Client::findDelayedInsert(std::uint32_t id) {
  auto it = insertPlace(delayedInserts, id);
  return it != delayedInserts.end() && it->id == id ? &*it : nullptr;
}

// A new entry goes in at the place the search found, which keeps the list sorted. It has no entity
// yet, and runDelayedQueues passes over it until one is set. The reference ends with the next
// change of the list.
Client::DelayedInsert& Client::delayedInsert(std::uint32_t id) {
  auto it = insertPlace(delayedInserts, id);
  if (it == delayedInserts.end() || it->id != id) {
    DelayedInsert entry;
    entry.id = id;
    it = delayedInserts.insert(it, std::move(entry));
  }
  return *it;
}

// Both queues are swapped into locals first, so code run by the destructions finds them empty and
// cannot disturb these loops. A waiting insert owns its entity outright; a removal may find its
// entity already gone.
void Client::destroyDelayedInserts() {
  std::vector<DelayedInsert> waiting;
  waiting.swap(delayedInserts);
  std::deque<DelayedRemoval> leaving;
  leaving.swap(delayedRemovals);
  for (DelayedInsert& entry : waiting)
    if (entry.entity) entry.entity->destroy();
  for (DelayedRemoval& entry : leaving)
    if (SessionEntity* entity = entry.entity.get()) entity->destroy();
}

std::u16string Client::formatServerText(std::u16string text, PacketReader& reader) {
  size_t from = 0;
  for (;;) {
    const size_t i = text.find(u"<i>", from);
    const size_t s = text.find(u"<s>", from);
    if (i == std::u16string::npos && s == std::u16string::npos) return text;
    std::u16string value;
    size_t at;
    // A marker that is not found gives npos, the largest value, so one comparison also covers the
    // case of a single kind left. "<s> has <i>" with "Bob" and 5 becomes "Bob has 5"; the values
    // must lie in the message in that order.
    if (i < s) {
      at = i;
      for (char c : std::to_string(reader.getI32())) value += static_cast<char16_t>(c);
    } else {
      at = s;
      value = reader.readString();
    }
    text.replace(at, 3, value);
    from = at + value.size();
  }
}

// ---- the account configuration ----

void Client::readAccountConfig(PacketReader& reader) { ReadAccountConfig(reader, accountConfig()); }

bool Client::sendAccountConfig() {
  refl::BinOArchive archive;
  accountConfig().serialize(archive);
  const std::uint32_t size = archive.length();
  // The 16-bit total length includes the 6 header bytes, which leaves at most 65529 for the
  // archive.
  if (size > 0xffffu - 6) return false;
  std::vector<std::uint8_t> frame(6 + size);
  // Writes the low byte first. An archive of 300 bytes makes a frame of 306, or 0x0132, stored as
  // 32 01.
  const auto put16 = [&frame](size_t at, std::uint32_t v) {
    frame[at] = static_cast<std::uint8_t>(v);
    frame[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put16(0, 6 + size);
  put16(2, CQ_ACCCONF_CHANGE);
  put16(4, size);
  std::copy_n(archive.buffer(), size, frame.begin() + 6);
  return link.queuePacket(frame.data());
}

// ---- the session's steps ----

void Client::reset() {
  app_state().flags |= kAppInterfaceVisible;
  ui().root.setVisible(true);
  // The goodbye is flushed here because the connection closes on the next step and quant's own
  // flush would come too late. Without an open socket there is no one to tell.
  if (link.socket() != plat::kInvalidSocket) {
    PacketWriter bye(CQ_LOGIN_CLOSE);
    link.queuePacket(bye);
    link.flushSend();
    link.close(true, 1000);
  } else {
    link.close(true, 0);
  }
  closeForms(0);
  if (module_camera_processor_c* camera = module_camera_processor_c::instance())
    camera->setController(new camctl_passive_c);
  hideChatInput();
  party.clear();
  // The location clears its entities as it goes; the player's stays the session's.
  LocationHolderPort& holder = locationHolder();
  takePlayerOut(holder.current(), player_);
  holder.drop();
  echoDeadline = -1;
  // What the interface cached for this session goes with it; the next one loads again.
  ReleaseSessionTextures();
}

Form* Client::showLogin() {
  state = ClientState::Login;
  reset();
  autoConnect = false;
  return addForm(new LoginForm);
}

// Tears down the old session, then resolves the host and opens the connection. A failure is not
// handled here: the error stays on the link and quant reports it.
void Client::connect() {
  reset();
  autoConnect = true;
  state = ClientState::Connecting;
  // An error left from before would make the check after resolve fail, so it is cleared first.
  link.setLastError(0);
  const Config* config = Config::globalPtr();
  if (config) {
    const std::string_view host = config->connectHost.view();
    const std::uint32_t address = link.resolve(host);
    if (link.lastError() == 0) link.open(address, static_cast<std::uint16_t>(config->connectPort));
  }
  const std::uint32_t t = plat::multimediaTime();
  PacketWriter check(CQ_CHECK_PROTOCOL);
  // The first value exceeds the second by the protocol version: a clock of 5000 sends 5110 and
  // 5000. The difference holds even when the sum wraps around 32 bits.
  check.putU32(t + kProtocolVersion);
  check.putU32(t);
  link.queuePacket(check);
}

// Only queues the request and notes that it was made; the connection and the state stay as they
// are.
void Client::changeChar() {
  PacketWriter change(CQ_CHANGE_CHAR);
  link.queuePacket(change);
  changingCharacter = true;
}

// The windows are torn down first, so the error window is created or reused after that. The text
// is copied only after reset and must stay valid until then; null gives a stock message.
void Client::showError(const char16_t* text) {
  reset();
  const std::u16string message = text ? text : u"Unknown error";
  Form* window = held[kHeldError].get();
  if (!window) {
    GameWindowArgs args;
    args.name = "error";
    window = addForm(gameWindows().create(GameWindow::Plain, args));
    held[kHeldError] = window;
  }
  if (window) gameWindows().setText(*window, "text", message);
  state = ClientState::Error;
  autoConnect = false;
}

void Client::buildGameInterface() {
  GameWindowsPort& windows = gameWindows();
  if (Form* loading = held[kHeldLoading].get()) removeWindow(loading);
  if (Form* overlay = held[kHeldOverlay].get()) removeWindow(overlay);
  closeForms(1);
  // An existing quick bar means the lasting windows were built before, so a later call keeps them
  // and does only the steps below.
  if (!held[kHeldStorage + IS_QBAR].get()) {
    GameWindowArgs frame;
    frame.name = "targetInfo";
    frame.entity = player_;
    held[kHeldPlayerFrame] = addForm(windows.create(GameWindow::TargetInfo, frame));
    GameWindowArgs minimap;
    minimap.name = "miniMap";
    held[kHeldMiniMap] = addForm(windows.create(GameWindow::MiniMap, minimap));
    openQBar();
    // The equipment and the bag are opened and closed at once, so they are set up without being
    // left open.
    if (Form* equip = openEquip()) windows.close(*equip);
    if (Form* bag = showBag()) windows.close(*bag);
  }
  if (Form* target = held[kHeldTargetFrame].get()) removeWindow(target);
  if (Form* map = held[kHeldMap].get()) removeWindow(map);
  if (Config* config = Config::globalPtr()) config->chat.ensureDefaults();
  // The input line below is the first chat window's.
  chatPort().openWindows();
  if (EditBox* input = chatInput()) {
    // The handlers capture this session and are assigned again on each build, so they belong to
    // the chat input that exists now.
    input->onEnter = [this](EditBox* box) { return onChatAccept(box); };
    input->onEscape = [this](EditBox* box) { return onChatCancel(box); };
    input->setMouseDelegate(MouseEventType::focusLost, this, &Client::onChatFocusLost);
    input->onLink = [this](MouseEventType type, const std::u16string& text, const std::uint8_t* data, int size) {
      onChatLink(type, text, data, size);
    };
    input->charsLimit = kChatInputLimit;
  }
  if (Control* chat = chatPort().chatWindow()) {
    if (auto* combo = dynamic_cast<ComboBox*>(chat->findChild("messageType", true)))
      combo->list->container->bindListener(MouseEventType::lbDown, this, &Client::onChannelSelected);
  }
  refreshPartyFrames();
  if (player_) player_->bindInterface();
  // reset gave the camera a passive controller; here it is started and set to follow the player.
  if (module_camera_processor_c* camera = module_camera_processor_c::instance()) {
    basemodule_c::module_start(camera);
    camera->followPlayer();
  }
  SessionLocation* location = locationHolder().current();
  if (Form* minimap = held[kHeldMiniMap].get(); minimap && location)
    windows.loadMinimap(*minimap, location->minimapImage());
  windows.refreshQuestMarkers();
  // A result held back until the interface exists is shown once, then cleared so that the next
  // build does not repeat it.
  if (duelResultPending) {
    showDuelResult();
    duelResultPending = 0;
  }
  if (location) {
    if (Form* messages = showMessageForm()) windows.addMessage(*messages, location->displayName(), 1);
    if (location->kind() == 3) {
      GameWindowArgs pvp;
      pvp.name = "pvpSession";
      addForm(windows.create(GameWindow::PvpSession, pvp));
    }
  }
}
