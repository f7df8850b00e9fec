// The dispatch of received messages: the chain of receivers over the link fixture, the
// session's own cases row by row, and the texts that reach markup.
#include <cstring>
#include <deque>
#include <limits>

#include "app/config/prm.h"
#include "interface/controls/drag_drop.h"
#include "interface/core/ui.h"
#include "interface/text/markup.h"
#include "interface/text/tag_expansion.h"
#include "net/link/message_ids.h"
#include "net/login/server_texts.h"
#include "net/session/account_config.h"
#include "refl/BinArchive.h"
#include "platform/socket.h"
#include "session_fixture.h"
#include "platform/tests/scoped_restore.h"

using namespace session_test;

namespace {

// An entity that records what the session does to it in the shared log.
class RecEntity : public session_stub::StubPlayer {
 public:
  // Every entity enters itself in the alive set and its destructor takes it out. The fixture uses
  // the set to delete what the session did not destroy, and tests use it to see whether an entity
  // is gone.
  RecEntity(std::vector<std::string>& log, std::set<RecEntity*>& alive, std::uint32_t id, std::uint32_t type,
            std::u16string name)
      : StubPlayer(id, type, std::move(name)), log_(log), alive_(alive) {
    alive_.insert(this);
  }
  ~RecEntity() override { alive_.erase(this); }

  void emergeFrom(const Mat4f&, float) override { note("emerge"); }
  // Logs before deleting, because the note reads the entity's own fields. Callers must not touch
  // the entity afterwards.
  void destroy() override {
    note("destroy");
    delete this;
  }

  // Takes only the id from the record and leaves the rest for the session to read. The id is
  // stored before the note, so the log shows "spawn:50" and not the 0 that the entity was created
  // with.
  void readSpawn(PacketReader& r) override {
    id = r.getU32();
    note("spawn");
  }
  bool readPacket(PacketReader& r) override {
    note("packet", r.id());
    return true;
  }
  // Logs the message id, the time and the next byte. That byte shows where the reader stands:
  // behind the leading entity id if the message has one, otherwise at its start.
  void applyAction(std::int32_t time, PacketReader& r) override {
    note("action", std::to_string(r.id()) + "@" + std::to_string(time) + ":" + std::to_string(r.getU8()));
  }
  // The delay is in seconds. With 0 the session takes the entity out of the location at once.
  float beginRemoval() override {
    note("vanish");
    return removalDelay;
  }
  // The first coordinate is read and thrown away, the second is logged. A wrong reading position
  // would show up in the value or in the records that follow.
  void readPositionUpdate(PacketReader& r) override {
    r.getF32();
    note("pos", r.getF32());
  }
  void readBanner(PacketReader& r) override { note("banner", r.getU8()); }
  void setCasting(std::uint32_t a, float d) override { note("cast", std::to_string(a) + "," + std::to_string(d)); }
  void readWalkMode(PacketReader& r) override { note("walk", r.getU8()); }
  void die() override { note("die"); }
  // Steps over the 32 bytes of movement data, so that whatever the session reads next, such as the
  // angle of a jump, is found in its place.
  void readMovement(PacketReader& r, bool face) override {
    r.skip(32);
    note("move", face);
  }
  void turnTo(float yaw) override { note("turn", yaw); }
  void setTarget(SessionEntity* e) override { note("target", e ? e->serverId() : 0); }
  void stopMoving(bool b) override { note("stop", b); }
  void setPosition(float px, float py) override { note("place", std::to_string(px) + "," + std::to_string(py)); }
  void setDisplayState(std::uint32_t s) override { note("display", s); }
  void showEmotion(std::uint8_t v) override { note("emotion", v); }
  bool setStance(std::uint8_t v) override {
    note("stance", v);
    return true;
  }
  // A null item means that the slot is emptied and is logged as "clear"; otherwise the item's
  // first u32 is logged.
  void equipSlot(std::uint8_t slot, PacketReader* item) override {
    note("equip", std::to_string(slot) + (item ? ":" + std::to_string(item->getU32()) : ":clear"));
  }
  void readCharInfo(PacketReader&) override { note("charInfo"); }
  void readGuild(PacketReader&) override { note("guild"); }
  void setThreat(std::uint8_t v) override { note("threat", v); }
  void setAggro(std::uint8_t v) override { note("aggro", v); }
  void beginCollect(SessionEntity* o) override { note("collect", o ? o->serverId() : 0); }
  void endCollect() override { note("collectEnd"); }
  void collected(bool done) override { note("collected", done); }
  // The task is kept in a shared reference, which lets a test run it later and releases it
  // together with the entity.
  void addTask(std::int32_t due, TaskBase* task) override {
    note("task", due);
    tasks.emplace_back(task);
  }
  bool isNpc() const override { return type == 1; }

  void readQuickBar(PacketReader&) override { note("qbar"); }
  void saveQuickBar() override { note("saveQbar"); }
  // Each id is written with a comma in front, so an empty list, which stands for all abilities,
  // leaves the factor alone in the log.
  void scaleCooldowns(float factor, const std::vector<std::uint16_t>& list) override {
    std::string ids;
    for (std::uint16_t a : list) ids += "," + std::to_string(a);
    note("cooldowns", std::to_string(factor) + ids);
  }
  void applyTeleport(PacketReader&) override { note("teleport"); }
  void readTeleportPoints(PacketReader& r, bool first) override {
    note("points", std::to_string(first) + "," + std::to_string(r.getU16()));
  }
  void readPvpValues(PacketReader& r) override {
    // Separate declarators are evaluated from left to right. Reading inside the arguments of one
    // call would leave the order of the three values unspecified.
    const std::uint32_t a = r.getU32(), b = r.getU32(), c = r.getU32();
    note("pvp", std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c));
  }
  void readSlotCounts(PacketReader&) override { note("slots"); }
  void clearTalents() override { note("talents"); }
  void readInfantas(PacketReader&) override { note("infantas"); }
  void setGuildInfo(std::uint32_t g, std::uint32_t r, const std::u16string& n) override {
    note("guildInfo", std::to_string(g) + "," + std::to_string(r) + "," + utf8(n));
  }
  void setPrivileges(std::uint64_t p) override { note("privs", p); }
  void checkAbilityUse() override { note("abilityCheck"); }
  void exchangeItems(std::uint32_t from, std::uint32_t to, PacketReader&) override {
    note("exchange", std::to_string(from) + "," + std::to_string(to));
  }

  float removalDelay = 0;
  std::vector<SharedRef<TaskBase>> tasks;

 private:
  // Builds "what:id:value". Strings go in as they are, floating-point values with six decimals,
  // and everything else, bool included, as a whole number.
  template <class T>
  void note(const char* what, const T& value) {
    std::string text;
    if constexpr (std::is_same_v<T, std::string>)
      text = value;
    else if constexpr (std::is_floating_point_v<T>)
      text = std::to_string(value);
    else
      text = std::to_string(static_cast<long long>(value));
    log_.push_back(std::string(what) + ":" + std::to_string(id) + ":" + text);
  }
  void note(const char* what) { log_.push_back(std::string(what) + ":" + std::to_string(id)); }

  std::vector<std::string>& log_;
  std::set<RecEntity*>& alive_;
};

// A location that records its calls; the tests own the entities.
class RecLocation : public SessionLocation {
 public:
  // The location does not own its objects: the map holds plain pointers, and taking one out does
  // not delete the entity.
  RecLocation(std::vector<std::string>& log, std::int32_t id) : log_(log), id_(id) {}
  void addObject(SessionEntity* e) override {
    log_.push_back("add:" + std::to_string(e->serverId()));
    objects[e->serverId()] = e;
  }
  void removeObject(SessionEntity* e) override {
    log_.push_back("remove:" + std::to_string(e->serverId()));
    objects.erase(e->serverId());
  }
  // Logged as "release" to tell it from removeObject's "remove". The keep flag is only recorded
  // here; if the entity is destroyed, its own log line says so.
  void removeObjectById(std::uint32_t id, bool keep) override {
    log_.push_back("release:" + std::to_string(id) + (keep ? ":keep" : ""));
    objects.erase(id);
  }
  void clearEntities() override {
    log_.push_back("clear:" + std::to_string(id_));
    objects.clear();
  }
  SessionEntity* findObject(std::uint32_t id) override {
    auto it = objects.find(id);
    return it == objects.end() ? nullptr : it->second;
  }
  std::int32_t kind() const override { return 1; }
  std::int32_t id() const override { return id_; }
  std::string minimapImage() const override { return "mini"; }
  std::u16string displayName() const override { return u"Town"; }
  void hexagonsMessage(std::uint16_t id, PacketReader&) override { log_.push_back("hexagons:" + std::to_string(id)); }
  void applyDynamicUnpass(PacketReader&) override { log_.push_back("unpass"); }
  void setObjectVisualState(std::uint32_t id, std::uint32_t state) override {
    log_.push_back("visual:" + std::to_string(id) + ":" + std::to_string(state));
  }

  std::map<std::uint32_t, SessionEntity*> objects;

 private:
  std::vector<std::string>& log_;
  std::int32_t id_;
};

