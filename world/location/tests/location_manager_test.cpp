// The location manager over the files of scripts/make-location-data: the message
// sequences of entering, re-entering, vetoes, missing files, drops and shutdown; what a
// location that cannot be entered names; the reading and merging of location files; the
// progress tracker.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/storage/storage.h"
#include "logic/records/locations.h"
#include "logic/storage/logic_storage.h"
#include "platform/tests/scoped_restore.h"
#include "refl/DamagedInput.h"
#include "world/location/session_location.h"
#include "world/location/tests/location_fixture.h"

namespace locationtest {
namespace {


// The progress lines of loading location 1 of the sample (one placed model in "models",
// added with message 6), from the first "getdata" stage to message 14.
Log LoadLines() {
  Log out = {"9 0.00 0", "9 45.00 0", "9 50.00 0", "9 50.00 0", "9 55.00 0", "9 60.00 0"};
  char line[32];
  for (int k = 0; k <= 6; ++k) {
    std::snprintf(line, sizeof line, "9 %.2f 0", 60.0 + k * 100.0 / 6.0);
    out.push_back(line);
  }
  out.push_back("6");
  out.push_back("9 310.00 0");  // the models stage's end
  out.push_back("9 310.00 0");
  for (int k = 0; k <= 8; ++k) {
    std::snprintf(line, sizeof line, "9 %.2f 0", 310.0 + k * 50.0 / 9.0);
    out.push_back(line);
  }
  out.push_back("14");
  return out;
}

Log Cat(std::initializer_list<Log> parts) {
  Log out;
  for (const Log& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(LocationTest, MessageSequencesOfEnteringAndLeaving) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> before;  // entered first, messages not recorded
    std::uint32_t vetoAnswer;
    std::uint32_t enter;
    bool found;
    std::uint32_t currentAfter;
    Log expected;
  };
  const Case cases[] = {
      {"a new location", {}, 0, 1, true, 1, Cat({{"9 0.00 0"}, LoadLines(), {"9 end 0", "10"}})},
      {"the current one again", {1}, 0, 1, true, 1, {}},
      {"a kept location", {1, 5}, 0, 1, true, 1, {"15 5", "11", "9 0.00 0", "9 end 0", "10"}},
      {"a veto on 15", {1}, 1, 5, false, 1, {"15 1"}},
      {"a veto by bit 4", {1}, 0x10, 5, false, 1, {"15 1"}},
      {"a missing file", {1}, 0, 99, false, 1, {"15 1", "11", "9 0.00 0", "9 0.00 0", "9 end 0", "10"}},
      {"id 0", {}, 0, 0, false, 0, {"9 0.00 0", "9 end 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    module_loc_mgr_c& m = makeManager();
    for (std::uint32_t id : c.before) ASSERT_NE(m.enterLocation(id), nullptr);
    messages.clear();
    veto = c.vetoAnswer;
    location_c* entered = m.enterLocation(c.enter);
    veto = 0;
    EXPECT_EQ(entered != nullptr, c.found);
    EXPECT_EQ(messages, c.expected);
    EXPECT_EQ(m.current() ? m.current()->id : 0u, c.currentAfter);
    EXPECT_FALSE(loadingProgress().active());
    manager.reset();
  }
}

TEST_F(LocationTest, DropAndShutdown) {
  module_loc_mgr_c& m = makeManager();
  messages.clear();
  EXPECT_TRUE(m.dropLocation(42));
  EXPECT_TRUE(messages.empty());

  ASSERT_NE(m.enterLocation(1), nullptr);
  ASSERT_NE(m.enterLocation(5), nullptr);
  SafePtr<location_c> one = m.loaded()[0];
  SafePtr<location_c> five = m.loaded()[1];
  messages.clear();
  // Dropping the current one unloads it first; a veto keeps it.
  veto = 1;
  EXPECT_FALSE(m.dropLocation(5));
  veto = 0;
  EXPECT_TRUE(five);
  EXPECT_TRUE(m.dropLocation(1));
  EXPECT_FALSE(one);
  EXPECT_EQ(messages, (Log{"15 5", "12 1"}));
  EXPECT_EQ(m.current(), five.get());

  messages.clear();
  m.shutdown();
  EXPECT_FALSE(five);
  EXPECT_TRUE(m.loaded().empty());
  EXPECT_EQ(m.current(), nullptr);
  EXPECT_EQ(messages, (Log{"15 5", "11"}));
  EXPECT_EQ(LocationBeingDestroyed(), nullptr);
  EXPECT_FALSE(LocationsShuttingDown());
}

// Notes the location the destroy mark names when its location lets it go.
class MarkWitness : public LocationObject {
 public:
  explicit MarkWitness(std::vector<const location_c*>& seen) : seen_(seen) {}
  void firstDetach(location_c&) override { seen_.push_back(LocationBeingDestroyed()); }

 private:
  std::vector<const location_c*>& seen_;
};

// The mark of the location being destroyed lasts as long as its destructor, whatever
// deletes it: an object let go on the way sees it, and afterwards it names nothing (a
// new location at the freed address must not count as one being destroyed).
TEST_F(LocationTest, TheDestroyMarkLastsAsLongAsTheDestructor) {
  const struct Case {
    const char* what;
    std::function<location_c*(module_loc_mgr_c&)> make;
    std::function<void(module_loc_mgr_c&, location_c*)> destroy;
  } cases[] = {
      {"a location of its own", [](module_loc_mgr_c&) { return new location_c; },
       [](module_loc_mgr_c&, location_c* l) { delete l; }},
      {"dropped by the manager", [](module_loc_mgr_c& m) { return m.enterLocation(1); },
       [](module_loc_mgr_c& m, location_c*) { EXPECT_TRUE(m.dropLocation(1)); }},
      {"the manager's shutdown", [](module_loc_mgr_c& m) { return m.enterLocation(1); },
       [](module_loc_mgr_c& m, location_c*) { m.shutdown(); }},
      {"the manager's end", [](module_loc_mgr_c& m) { return m.enterLocation(1); },
       [this](module_loc_mgr_c&, location_c*) { manager.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    module_loc_mgr_c& m = makeManager();
    location_c* location = c.make(m);
    ASSERT_NE(location, nullptr);
    std::vector<const location_c*> seen;
    location->addObject(new MarkWitness(seen));
    c.destroy(m, location);
    EXPECT_EQ(seen, std::vector<const location_c*>{location});
    EXPECT_EQ(LocationBeingDestroyed(), nullptr);
    manager.reset();
  }
}

TEST_F(LocationTest, DataGetReadsAndMergesTheFiles) {
  module_loc_mgr_c& m = makeManager();
  auto names = [](servlib::storage_folder_c* f) {
    std::vector<std::string> out;
    for (std::uint32_t i = 0; f && i < f->count(); ++i) out.push_back(f->child(i)->name.c_str());
    return out;
  };
  struct Case {
    std::uint32_t id;
    bool found;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {5, true, {"general"}},                           // "general" present: no ".loc2"
      {2, true, {"general", "base", "world", "extra"}},  // supplement after the base's items
      {4, true, {}},                                    // an empty folder stays empty
      {7, true, {"first", "second"}},                   // merge order
      {1, true, {"general", "camzo", "landscape", "passfield", "water", "omnis", "landlit", "tels", "ambland", "models"}},
      {3, true,
       {"general", "camzo", "landscape", "passfield", "water", "omnis", "landlit", "tels", "ambland", "models"}},  // "slcb"
      {6, false, {}},   // a packed header cut short reads as an empty stream
      {8, false, {}},   // no settings tree
      {9, false, {}},   // a supplement whose ".loc2" is no settings tree
      {99, false, {}},  // no file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    servlib::storage_folder_c* folder = m.data_get(c.id, 0);
    EXPECT_EQ(folder != nullptr, c.found);
    EXPECT_EQ(names(folder), c.items);
    delete folder;
  }
}

// A location that cannot be entered is no end of the game: enterLocation answers null
// (the session shows its error) and the file is named once in the damaged-data form,
// where the folder should hold it: a file that is there but no settings tree, or one the
// game tables know (here location 99, the tables' first and only record, so that an id
// they lack finds another record). An id that neither the folder nor the tables know
// names nothing.
TEST_F(LocationTest, ALocationThatCannotBeEnteredIsNamedWhereTheDataShouldHoldIt) {
  module_logic_storage_c logic;
  auto record = std::make_unique<logic_location>();
  record->id = 99;
  logic.table(kTableLocations).append(record.release());
  std::vector<std::string> named;
  refl::forgetNamedDamagedFiles();
  auto sinkBack = test_support::Install(refl::setDamagedInputSink, [&](const char* where, const char* what) {
    named.push_back(std::string(where) + ": " + what);
  });
  module_loc_mgr_c& m = makeManager();
  const char* const kMissing = "missing; the character cannot enter the location";
  const char* const kDamaged = "no readable settings tree; the character cannot enter the location";
  struct Case {
    std::uint32_t id;
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {98, {}},                                                 // neither file nor record
      {4294967295u, {}},
      {99, {std::string("locations/99.loc: ") + kMissing}},   // a known location left out
      {99, {}},                                                 // named once
      {8, {std::string("locations/8.loc: ") + kDamaged}},     // no settings tree
      {6, {std::string("locations/6.loc: ") + kDamaged}},     // a packed header cut short
      {9, {std::string("locations/9.loc2: ") + kDamaged}},    // the base it needs is damaged
  };
  ASSERT_NE(m.enterLocation(1), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    named.clear();
    EXPECT_EQ(m.enterLocation(c.id), nullptr);
    EXPECT_EQ(named, c.named);
    ASSERT_NE(m.current(), nullptr);
    EXPECT_EQ(m.current()->id, 1u);
  }
  EXPECT_FALSE(refl::endedByDamagedData());
  refl::forgetNamedDamagedFiles();
}

TEST(StreamInputInMemory, UnpacksOnlyWhatTheBytesCanHold) {
  static const std::uint8_t plain[] = {'s', 'l', 'c', 'b'};
  stream_input_inmemory four(plain, 4);  // not longer than 4: read as it is
  EXPECT_EQ(four.size(), 4);

  servlib::byte_buffer packed;
  const char text[] = "a location";
  ASSERT_TRUE(servlib::pack_slcb(text, sizeof text, packed));
  {
    stream_input_inmemory in(packed.data, packed.size);
    char out[64] = {};
    EXPECT_EQ(in.size(), int(sizeof text));
    EXPECT_EQ(in.read(out, 4), 4);
    EXPECT_EQ(in.remaining(), std::int64_t(sizeof text) - 4);
    EXPECT_EQ(in.read(out + 4, 64), int(sizeof text) - 4);
    EXPECT_STREQ(out, text);
    EXPECT_EQ(in.read(out, 1), 0);
  }
  // A header that names more than the record holds, and one cut short.
  std::uint8_t big[16];
  std::memcpy(big, packed.data, 12);
  const std::uint32_t huge = 0x7fffffff;
  std::memcpy(big + 4, &huge, 4);
  for (std::uint32_t length : {12u, 8u, 6u}) {
    stream_input_inmemory in(big, length);
    EXPECT_EQ(in.size(), 0) << length;
  }
  servlib::byte_buffer_free(packed);
}

TEST_F(LocationTest, ProgressStagesAndUnknownNames) {
  LoadingProgress& p = loadingProgress();
  messages.clear();
  p.beginStage("int", 2);  // inactive: nothing
  p.begin();
  p.begin();  // active already: nothing
  p.beginStage("models", 0);  // no steps: the stage counts as done, flag 1
  p.setStep(3, -1);
  p.beginStage("other", 4);
  p.setStep(0, 9);  // clamped to the step count
  p.beginStage("nothing", 1);
  EXPECT_FALSE(p.active());
  EXPECT_EQ(messages, (Log{"9 0.00 0", "9 310.00 1", "9 360.00 3", "9 310.00 0", "9 360.00 0", "9 end 0"}));
}

}  // namespace
}  // namespace locationtest

namespace locationtest {
namespace {

// The session's holder over the manager: entering (and failing to), the current
// location's answers, and dropping.
TEST_F(LocationTest, SessionHolderOverTheManager) {
  module_loc_mgr_c& m = makeManager();
  LocationHolder holder;
  EXPECT_EQ(holder.current(), nullptr);
  SessionLocation* current = holder.enterLocation(1);
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(holder.current(), current);
  EXPECT_EQ(current->id(), 1);
  EXPECT_EQ(current->kind(), 1);  // "ftype"
  EXPECT_EQ(current->minimapImage(), "ui/minimap/1.png");
  auto* object = new RecordingObject(links.log, 30);
  m.current()->addObject(object);
  EXPECT_EQ(current->findObject(30), nullptr);  // not a session entity
  current->removeObjectById(30, false);
  EXPECT_EQ(m.current()->findObject(30), nullptr);
  // An id the manager cannot load enters nothing, though the location stays current.
  EXPECT_EQ(holder.enterLocation(4294967295u), nullptr);
  ASSERT_NE(holder.current(), nullptr);
  EXPECT_EQ(holder.current()->id(), 1);
  ASSERT_NE(holder.enterLocation(5), nullptr);
  holder.forgetLocation(1);
  EXPECT_EQ(m.loaded().size(), 1u);
  holder.drop();
  EXPECT_TRUE(m.loaded().empty());
  EXPECT_EQ(holder.current(), nullptr);
}

}  // namespace
}  // namespace locationtest