class RecHolder : public LocationHolderPort {
 public:
  explicit RecHolder(std::vector<std::string>& log) : log_(log) {}
  SessionLocation* current() override { return held; }
  void drop() override {
    log_.push_back("drop");
    held = nullptr;
  }
  // An id missing from known leaves no current location and returns null, which is how the tests
  // act out a location that does not exist.
  SessionLocation* enterLocation(std::uint32_t id) override {
    log_.push_back("enter:" + std::to_string(id));
    auto it = known.find(id);
    held = it == known.end() ? nullptr : it->second;
    return held;
  }
  void forgetLocation(std::uint32_t id) override { log_.push_back("forget:" + std::to_string(id)); }

  SessionLocation* held = nullptr;
  std::map<std::uint32_t, SessionLocation*> known;

 private:
  std::vector<std::string>& log_;
};

class RecTask : public SessionTask {
 public:
  RecTask(std::vector<std::string>& log, std::int32_t mode) : log_(log), mode_(mode) {}
  // Logs the id of the entity the drop came from, or 0 if none was set, so "drop:0" marks an item
  // that appeared without a source.
  void run() override { log_.push_back("drop:" + std::to_string(source_ ? source_->serverId() : 0)); }
  std::int32_t dropMode() const override { return mode_; }
  void setSource(SessionEntity* e) override { source_ = e; }

 private:
  std::vector<std::string>& log_;
  std::int32_t mode_;
  SessionEntity* source_ = nullptr;
};

class RecEntities : public EntitiesPort {
 public:
  RecEntities(std::vector<std::string>& log, std::set<RecEntity*>& alive) : log_(log), alive_(alive) {}
  // Kinds 7 to 13 map to entity types and any other kind gives null. The new entity has id 0 until
  // its spawn record is read.
  SessionEntity* create(std::uint8_t kind) override {
    static const std::map<std::uint8_t, std::uint32_t> types = {{7, 1},      {8, 0x44}, {9, kTypeMob}, {10, 0x204},
                                                                 {11, 0x404}, {12, 2},   {13, 8}};
    auto it = types.find(kind);
    if (it == types.end()) return nullptr;
    return new RecEntity(log_, alive_, 0, it->second, u"spawned");
  }
  SessionPlayer* createPlayer() override { return new RecEntity(log_, alive_, 0, 0x44, u"hero"); }
  // Consumes one byte, the drop mode. The owner's id behind it is left for the session.
  SessionTask* readItemTask(PacketReader& r) override { return new RecTask(log_, r.getU8()); }

 private:
  std::vector<std::string>& log_;
  std::set<RecEntity*>& alive_;
};

class RecChat : public ChatPort {
 public:
  explicit RecChat(std::vector<std::string>& log) : log_(log) {}
  void resetWindows() override { log_.push_back("chatReset"); }
  // The form is channel, author, text. A message without an author shows two colons side by side,
  // as in "chat:2::hi".
  void addMessage(const std::u16string& text, int channel, const std::u16string& author) override {
    log_.push_back("chat:" + std::to_string(channel) + ":" + utf8(author) + ":" + utf8(text));
  }

 private:
  std::vector<std::string>& log_;
};

// Records the snippets that an expansion would run.
class RecSnippets : public TagSnippetEvaluator {
 public:
  // The answer does not matter to the tests; they look at ran, which has to stay empty.
  std::u16string evaluate(std::u16string_view expression) override {
    ran.emplace_back(expression);
    return u"3";
  }
  std::vector<std::u16string> ran;
};

// The texts the session localizes, each mapped to itself.
const char16_t* const kTemplates[] = {
    u"Сессия восстановлена...",
    u"Сессия переподключена с адреса:\"<S>\". Предудыщая сессия подключена: \"<S>\" c адреса:\"<S>\"",
    u"Обнаружено повторное подключение клиента с адреса:\"<S>\". Текущая сессия закрыта!!!",
    u"<s> приглашает в группу",
    u"<s> хочет вступить в группу",
    u"<s> приглашает вас на дуэль",
    u"<s> и <s> начали дуэль",
    u"<s> победил в дуэли <s>",
    u"<s> приглашает вас в гильдию \"<s>\", принять приглашение?",
    u"<s> желает стать вашим другом. Принять приглашение?",
    u"Локация <i> не найдена или доступ запрещен",
};

// Enough for tests of order and membership, where the id alone counts; the other fields keep their
// defaults.
PartyMember memberWithId(std::uint32_t id) {
  PartyMember m;
  m.id = id;
  return m;
}

// All recorders write to the one calls log, so a test can check the order in which the session
// touches entities, location and chat. The windows keep a log of their own.
class DispatchTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // With each text translated to itself, the expected strings in the tests are the source texts
    // with their markers filled in.
    for (const char16_t* text : kTemplates) localize(text, text);
    for (int code : {29, 44}) {
      const WideString text = serverErrorText(code);
      localize(text.view(), text.view());
    }
    // The ports are global and point at members of this fixture.
    setEntitiesPort(&entities);
    setChatPort(&chat);
    setLocationHolder(&recHolder);
    accountConfig().clear();
    // Half of 255 is 127.5 and is cut to 127, the alpha of the author's name in the expected rows.
    // The two message colours are plain red and plain green so that a row shows which was used.
    prm().cnAlpha = 0.5f;
    prm().globalMessageColor = Color4f{1, 0, 0, 1};
    prm().startupMessageColor = Color4f{0, 1, 0, 1};
    clock_.setUnixTime(1700000000);
  }

  void TearDown() override {
    // The base goes first, so whatever it still does to the session finds the ports in place and
    // the entities alive. The entities left over are deleted at the very end; the loop ends
    // because each destructor removes its entry from the set.
    SessionTest::TearDown();
    setEntitiesPort(nullptr);
    setChatPort(nullptr);
    accountConfig().clear();
    while (!alive.empty()) delete *alive.begin();
  }

  static void localize(std::u16string_view key, std::u16string_view text) {
    // The table is looked up by a key made from the source text, so the entry has to be stored
    // under that key and not under the text itself.
    sourceTexts()[std::string(LocalizationKey(WideString(key).c_str()).c_str())] = WideString(text);
  }

  RecEntity* entity(std::uint32_t id, std::uint32_t type, std::u16string name) {
    return new RecEntity(calls, alive, id, type, std::move(name));
  }

  // The player (id 1) in location 7 with a mob (2, "Orc") and a character (3, "Friend").
  void world(bool withPlayer = true, bool withLocation = true) {
    // Each call makes new entities, also when a test calls it once per row. Earlier ones that the
    // session did not destroy stay in the alive set until TearDown.
    if (withLocation) {
      recHolder.held = &town;
      recHolder.known[7] = &town;
      recHolder.known[8] = &field;
      mob = entity(2, kTypeMob, u"Orc");
      friendly = entity(3, 0x44, u"Friend");
      town.objects[2] = mob;
      town.objects[3] = friendly;
    }
    if (withPlayer) {
      hero = entity(1, 0x44, u"hero");
      // The state is set after the player is in place. Without a player it is left as it was,
      // which is what the scenarios outside the game need.
      client->setPlayer(hero);
      if (withLocation) town.objects[1] = hero;
      client->state = ClientState::InGame;
    }
  }

  // Messages into the buffer, one receive pass.
  void pass(std::initializer_list<std::pair<std::uint16_t, Bytes>> messages) {
    // All messages are queued before the one receive call. If a message ends the pass, the ones
    // behind it stay in the buffer until receiveQuant runs again.
    for (const auto& [id, payload] : messages) receive(id, payload.b);
    client->receiveQuant();
  }

  std::vector<std::string> sentText() {
    std::vector<std::string> out;
    for (const Frame& f : sent()) out.push_back(std::to_string(f.id) + ":" + hex(f.payload));
    return out;
  }

  // The calls since the last look: entities, location and chat, then the windows.
  std::vector<std::string> take() {
    // Entity, location and chat calls come first and the windows' calls after them. The order
    // between the two groups is therefore not the order in which they happened.
    std::vector<std::string> out = calls;
    out.insert(out.end(), windows.log.begin(), windows.log.end());
    calls.clear();
    windows.log.clear();
    return out;
  }

  Form* addWindow(std::string_view name) {
    GameWindowArgs args;
    args.name = name;
    return client->addForm(windows.create(GameWindow::Plain, args));
  }

  // Declared ahead of the recorders that hold a reference to it, so it is built before them and
  // destroyed after them.
  std::vector<std::string> calls;
  std::set<RecEntity*> alive;
  RecEntities entities{calls, alive};
  RecChat chat{calls};
  RecHolder recHolder{calls};
  RecLocation town{calls, 7};
  RecLocation field{calls, 8};
  // These do not own anything. Once the session has destroyed an entity, its pointer may only be
  // compared, not followed.
  RecEntity* hero = nullptr;
  RecEntity* mob = nullptr;
  RecEntity* friendly = nullptr;
};

using Strings = std::vector<std::string>;

// Every scenario gets a new client and the part of the world it asks for, then queues messages and
// checks who received them, what changed and what was left for the next pass.
TEST_F(DispatchTest, TheChainOfReceivers) {
  struct Scenario {
    const char* what;
    bool player;
    bool location;
    std::function<void()> run;
  };
  const Scenario scenarios[] = {
      {"without a player 54 is dropped, 59 handled, 28 below the range handled", false, true,
       [this] {
         // A removal with id 0 would empty the party, so member 9 being there afterwards shows
         // that the message was dropped. The update then puts member 5 in front of 9, as the list
         // is ordered by id.
         client->party.push_back(memberWithId(9));
         pass({{SA_PARTY_REMOVE, Bytes().u32(0)},
                 {SA_PARTY_MEMBER_UPDATE, Bytes().u32(5).u32(0).str("Ann").u32(1).u32(2).u32(3).u32(4).u32(0)},
                 {SA_MESSAGE, Bytes().u32(0).str("hi")}});
         ASSERT_EQ(client->party.size(), 2u);
         EXPECT_EQ(client->party[0].id, 5u);
         EXPECT_EQ(client->party[1].id, 9u);
         EXPECT_EQ(take(), (Strings{"chat:2::hi"}));
       }},
      {"a window that takes a message ends the pass; the rest follows next frame in order", true, true,
       [this] {
         addWindow("taker");
         // The first pass adds 5 and stops at the message that the window takes. The second
         // handles the two left over: 5 + 7 + 11 = 23, so the amounts are added up and not
         // replaced.
         windows.takes["taker"] = {SA_STATS};
         pass({{SQ_UPDATE_REAL, Bytes().i32(5)}, {SA_STATS, Bytes()}, {SQ_UPDATE_REAL, Bytes().i32(7)},
                 {SQ_UPDATE_REAL, Bytes().i32(11)}});
         EXPECT_EQ(client->realMoney, 5);
         client->receiveQuant();
         EXPECT_EQ(client->realMoney, 23);
         EXPECT_EQ(windows.offers, (Strings{"taker:30", "taker:1005", "taker:30", "taker:30"}));
         // The link is marked busy while a message is handled, and only then.
         EXPECT_EQ(windows.busyOffers, 4);
         EXPECT_FALSE(client->link.busy());
       }},
      {"a dead window handle is skipped", true, true,
       [this] {
         addWindow("dead");
         addWindow("alive");
         // Closing leaves a handle in the list that no longer leads to a window; the offer has to
         // pass over it and reach the next one.
         client->closeForm("dead");
         pass({{SQ_UPDATE_REAL, Bytes().i32(1)}});
         EXPECT_EQ(windows.offers, (Strings{"alive:30"}));
       }},
      {"1001 and 1002 are never dropped", true, false,
       [this] {
         // The configuration travels as a serialized object behind a u16 byte count. It is built
         // from a local list, so the ignored name can only reach the global one through the
         // message.
         refl::BinOArchive archive;
         AccountConfig list;
         list.enemyFlag(u"Spam");
         list.serialize(archive);
         Bytes config;
         config.u16(static_cast<std::uint16_t>(archive.length()));
         config.b.insert(config.b.end(), archive.buffer(), archive.buffer() + archive.length());
         pass({{SQ_QBAR, Bytes().u8(1)}, {SQ_ACCONF, config}});
         EXPECT_EQ(take(), (Strings{"qbar:1"}));
         EXPECT_TRUE(accountConfig().isIgnored(u"Spam"));
       }},
      {"entity actions: by the leading id, the player's without one, unknown ids dropped", true, true,
       [this] {
         advance(250);
         const std::string now = std::to_string(Client::now());
         // Four cases in one pass: entity 2 is found by its id; 99 is unknown and dropped; the
         // property message has no leading id and goes to the player; the last holds two bytes,
         // too few for an id, and is dropped.
         pass({{SQ_DAMAGE, Bytes().u32(2).u8(40)}, {SQ_HEAL, Bytes().u32(99).u8(41)},
                 {SA_UPDATE_PROPERTY, Bytes().u8(42)}, {SQ_SHOW_HITMODEL, Bytes().u16(1)}});
         EXPECT_EQ(take(), (Strings{"action:2:80@" + now + ":40", "action:1:90@" + now + ":42"}));
       }},
      {"id 222 goes to the player or to a location entity and ends the pass", true, true,
       [this] {
         // Both messages are queued together, but the first ends the pass, so the second is seen
         // only after another receive call.
         pass({{SA_TOTORO_STORAGE, Bytes().u32(1)}, {SA_TOTORO_STORAGE, Bytes().u32(3)}});
         EXPECT_EQ(take(), (Strings{"packet:1:222"}));
         client->receiveQuant();
         EXPECT_EQ(take(), (Strings{"packet:3:222"}));
       }},
      {"the player's messages end the pass; dropped without a player", true, true,
       [this] {
         pass({{SA_ITEM_CHANGE, Bytes()}, {SQ_UPDATE_REAL, Bytes().i32(1)}});
         EXPECT_EQ(take(), (Strings{"packet:1:112"}));
         EXPECT_EQ(client->realMoney, 0);
         // The update still in the buffer is handled by the next receive call and adds 1. Message
         // 1012 is then dropped and does not end its pass, so the update behind it brings the
         // total to 2.
         client->setPlayer(nullptr);
         client->receiveQuant();
         pass({{1012, Bytes()}, {SQ_UPDATE_REAL, Bytes().i32(1)}});
         EXPECT_EQ(client->realMoney, 2);
         EXPECT_EQ(take(), (Strings{"release:1:keep", "destroy:1"}));  // out of the location first
       }},
      {"SA_AUTH_OK with charIndex equal to the count goes back to the login", false, false,
       [this] {
         // The message holds one character, so index 1 is one past the end and no request to play
         // may go out. Index 0 is in range and sends frame 16.
         Config::global().charIndex = 1;
         Bytes auth;
         auth.u64(5).u32(6).u32(77).u16(1).u32(10).u16(1).u8(0).u16(3).u32(0).u32(0).u32(0).u32(7);
         auth.u32(0).u32(0).u32(0).u32(0).str("Ann").u16(0);
         pass({{SA_AUTH_OK, auth}});
         EXPECT_EQ(client->state, ClientState::Login);
         EXPECT_EQ(Config::global().accountId, 77u);
         for (const std::string& frame : sentText()) EXPECT_NE(frame.substr(0, 3), "16:");
         Config::global().charIndex = 0;
         pass({{SA_AUTH_OK, auth}});
         EXPECT_EQ(sentText(), (Strings{"16:0000000000000000"}));
       }},
      {"a ping echo after a frame gap of 500 ms changes nothing", true, true,
       [this] {
         // Sets the time of the last frame, from which the gaps of 100 and 500 ms below are
         // measured.
         client->receiveQuant();
         advance(100);
         pass({{SA_CONNECT_PING, Bytes().u64(static_cast<std::uint64_t>(TimeMs() - 40))},
                 {SA_ECHO_TEST_0, Bytes().u64(static_cast<std::uint64_t>(TimeMs() - 20))}});
         // The expected averages are a tenth of the samples: a 40 ms round trip gives 4 and a 20
         // ms one gives 2.
         EXPECT_FLOAT_EQ(client->pingRoundTrip.average, 4);
         EXPECT_FLOAT_EQ(client->echoRoundTrip.average, 2);
         EXPECT_EQ(client->echoDeadline, Client::now() + 10000);
         advance(500);
         // Samples of 90 ms would move both averages if they were counted; after so long a frame
         // gap they are left out.
         pass({{SA_CONNECT_PING, Bytes().u64(static_cast<std::uint64_t>(TimeMs() - 90))},
                 {SA_ECHO_TEST_0, Bytes().u64(static_cast<std::uint64_t>(TimeMs() - 90))}});
         EXPECT_FLOAT_EQ(client->pingRoundTrip.average, 4);
         EXPECT_FLOAT_EQ(client->echoRoundTrip.average, 2);
       }},
      {"a pawn spawned during an action hold enters at the hold time", true, true,
       [this] {
         // The hit message turns this time into the action hold. The entity that arrives behind it
         // is read at once but not added, so the log has no "add:50" yet.
         mob->hitTimes = {Client::now() + 1000};
         pass({{SQ_BEGIN_HIT, Bytes().u32(2)}, {SA_INSERT_INTER_PC, Bytes().u8(11).u32(50).u8(0).u32(4)}});
         EXPECT_EQ(take(), (Strings{"spawn:50", "display:50:4"}));
         advance(999);
         client->quant();
         EXPECT_EQ(town.findObject(50), nullptr);
         // Together 1000 ms: the entity enters when the hold time is reached, not one tick after
         // it.
         advance(1);
         client->quant();
         EXPECT_NE(town.findObject(50), nullptr);
       }},
      {"its removal before the hold time destroys it unseen", true, true,
       [this] {
         client->actionHoldUntil = Client::now() + 1000;
         pass({{SA_INSERT_INTER_PC, Bytes().u8(11).u32(50).u8(0).u32(4)}, {SA_REMOVE_INTER_PC, Bytes().u32(50)}});
         // There is neither a "vanish" nor a location call, since the entity had not entered the
         // location.
         EXPECT_EQ(take(), (Strings{"spawn:50", "display:50:4", "destroy:50"}));
         EXPECT_TRUE(client->delayedInserts.empty());
       }},
      {"a removal delay of 1.5009 s keeps the entity 1500 ms (truncated), then destroys it", true, true,
       [this] {
         // 1.5009 s is 1500.9 ms and is cut to 1500. At 1499 nothing has happened yet; one
         // millisecond later the entity is destroyed.
         mob->removalDelay = 1.5009f;
         pass({{SA_REMOVE_INTER_PC, Bytes().u32(2)}});
         EXPECT_EQ(take(), (Strings{"vanish:2", "release:2:keep"}));
         advance(1499);
         client->quant();
         EXPECT_EQ(take(), Strings{});
         advance(1);
         client->quant();
         EXPECT_EQ(take(), (Strings{"destroy:2"}));  // the location let go of it already
         EXPECT_EQ(alive.count(mob), 0u);
       }},
      {"an ignored author adds nothing", true, true,
       [this] {
         accountConfig().enemyFlag(u"Spam");
         // The flags carry the kind from bit 8 on, and bit 13 says that an author's name follows
         // the text.
         pass({{SA_MESSAGE, Bytes().u32((1u << 13) | (5u << 8)).str("buy gold").str("Spam")}});
         EXPECT_EQ(take(), Strings{});
       }},
      {"SA_ERROR with <i> then <s> reads an i32 then a string", false, false,
       [this] {
         const WideString text = serverErrorText(33);
         // The template decides how the rest of the message is read. The first marker takes four
         // bytes as a signed number and the second takes a string, so -12 and "quests" fall into
         // place.
         localize(text.view(), u"Ошибка <i> в <s>.");
         pass({{SA_ERROR, Bytes().i32(33).i32(-12).str("quests")}});
         EXPECT_EQ(utf8(errorText()), "Ошибка -12 в quests.");
       }},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    // The old client goes first, so whatever it logs while being destroyed is cleared below and
    // does not reach the next scenario.
    client.reset();
    client = std::make_unique<Client>(s_window, linkKey());
    calls.clear();
    windows.log.clear();
    windows.offers.clear();
    windows.busyOffers = 0;
    windows.takes.clear();
    // The pointers in the map belong to the scenario before, and some of those entities may
    // already be deleted.
    town.objects.clear();
    recHolder.held = nullptr;
    sent();
    world(s.player, s.location);
    take();
    s.run();
  }
}

// Each row sends one message to a full world: player 1, mob 2 and character 3 in location 7. An
// empty list of calls or frames is an expectation too, namely that nothing happened.
TEST_F(DispatchTest, TheCasesOneRowEach) {
  struct Row {
    const char* what;
    std::uint16_t id;
    Bytes payload;
    Strings calls;
    Strings sent;
  };
  const auto addr = [](int a, int b, int c, int d) {
    return static_cast<std::uint32_t>(a | (b << 8) | (c << 16) | (d << 24));
  };
  // The reconnect text prints a local time. With UTC set, 86400 seconds read as 1970-01-02
  // 00:00:00 on every machine.
  setenv("TZ", "UTC", 1);
  tzset();
  // Five Cyrillic letters take ten bytes in UTF-8 and one more for the terminating zero, which
  // gives the length 0b00 at the start of the expected frame. The digest of three characters has
  // length 4 for the same reason.
  Config::global().login = u"Гость";
  Config::global().passwordHash = "d1g";
  // In the position row, id 99 is unknown and its length cannot be skipped over, so the second
  // record for entity 2 behind it is not read. The jump row has the id, 32 bytes of movement and
  // then the angle. A target id of 77 matches nobody and clears the target.
  const Row rows[] = {
      {"protocol ok: the login in UTF-8 and the digest", SA_PROTOCOL_OK, Bytes().i64(1700000100), {},
       {"5:0b00d093d0bed181d182d18c000400643167 00"}},
      {"session restored", 10, Bytes().u32(addr(10, 0, 0, 1)).i64(0).u32(addr(10, 0, 0, 1)),
       {"chat:12::Сессия восстановлена..."}, {}},
      {"session reconnected from another address", 10,
       Bytes().u32(addr(10, 0, 0, 1)).i64(86400).u32(addr(192, 168, 1, 2)),
       {"chat:12::Сессия переподключена с адреса:\"10.0.0.1\". Предудыщая сессия подключена: \"1970-01-02 00:00:00\" c "
        "адреса:\"192.168.1.2\""},
       {}},
      {"premium change", SQ_PREMIUM_CHANGE, Bytes().u32(1).u64(123), {}, {}},
      {"warning as a system message", SA_WARNING, Bytes().i32(44).str("Ann"),
       {"chat:12::Игрок Ann отказался от приглашения вступить в вашу группу",
        "row:message:0:Игрок Ann отказался от приглашения вступить в вашу группу"},
       {}},
      {"party error as a system message", SA_PARTY_ERROR, Bytes().i32(29),
       {"chat:12::Локация была изменена и перезагружена.", "row:message:0:Локация была изменена и перезагружена."}, {}},
      {"guild message as a system message", SA_GUILD_MESSAGE, Bytes().i32(29),
       {"chat:12::Локация была изменена и перезагружена.", "row:message:0:Локация была изменена и перезагружена."}, {}},
      {"game message as a system message", SA_GAMEMSG, Bytes().i32(29),
       {"chat:12::Локация была изменена и перезагружена.", "row:message:0:Локация была изменена и перезагружена."}, {}},
      {"positions to the end, an unknown id ends the message", SA_UPDATE_INTER_PC_POS,
       Bytes().u32(2).f32(1).f32(2).u32(3).f32(3).f32(4).u32(99).f32(5).f32(6).u32(2).f32(7).f32(8),
       {"pos:2:2.000000", "pos:3:4.000000"}, {}},
      {"teleport", SA_TELEPORT, Bytes().f32(1), {"teleport:1"}, {"48:"}},
      {"party invitation", SQ_PARTY_INVITE, Bytes().str("Ann"), {"chat:12::Ann приглашает в группу"}, {}},
      {"party join", SQ_PARTY_JOIN, Bytes().str("Ann"), {"chat:12::Ann хочет вступить в группу"}, {}},
      {"banner", SA_BANNER_UPDATE, Bytes().u32(2).u8(6), {"banner:2:6"}, {}},
      {"infantas", SQ_INFANTAS_LIST, Bytes().u16(0), {"infantas:1"}, {}},
      {"cast cancel", SA_CAST_CANCEL, Bytes().u32(2), {"cast:2:0,0.000000"}, {}},
      {"walk mode", SA_UPDATE_IPC_WM, Bytes().u32(3).u8(1).f32(2), {"walk:3:1"}, {}},
      {"action consumed", SA_ACTION, Bytes().u32(2).u16(1), {}, {}},
      {"natural death", SQ_NATURAL_DEATH, Bytes().u32(2), {"die:2"}, {}},
      {"jump", SQ_JUMP, [] { Bytes b; b.u32(2); b.b.resize(4 + 32); return b.f32(1.5f); }(),
       {"move:2:0", "turn:2:1.500000"}, {}},
      {"cooldowns of the listed abilities", SQ_CHANGE_ABILITIES_COOLDOWN, Bytes().f32(0.5f).u16(7).u16(9).u8(1),
       {"cooldowns:1:0.500000,7,9"}, {}},
      {"cooldowns of all", SQ_CHANGE_ABILITIES_COOLDOWN, Bytes().f32(2), {"cooldowns:1:2.000000"}, {}},
      {"teleport points", SQ_UPDATE_TELEPORT_POINTS, Bytes().u8(3).u16(2), {"points:1:1,2"}, {}},
      {"revive", SA_REVIVE, Bytes().u8(0).u32(1), {"spawn:1"}, {}},
      {"item exchange", SA_ITEM_EXCHANGE, Bytes().u32(0x20001).u32(0x20002), {"exchange:1:131073,131074", "saveQbar:1"},
       {}},
      {"equip", SA_ACTION_EQUIP, Bytes().u32(3).u8(4).u8(1).u32(900), {"equip:3:4:900"}, {}},
      {"unequip", SA_ACTION_EQUIP, Bytes().u32(3).u8(4).u8(0), {"equip:3:4:clear"}, {}},
      {"set target", SQ_SET_TARGET, Bytes().u32(2).u32(1), {"target:2:1"}, {}},
      {"clear target", SQ_SET_TARGET, Bytes().u32(2).u32(77), {"target:2:0"}, {}},
      {"talents", SQ_RESET_TALENTS, Bytes(), {"talents:1"}, {}},
      {"character info only for characters", SA_CHAR_INFO, Bytes().u32(2), {}, {}},
      {"character info", SA_CHAR_INFO, Bytes().u32(3), {"charInfo:3"}, {}},
      {"npc dialog for no npc", SA_NPC_MAIN_DIALOG, Bytes(), {"npcSnap:0"}, {}},
      {"quest dialog for that npc", SA_NPC_QUEST_DIALOG, Bytes().u32(2), {"npcSnap:2"}, {}},
      {"trade invitation accepted", CQ_TRADE_INVITE, Bytes().u32(3), {}, {"139:"}},
      {"trade invitation from an unknown entity", CQ_TRADE_INVITE, Bytes().u32(77), {}, {}},
      {"pvp session", SA_PVP_SESSION_UPDATE, Bytes().u32(1).u32(2).u32(3), {"pvp:1:1,2,3"}, {}},
      {"collect by another", SA_COLLECT, Bytes().u32(3).u32(2), {"collect:3:2"}, {}},
      {"collect done", SA_COLLECT_OK, Bytes().u32(3).u32(2), {"collectEnd:3", "collected:2:1"}, {}},
      {"collect broke", SA_COLLECT_BREAK, Bytes().u32(3).u32(2), {"collectEnd:3", "collected:2:0"}, {}},
      {"threat", SA_MOB_THREAT, Bytes().u32(2).u8(1), {"threat:2:1"}, {}},
      {"aggression", SA_MOB_AGGRO, Bytes().u32(2).u8(1), {"aggro:2:1"}, {}},
      {"guild update", SA_GUILD_UPDATE, Bytes().u32(3), {"guild:3"}, {}},
      {"guild info", SA_GUILD_INFO, Bytes().u32(4).u32(2).str("Guild"), {"guildInfo:1:4,2,Guild"}, {}},
      {"castles created", SA_CASTLES, Bytes(), {"castles"}, {}},
      {"interactive object state", SA_IOB_STATE, Bytes().u32(40).u32(2), {"visual:40:2"}, {}},
      {"stance of a character", SQ_CLIENT_SIGNAL, Bytes().u32(3).u8(0).u8(1), {"stance:3:1"}, {}},
      {"no stance for a mob", SQ_CLIENT_SIGNAL, Bytes().u32(2).u8(0).u8(1), {}, {}},
      {"emotion", SQ_CLIENT_SIGNAL, Bytes().u32(2).u8(1).u8(9), {"emotion:2:9"}, {}},
      {"other signal", SQ_CLIENT_SIGNAL, Bytes().u32(2).u8(2).u8(9), {}, {}},
      {"privileges", SQ_PRIVS_UPDATE, Bytes().u64(6), {"privs:1:6"}, {}},
      {"hexagons", SA_HEXAGONS, Bytes(), {"hexagons:1007"}, {}},
      {"hexagon move", SA_HEXAGON_MOVE, Bytes(), {"hexagons:1008"}, {}},
      {"hexagon shaking", SA_HEXAGON_SHAKING, Bytes(), {"hexagons:1011"}, {}},
      {"blocked cells", SA_DYNAMIC_UNPASS, Bytes(), {"unpass"}, {}},
      {"fixed position of the player", SA_CLIENT_FIX_POS, Bytes().u32(1).f32(3).f32(4).f32(5),
       {"stop:1:1", "place:1:3.000000,4.000000"}, {"48:"}},
      {"fixed position of another", SA_CLIENT_FIX_POS, Bytes().u32(2).f32(3).f32(4).f32(5),
       {"stop:2:1", "place:2:3.000000,4.000000"}, {}},
      {"guild lock", SA_GUILD_LOCK_RESULT, Bytes().u8(1), {}, {}},
      {"no case", 1003, Bytes().u32(1), {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    client.reset();
    client = std::make_unique<Client>(s_window, linkKey());
    town.objects.clear();
    calls.clear();
    windows.log.clear();
    sent();
    world();
    // Drops what building the world logged, so a row lists only the calls made by its own message.
    take();
    receive(row.id, row.payload.b);
    client->receiveQuant();
    EXPECT_EQ(take(), row.calls);
    Strings expected = row.sent;
    // Blanks are taken out so that a row may space its hex digits for reading.
    for (std::string& e : expected) std::erase(e, ' ');
    EXPECT_EQ(sentText(), expected);
  }
  // The zone is a setting of the whole process, so it is put back for the tests that run later.
  unsetenv("TZ");
  tzset();
}

// An item exchange cancels a drag in progress before the items move; a capture held by
// any other control stays.
TEST_F(DispatchTest, ItemExchangeCancelsADragInProgress) {
  world();
  const auto [home, source, other] = dragScene();
  // The list mixes two pointer types, and the cast gives it the common type Control*. The first
  // holder is the control being dragged; the second has nothing to do with the drag.
  for (Control* holder : {static_cast<Control*>(source), other}) {
    ui().setCapture(holder, false);
    pass({{SA_ITEM_EXCHANGE, Bytes().u32(0x20001).u32(0x20002)}});
    // The exchange lets go of the dragged control, while a capture held by the other one survives.
    EXPECT_EQ(ui().capture.get(), holder == source ? nullptr : other);
    EXPECT_EQ(source->parent(), home);
  }
  // The capture belongs to the shared interface and would otherwise carry over into the next test.
  ui().setCapture(nullptr, false);
}

// Session values and windows that the cases change.
TEST_F(DispatchTest, CasesThatChangeSessionState) {
  world();
  pass({{SA_PROTOCOL_OK, Bytes().i64(1700000100)}});
  // The server's 1700000100 less the clock's 1700000000, set in SetUp. The countdown below uses
  // this offset.
  EXPECT_EQ(client->serverTimeOffset, 100);
  pass({{SQ_UPDATE_REAL, Bytes().i32(-5)}, {SQ_PREMIUM_CHANGE, Bytes().u32(0).u64(99)}});
  EXPECT_EQ(client->realMoney, -5);
  EXPECT_EQ(client->premiumEnd, 99);

  // The duel countdown: seconds until the start on the local clock, times 0.25.
  take();
  // The start is at 1700000108 in server time, which is 1700000008 on the local clock: 8 seconds
  // away, times 0.25 is 2.
  pass({{SQ_DUEL_WAIT_BEGINNING, Bytes().u64(1700000100 + 8)}});
  EXPECT_EQ(take(), (Strings{"countdown:2.000000:-1"}));
  // A start long past gives 0 and not a negative countdown.
  pass({{SQ_DUEL_WAIT_BEGINNING, Bytes().u64(5)}});
  EXPECT_EQ(take(), (Strings{"countdown:0.000000:-1"}));

  // The action hold from the entity's first hit time, and its end.
  mob->hitTimes = {Client::now() + 300};
  pass({{SQ_BEGIN_HIT, Bytes().u32(2)}});
  EXPECT_EQ(client->actionHoldUntil, Client::now() + 300);
  // The single hit time was used up by the first message, so the second finds none and switches
  // the hold off with -1.
  pass({{SQ_BEGIN_HIT, Bytes().u32(2)}});
  EXPECT_EQ(client->actionHoldUntil, -1);
  client->actionHoldUntil = 5;
  pass({{SQ_END_HIT, Bytes()}});
  EXPECT_EQ(client->actionHoldUntil, -1);

  // The talents reset reaches the abilities window whether shown or hidden: a hidden
  // window's edits must not survive into its next apply.
  Form* abilities = addWindow("abilities");
  for (const bool shown : {true, false}) {
    gameWindows().show(*abilities, shown);
    take();
    pass({{SQ_RESET_TALENTS, Bytes()}});
    const Strings got = take();
    // Searches the log instead of comparing all of it, because the same message also reaches the
    // player and logs there.
    EXPECT_NE(std::find(got.begin(), got.end(), "abilitiesReset"), got.end()) << shown;
  }
  client->closeForm("abilities");

  // The NPC dialog: held, read, closed; a duel error clears the message window's panel.
  take();
  // With no dialog open, both messages do nothing.
  pass({{SA_NPC_SNAP_DIALOG, Bytes()}, {SA_NPC_CLOSE_DIALOG, Bytes()}});
  EXPECT_EQ(take(), Strings{});
  pass({{SA_NPC_MAIN_DIALOG, Bytes()}, {SA_NPC_SNAP_DIALOG, Bytes()}, {SA_NPC_QUEST_DIALOG, Bytes().u32(3)},
        {SA_NPC_CLOSE_DIALOG, Bytes()}, {SA_DUEL_ERROR, Bytes()}});
  EXPECT_EQ(take(), (Strings{"npcSnap:0", "npcSnap:0", "npcSnap:0", "npcClose", "clearDuel"}));

  // Castle keys and portals, the notices.
  pass({{SA_CASTLE_KEYS, Bytes().u16(2).u32(1).u32(2).u32(3).u32(4).u32(5).u32(6)},
        {SA_CASTLE_PORTALS, Bytes().u16(1).u32(1).u32(2)},
        {SQ_NOTIFY_EVENT, Bytes().u16(1).str("<b>x").i64(10).i64(20).u16(3).u32(4).u8(1)}});
  // A key takes three u32 values and a portal two, so the six values make two keys and the pair
  // makes one portal.
  EXPECT_EQ(client->castleKeys.size(), 2u);
  EXPECT_EQ(client->castlePortals.size(), 1u);
  ASSERT_EQ(client->notices.size(), 1u);
  // The parameter is stored as it came, markup included. Of the two times in the message, the
  // second is the event's.
  EXPECT_EQ(client->notices[0].parameter, u"<b>x");
  EXPECT_EQ(client->notices[0].eventTime, 20);
  EXPECT_EQ(client->notices[0].chatOnly, 1);
  EXPECT_NE(client->findForm("notification"), nullptr);

  // Windows opened and given the message.
  for (const auto& [id, offer] : std::vector<std::pair<std::uint16_t, std::string>>{
           {SA_WAITQUEUE, "queue:11"}, {SA_SHOP_OPEN, "npcShop:152"}, {SA_GUILD_INFO_EX, "guild:187"},
           {SA_STATS, "_playersList:1005"}, {SQ_TELEPORT_MENU, "pvpStart:1014"}, {SA_GUILD_GET_WAREHOUSE, "warehouseGuild:197"}}) {
    // An empty payload will do, as the window itself reads the message. The last offer shows that
    // a window opened by a message receives that same message in the same pass.
    pass({{id, Bytes()}});
    ASSERT_FALSE(windows.offers.empty());
    EXPECT_EQ(windows.offers.back(), offer);
  }
  take();
  pass({{SQ_TRADE_BEGIN, Bytes()}, {CQ_TRADE_ACCEPT, Bytes()}, {SQ_TRADE_RESET_ACCEPT, Bytes()}, {SQ_TRADE_END, Bytes()}});
  EXPECT_EQ(take(), (Strings{"tradeAccepted", "tradeReset", "tradeFinished"}));
  // The end of the trade takes the window away as well as reporting it finished.
  EXPECT_EQ(client->findForm("trade"), nullptr);
  pass({{SA_DEACTIVATE_NPCOP, Bytes().u32(0)}});
  EXPECT_EQ(client->findForm("npcShop"), nullptr);

  // The game start makes a new player (the old one leaves the location before it is
  // destroyed) and empties the party.
  client->party.push_back(memberWithId(4));
  pass({{SA_GAME_STARTED, Bytes().u8(0).u32(12)}});
  // The old player leaves the location with keep set and is destroyed afterwards, so the location
  // holds no pointer to a deleted entity. The new player takes its id from the spawn record behind
  // the first byte.
  EXPECT_EQ(take(), (Strings{"release:1:keep", "destroy:1", "spawn:12", "chatReset"}));
  ASSERT_NE(client->playerModel(), nullptr);
  EXPECT_EQ(client->playerModel()->serverId(), 12u);
  EXPECT_TRUE(client->party.empty());
  EXPECT_EQ(client->state, ClientState::InGame);

  // The change of character goes back to the selection, shown: a hidden one would play
  // the saved slot again as soon as the character list came.
  pass({{SA_CHANGE_CHAR, Bytes()}});
  Form* selection = client->findForm("selectChar");
  ASSERT_NE(selection, nullptr);
  EXPECT_FALSE(selection->flags & Control::hidden);
  // Going back to the selection also gives up the current location.
  EXPECT_EQ(locationHolder().current(), nullptr);

  // Closing now connects again: the protocol check goes out.
  auto lookupBack = test_support::Install(plat::setHostLookup, [](std::string_view) { return plat::kAddrNone; });
  Config::global().connectHost = "game.test";
  sent();
  pass({{SQ_CLOSE_NOW, Bytes()}});
  const std::vector<Frame> frames = sent();
  ASSERT_FALSE(frames.empty());
  // The check is queued although the lookup gave no address.
  EXPECT_EQ(frames.back().id, CQ_CHECK_PROTOCOL);
  EXPECT_EQ(client->state, ClientState::Connecting);
  EXPECT_TRUE(client->autoConnect);
}

TEST_F(DispatchTest, LocationChange) {
  struct Case {
    const char* what;
    bool inLocation;
    // The id of the location visited before the current one. It is forgotten when a new one loads,
    // unless it is the new or the current location.
    std::int32_t kept;
    std::uint32_t target;
    bool withPlayer;
    Strings calls;
    Strings sent;
  };
  // In the first row the player is released with keep set before location 7 is cleared, so
  // clearing does not reach it. Then 5 is forgotten, 8 is entered, and the player is added there.
  const Case cases[] = {
      {"from town to the field, the previous (5) forgotten", true, 5, 8, true,
       {"release:1:keep", "clear:7", "forget:5", "enter:8", "add:1"}, {"46:"}},
      {"the previous is the new one: kept", true, 8, 8, true, {"release:1:keep", "clear:7", "enter:8", "add:1"}, {"46:"}},
      {"the previous is the current one: kept", true, 7, 8, true,
       {"release:1:keep", "clear:7", "enter:8", "add:1"}, {"46:"}},
      {"below the in-game range without a player: loads, no player added", false, 0, 8, false, {"enter:8"}, {"46:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client.reset();
    client = std::make_unique<Client>(s_window, linkKey());
    town.objects.clear();
    recHolder.held = nullptr;
    world(c.withPlayer, true);
    // Building the world makes the town current; this row needs its entities but no location.
    if (!c.inLocation) recHolder.held = nullptr;
    client->locationId = c.kept;
    sent();
    take();
    pass({{SQ_LOAD_LOCATION, Bytes().u32(c.target)}});
    EXPECT_EQ(take(), c.calls);
    EXPECT_EQ(sentText(), c.sent);
    EXPECT_NE(client->heldForm(kHeldLoading, true), nullptr);
    if (c.inLocation) {
      // The location just left becomes the remembered one, ready to be forgotten at the next
      // change.
      EXPECT_EQ(client->locationId, 7);
    }
  }
  // No such location: the session ends with the text filled with the id.
  pass({{SQ_LOAD_LOCATION, Bytes().u32(404)}});
  EXPECT_EQ(utf8(errorText()), "Локация 404 не найдена или доступ запрещен");
  EXPECT_EQ(client->state, ClientState::Error);
}

TEST_F(DispatchTest, SpawnsRemovalsAndDroppedItems) {
  world();
  // Every kind 7 to 13 enters the location; other kinds are ignored.
  for (std::uint8_t kind = 6; kind <= 14; ++kind)
    pass({{SA_INSERT_INTER_PC, Bytes().u8(kind).u32(100 + kind).u8(0).u32(1)}});
  // The ids are 100 plus the kind, so 107 to 113 are the kinds that can be created. The two
  // neighbours, 106 and 114, have to be missing.
  for (std::uint32_t id = 107; id <= 113; ++id) EXPECT_NE(town.findObject(id), nullptr) << id;
  EXPECT_EQ(town.findObject(106), nullptr);
  EXPECT_EQ(town.findObject(114), nullptr);
  take();
  // A spawn record cut short adds nothing.
  pass({{SA_INSERT_INTER_PC, Bytes().u8(9).u32(120).u8(0)}});
  // The id was there to be read, so the spawn is logged, but the display state behind it is
  // missing. The entity is destroyed without having been added.
  EXPECT_EQ(take(), (Strings{"spawn:120", "destroy:120"}));
  EXPECT_EQ(town.findObject(120), nullptr);
  // A removal without delay leaves at once; the player never leaves this way.
  pass({{SA_REMOVE_INTER_OBJ, Bytes().u32(107)}, {SA_REMOVE_INTER_PC, Bytes().u32(1)}});
  // The log has nothing for the player: the removal message for id 1 is ignored altogether.
  EXPECT_EQ(take(), (Strings{"vanish:107", "remove:107"}));

  // Dropped items: modes 2, 4 and 5 at once; an unknown owner at once; a chest after
  // "chestDropDelay" (its milliseconds truncated) with its alive mark cleared; another
  // owner at the hold time.
  prm().chestDropDelay = 0.2509f;
  RecEntity* chest = entity(20, kTypeChest, u"chest");
  town.objects[20] = chest;
  // Later than the chest's delay, so the two expected times differ and show which rule was
  // applied.
  client->actionHoldUntil = Client::now() + 700;
  // Mode 4 runs at once although owner 2 exists and an action hold is on. The source is not set,
  // hence "drop:0".
  pass({{SA_INSERT_INTER_OBJ, Bytes().u8(4).u32(2)}});
  pass({{SA_INSERT_INTER_OBJ, Bytes().u8(1).u32(99)}});
  pass({{SA_INSERT_INTER_OBJ, Bytes().u8(1).u32(20)}});
  pass({{SA_INSERT_INTER_OBJ, Bytes().u8(1).u32(2)}});
  // The first two items were dropped at once. The chest got its task at 250 ms in spite of the
  // hold, and owner 2 got one at the hold time of 700 ms.
  EXPECT_EQ(take(), (Strings{"drop:0", "drop:0", "task:20:" + std::to_string(Client::now() + 250),
                             "task:2:" + std::to_string(Client::now() + 700)}));
  EXPECT_EQ(chest->flags & kEntityAlive, 0u);
  // The task was given the chest as its source before it was queued, so running it by hand logs id
  // 20.
  chest->tasks[0]->run();
  EXPECT_EQ(take(), (Strings{"drop:20"}));
}

TEST_F(DispatchTest, PartyList) {
  world();
  const auto member = [](std::uint32_t id, std::uint32_t flags) {
    return Bytes().u32(id).u32(0).str("m").u32(10).u32(20).u32(30).u32(40).u32(flags);
  };
  pass({{SA_PARTY_MEMBER_UPDATE, member(30, PartyMember::kLeader)}, {SA_PARTY_MEMBER_UPDATE, member(10, 0)},
        {SA_PARTY_MEMBER_UPDATE, member(20, PartyMember::kLeader)}});
  // Members arrive as 30, 10, 20 and are kept in order of id. The later leader, 20, takes the mark
  // away from 30, so the list has a single leader.
  ASSERT_EQ(client->party.size(), 3u);
  EXPECT_EQ(client->party[0].id, 10u);
  EXPECT_EQ(client->party[2].id, 30u);
  EXPECT_EQ(client->findPartyMember(30)->flags & PartyMember::kLeader, 0u);
  EXPECT_NE(client->findPartyMember(20)->flags & PartyMember::kLeader, 0u);
  EXPECT_EQ(client->findPartyMember(15), nullptr);

  pass({{SA_PARTY_SET_LEADER, Bytes().u32(10)}, {SA_PARTY_MEMBER_UPDATEHPSP, Bytes().u32(30).u32(5).u32(6)},
        {SA_PARTY_MEMBER_UPDATEFAR, Bytes().u32(30).u8(1)}, {SA_PARTY_SET_LEADER, Bytes().u32(99)}});
  // The last message names 99, who is not in the party. It must not take the mark from 10 and
  // leave the party without a leader.
  EXPECT_NE(client->findPartyMember(10)->flags & PartyMember::kLeader, 0u);
  EXPECT_EQ(client->findPartyMember(20)->flags & PartyMember::kLeader, 0u);
  EXPECT_EQ(client->findPartyMember(30)->hp, 5u);
  EXPECT_EQ(client->findPartyMember(30)->sp, 6u);
  EXPECT_NE(client->findPartyMember(30)->flags & PartyMember::kFar, 0u);
  pass({{SA_PARTY_MEMBER_UPDATEFAR, Bytes().u32(30).u8(0)}});
  EXPECT_EQ(client->findPartyMember(30)->flags & PartyMember::kFar, 0u);

  // A truncated record changes nothing.
  pass({{SA_PARTY_MEMBER_UPDATE, Bytes().u32(40).u32(0).str("cut")}});
  // The record breaks off after the name, so member 40 is not added with half of the fields filled
  // in.
  EXPECT_EQ(client->party.size(), 3u);

  pass({{SA_PARTY_REMOVE, Bytes().u32(20)}});
  EXPECT_EQ(client->party.size(), 2u);
  pass({{SA_PARTY_REMOVE, Bytes().u16(0)}});  // cut short: not read as id 0, the whole party
  EXPECT_EQ(client->party.size(), 2u);
  pass({{SA_PARTY_REMOVE, Bytes().u32(0)}});
  EXPECT_TRUE(client->party.empty());

  // Options: the open window of a member who is not the leader is opened again.
  const auto optionWindows = [this] {
    // Counts the windows created so far, closed ones included. A count that goes up means that the
    // window was opened again.
    return std::count_if(windows.created.begin(), windows.created.end(),
                         [](const FakeWindows::Created& c) { return c.type == GameWindow::PartyOptions; });
  };
  // The party is empty here, so the player is no leader: opening is the first creation, and the
  // new options cause the second.
  client->togglePartyOptions();
  pass({{SA_PARTY_OPTIONS, Bytes().u32(3)}});
  EXPECT_EQ(client->partyOptions, 3u);
  EXPECT_NE(client->heldForm(kHeldPartyOptions, false), nullptr);
  EXPECT_EQ(optionWindows(), 2);
  EXPECT_TRUE(windows.created.back().readOnly);  // reopened for a member: not changeable
  // The leader's window stays.
  pass({{SA_PARTY_MEMBER_UPDATE, Bytes().u32(1).u32(0).str("hero").u32(0).u32(0).u32(0).u32(0).u32(PartyMember::kLeader)},
        {SA_PARTY_OPTIONS, Bytes().u32(4)}});
  // With the player as leader the options message creates no further window, so the count stays at
  // 2.
  EXPECT_EQ(optionWindows(), 2);
}

// The four questions: their time limits, and what each answer sends.
TEST_F(DispatchTest, InvitationAnswers) {
  // The last two strings are the frames that each answer sends. Most questions use one message
  // with a final byte of 1 or 0; the duel has two messages without payload, 158 to accept and 157
  // to decline.
  struct Case {
    const char* what;
    std::uint16_t id;
    Bytes payload;
    float timeout;
    std::string text;
    std::string yes;
    std::string no;
  };
  // The friend question returns the id it was asked with: 77 is 0x4d, sent as 4d000000, and the
  // answer byte follows.
  const Case cases[] = {
      {"party", SQ_PARTY_INVITE, Bytes().str("Ann"), 15, "Ann приглашает в группу", "58:01", "58:00"},
      {"party join", SQ_PARTY_JOIN, Bytes().str("Ann"), 15, "Ann хочет вступить в группу", "58:01", "58:00"},
      {"duel", CQ_DUEL_INVITE, Bytes().u32(3), 0, "Friend приглашает вас на дуэль", "158:", "157:"},
      {"guild", SQ_GUILD_INVITE, Bytes().str("Ann").str("Owls"), 20,
       "Ann приглашает вас в гильдию \"Owls\", принять приглашение?", "183:01", "183:00"},
      {"friend", SQ_INVITE_BUDDY, Bytes().u32(77).str("Ann"), 15, "Ann желает стать вашим другом. Принять приглашение?",
       "204:4d00000001", "204:4d00000000"},
  };
  world();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each question is asked twice, since a box can be answered only once.
    for (bool answer : {true, false}) {
      windows.boxAction = nullptr;
      pass({{c.id, c.payload}});
      Form* box = client->heldForm(kHeldMessageBox, true);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(utf8(windows.text(*box, "text")), c.text);
      EXPECT_EQ(windows.boxTimeout, c.timeout);
      // Empties the queue so that only the answer's frame is compared.
      sent();
      if (answer) {
        windows.boxAction->exec(true);
        windows.boxAction = nullptr;
      } else {
        // The box going away unanswered (its time running out) answers no.
        windows.boxAction = nullptr;
        // A new box replaces the old one, which goes away without a reply.
        client->messageBox(u"next", nullptr, u"", u"", 0);
      }
      // Exactly one frame in both cases. After a yes, the action is released as well, and that
      // must not send a no behind it.
      EXPECT_EQ(sentText(), (Strings{answer ? c.yes : c.no}));
    }
  }
  // The duel box goes with the inviter; the partner is kept.
  EXPECT_EQ(utf8(client->duelPartnerName), "Friend");
  EXPECT_EQ(client->duelPartner.get(), friendly);
  pass({{CQ_DUEL_INVITE, Bytes().u32(3)}});
  const Strings log = take();
  // The box is tied to entity 3 in the windows' log. The log also holds other calls, so the line
  // is searched for.
  EXPECT_NE(std::find(log.begin(), log.end(), "distance:messageBoxYesNo:3"), log.end());
  // The duel itself: marks, the chat line, the end.
  pass({{SQ_DUEL_BEGIN, Bytes()}});
  EXPECT_NE(friendly->flags & kEntityDuelling, 0u);
  EXPECT_NE(hero->flags & kEntityDuelling, 0u);
  EXPECT_EQ(take(), (Strings{"chat:12::Friend и hero начали дуэль"}));
  // The first byte gives the result, 1 when the player won, which also decides the order of the
  // names in the chat line.
  pass({{SQ_DUEL_END, Bytes().u8(1).u8(0)}});
  EXPECT_EQ(friendly->flags & kEntityDuelling, 0u);
  EXPECT_EQ(hero->flags & kEntityDuelling, 0u);
  EXPECT_EQ(client->duelResult, 1);
  EXPECT_EQ(take(), (Strings{"chat:12::hero победил в дуэли Friend", "abilityCheck:1"}));
}

// The player's own collect is shown on the player's frame with the collected object.
TEST_F(DispatchTest, PlayerCollectShownOnOwnFrame) {
  world();
  GameWindowArgs args;
  args.name = "targetInfo";
  // The session looks for the player's frame in this slot, so creating the window is not enough;
  // it has to be held there too.
  client->setHeldForm(kHeldPlayerFrame, client->addForm(windows.create(GameWindow::TargetInfo, args)));
  take();
  pass({{SA_COLLECT, Bytes().u32(1).u32(2)}});
  // Both the entity and the frame are told. When somebody else collects, only the entities are.
  EXPECT_EQ(take(), (Strings{"collect:1:2", "collect:on:2"}));
  pass({{SA_COLLECT_OK, Bytes().u32(1).u32(2)}});
  EXPECT_EQ(take(), (Strings{"collectEnd:1", "collected:2:1", "collect:off:2"}));
}

// Invitations and trade from names on the ignore list, and trade refused by the setting.
TEST_F(DispatchTest, IgnoreListAndTradeRefusal) {
  world();
  // The duel and trade messages carry an id and no name, so they are matched through the name of
  // character 3. The others bring the name "Ann" with them.
  accountConfig().enemyFlag(u"Friend");
  accountConfig().enemyFlag(u"Ann");
  pass({{SQ_PARTY_INVITE, Bytes().str("Ann")}, {SQ_PARTY_JOIN, Bytes().str("Ann")},
        {SQ_GUILD_INVITE, Bytes().str("Ann").str("Owls")}, {CQ_DUEL_INVITE, Bytes().u32(3)}});
  EXPECT_EQ(client->heldForm(kHeldMessageBox, true), nullptr);
  EXPECT_EQ(take(), Strings{});
  pass({{CQ_TRADE_INVITE, Bytes().u32(3)}});
  // The only frame since the start: an ignored trade is refused with 142, while the other ignored
  // invitations were dropped without a reply.
  EXPECT_EQ(sentText(), (Strings{"142:"}));
  accountConfig().clear();
  // The list is empty now, so this refusal comes from the setting alone. The setting is global and
  // is switched off again below.
  Config::global().rejectTrade = true;
  pass({{CQ_TRADE_INVITE, Bytes().u32(3)}});
  EXPECT_EQ(sentText(), (Strings{"142:"}));
  Config::global().rejectTrade = false;
  pass({{CQ_TRADE_INVITE, Bytes().u32(3)}});
  EXPECT_EQ(sentText(), (Strings{"139:"}));
  ASSERT_NE(client->tradePartner.get(), nullptr);
  // An accepted invitation also remembers who the trade is with.
  EXPECT_EQ(client->tradePartner->serverId(), 3u);
}

// Chat messages: the channel by the kind, the message window's row with the colours.
TEST_F(DispatchTest, ChatMessages) {
  world();
  struct Case {
    const char* what;
    // Bits from 8 up hold the kind, bit 13 says that an author follows the text, and bit 14
    // selects the start-up colour. Kind 5 with an author is (1 << 13) | (5 << 8).
    std::uint32_t flags;
    Strings calls;
  } cases[] = {
      {"kind 0 to channel 2", 0, {"chat:2::text"}},
      {"kind 3 with an author", (1u << 13) | (3u << 8), {"chat:1:Ann: :text"}},
      {"kind 5 also to the message window", (1u << 13) | (5u << 8),
       {"chat:13:Ann: :text", "row:message:0:<color=255,0,0,127>Ann: <color=255,0,0,255>text"}},
      {"bit 14: the start-up colour", (1u << 13) | (1u << 14) | (10u << 8),
       {"chat:6:Ann: :text", "row:message:0:<color=0,255,0,127>Ann: <color=0,255,0,255>text"}},
      {"kind 11 has no channel", 11u << 8, {}},
      {"kind 15 has no channel", (15u << 8) | (1u << 14), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes payload = Bytes().u32(c.flags).str("text");
    // The author is part of the message only if bit 13 is set, so the payload has to follow the
    // flags.
    if (c.flags & (1u << 13)) payload.str("Ann");
    pass({{SA_MESSAGE, payload}});
    // The author is passed on with ": " attached, which explains "Ann: :" in the chat lines. The
    // message window's row gives the name alpha 127 and the text 255.
    EXPECT_EQ(take(), c.calls);
  }
}

// Player and server strings reach markup escaped and the chat store as they came.
TEST_F(DispatchTest, OutsideTextsReachMarkupEscaped) {
  world();
  // Reads as a tag with an expression inside; if it reached the expansion unescaped, the evaluator
  // would be asked for 1+2.
  const std::string hostile = "<$1+2$>";
  const std::u16string wideHostile = u"<$1+2$>";
  // Expands a copy of the text with a recording evaluator, fails the test if any expression was
  // run, and returns the result. Text that comes back unchanged held nothing to expand.
  const auto expand = [](std::u16string text) {
    RecSnippets snippets;
    TranslateTextTags(text, nullptr, &snippets);
    EXPECT_TRUE(snippets.ran.empty()) << utf8(text);
    return text;
  };

  pass({{SA_MESSAGE, Bytes().u32((1u << 13) | (5u << 8)).str(hostile).str(hostile)}});
  Strings log = take();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "chat:13:" + hostile + ": :" + hostile);
  ASSERT_FALSE(windows.rows.empty());
  const std::u16string row = windows.rows.back();
  // Checked for the raw string first, then for the exact escaped row. The colour tags around it
  // are the session's own and stay as markup.
  EXPECT_EQ(row.find(wideHostile), std::u16string::npos);
  const std::u16string shown = expand(row);
  EXPECT_EQ(row, u"<color=255,0,0,127>" + EscapeMarkup(wideHostile) + u": <color=255,0,0,255>" +
                     EscapeMarkup(wideHostile));
  EXPECT_EQ(shown, row);

  // The questions escape the names; the party chat line keeps them.
  pass({{SQ_PARTY_INVITE, Bytes().str(hostile)}});
  EXPECT_EQ(take(), (Strings{"chat:12::" + hostile + " приглашает в группу"}));
  Form* box = client->heldForm(kHeldMessageBox, true);
  ASSERT_NE(box, nullptr);
  const std::u16string question = windows.text(*box, "text");
  EXPECT_EQ(question, EscapeMarkup(wideHostile) + u" приглашает в группу");
  EXPECT_EQ(expand(question), question);
  for (const auto& [id, payload] : std::vector<std::pair<std::uint16_t, Bytes>>{
           {SQ_GUILD_INVITE, Bytes().str(hostile).str(hostile)}, {SQ_INVITE_BUDDY, Bytes().u32(1).str(hostile)}}) {
    pass({{id, payload}});
    const std::u16string text = windows.text(*client->heldForm(kHeldMessageBox, true), "text");
    EXPECT_EQ(text.find(wideHostile), std::u16string::npos) << id;
    expand(text);
  }

  // A system message: plain in the chat, escaped in the feed.
  take();
  // Called directly here, without a message, to compare the two places that one text goes to.
  ShowSystemMessage(wideHostile, kNoticeChannel, u"", true);
  log = take();
  EXPECT_EQ(log, (Strings{"chat:12::" + hostile, "row:message:0:" + utf8(EscapeMarkup(wideHostile))}));

  // The error window's text is an edit box: the server's string stays as it came.
  const WideString quests = serverErrorText(33);
  localize(quests.view(), quests.view());
  pass({{SA_ERROR, Bytes().i32(33).str(hostile)}});
  // The string follows the template unescaped, as it would otherwise be shown with the escapes in
  // it.
  EXPECT_EQ(utf8(errorText()), "Ошибка в данных квестов: " + hostile);
}

// Filled values stay literally; the reconnect text keeps dotted addresses; times the
// local clock cannot show are given as their numbers.
TEST_F(DispatchTest, ServerValuesAreFilledOnce) {
  world();
  // The name looks like two markers. If filled values were scanned again, the second string "late"
  // would be put inside the name.
  pass({{SA_WARNING, Bytes().i32(44).str("<s><i>").str("late")}});
  EXPECT_EQ(take()[0], "chat:12::Игрок <s><i> отказался от приглашения вступить в вашу группу");

  // The largest and the smallest 64-bit values lie far outside any calendar date. The two
  // addresses in the message differ, which selects the text that shows the time.
  for (std::int64_t t : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    pass({{10, Bytes().u32(1).i64(t).u32(2)}});
    const Strings log = take();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("\"" + std::to_string(t) + "\""), std::string::npos) << log[0];
  }

  // Read from the lowest byte up, 0xc0, 0xa8, 0x01 and 0x04 are 192, 168, 1 and 4.
  pass({{SA_RECONNECT_CLOSE, Bytes().u32(0x0401a8c0)}});
  EXPECT_EQ(utf8(errorText()),
            "Обнаружено повторное подключение клиента с адреса:\"192.168.1.4\". Текущая сессия закрыта!!!");
}

// Lists counted by the server: no more room than the message holds, what was read kept.
TEST_F(DispatchTest, CountedListsStopAtTheMessageEnd) {
  world();
  pass({{SA_CASTLE_KEYS, Bytes().u16(60000).u32(1).u32(2).u32(3).u32(4).u32(5)}});
  // The count claims 60000 keys, but five values are 20 bytes and a key takes 12. One key is read
  // and the 8 bytes left over are not enough for another.
  EXPECT_EQ(client->castleKeys.size(), 1u);
  // The room reserved follows the bytes that are left and not the count, so a large count alone
  // cannot claim memory.
  EXPECT_LE(client->castleKeys.capacity(), 2u);
  pass({{SA_CASTLE_PORTALS, Bytes().u16(65535)}});
  EXPECT_TRUE(client->castlePortals.empty());
  // Nothing follows the count, so nothing is reserved.
  EXPECT_EQ(client->castlePortals.capacity(), 0u);
  pass({{SQ_NOTIFY_EVENT, Bytes().u16(65535).str("a").i64(1).i64(2).u16(3).u32(4).u8(0).str("cut")}});
  // The first notice is complete and is kept; the second breaks off after its text and is left
  // out.
  ASSERT_EQ(client->notices.size(), 1u);
  EXPECT_LE(client->notices.capacity(), 2u);
}

}  // namespace
