#include "interface/forms/form_handle.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "core/math/float_math.h"
#include "interface/controls/panel.h"
#include "interface/core/ui.h"
#include "interface/forms/tests/forms_fixture.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"

namespace forms_test {
namespace {

TEST(FormNames, WindowAndLayoutNames) {
  EXPECT_EQ(FormWindowName("createGuild:editText"), "createGuild");
  EXPECT_EQ(FormLayoutName("createGuild:editText"), "editText");
  EXPECT_EQ(FormWindowName("bag"), "bag");
  EXPECT_EQ(FormLayoutName("bag"), "bag");
}

TEST_F(FormsTest, NameStringPicksLayoutAndSettings) {
  writeData("ui/forms/editText.form", "form=editText {\nsize=120,60\nminSize=120,60\n children { control=inner { }\n }\n}\n");
  FormPrm& guild = entry("createGuild");
  auto* w = new FormHandle("createGuild:editText", true);
  EXPECT_EQ(w->name.view(), "createGuild");
  EXPECT_EQ(w->settings, &guild);
  EXPECT_NE(w->findChild("inner", false), nullptr);
  EXPECT_EQ(w->parent(), &root());
  EXPECT_EQ(w->size, (Tvec<short, 2>{120, 60}));
}

TEST_F(FormsTest, WindowsWithoutEntryShareTheDefaultAndWriteKeepsRecordsInPlace) {
  FormPrm& kept = entry("m");
  kept.escapeLevel = 4;
  auto* a = new FormHandle("zeta:plain", false);
  auto* b = new FormHandle("alpha:plain", false);
  auto* c = new FormHandle("m:plain", false);
  EXPECT_EQ(a->settings, &prm().formsPrm.defaultForm);
  EXPECT_EQ(b->settings, a->settings);
  FormsPrm& forms = prm().formsPrm;
  ASSERT_EQ(forms.formsAdded.size(), 2u);
  EXPECT_EQ(forms.formsAdded[0].first.view(), "alpha");
  EXPECT_EQ(forms.formsAdded[1].first.view(), "zeta");

  // A plain write moves the added windows into "forms" in order; the open window of "m"
  // keeps its record where it was.
  refl::TextOArchive out(80);
  forms.serialize(out);
  EXPECT_TRUE(forms.formsAdded.empty());
  ASSERT_EQ(forms.forms.size(), 3u);
  EXPECT_EQ(forms.forms[0].first.view(), "alpha");
  EXPECT_EQ(forms.forms[1].first.view(), "m");
  EXPECT_EQ(forms.forms[2].first.view(), "zeta");
  EXPECT_EQ(c->settings, forms.forms[1].second.get());
  EXPECT_EQ(c->settings->escapeLevel, 4);
  c->close();
  a->close();
  b->close();
}

TEST_F(FormsTest, SavedPlacesEnteredOnceAndInOrder) {
  Config& config = Config::global();
  config.formsPos.push_back({"m", {0.1f, 0.1f}});
  config.formsSize.push_back({"m", {1, 1}});
  for (const char* n : {"zeta", "alpha"}) entry(n).savePos = true;
  for (int round = 0; round < 2; ++round) {
    for (const char* n : {"zeta", "alpha"}) {
      auto* w = new FormHandle(std::string(n) + ":plain", true);
      w->grabPoint = {0, 0};
      w->mouseEvent(MouseEventType::mouseMove, {10, 10}, true);  // moved
      w->resizeEdge[0] = w->resizeEdge[1] = 1;
      w->mouseEvent(MouseEventType::mouseMove, {250, 150}, true);  // and resized at a corner
      w->close();
    }
  }
  const auto names = [](const auto& list) {
    std::string s;
    for (const auto& e : list) s += std::string(e.first.view()) + " ";
    return s;
  };
  EXPECT_EQ(names(config.formsPos), "alpha m zeta ");
  EXPECT_EQ(names(config.formsSize), "alpha m zeta ");
  ASSERT_NE(FindFormEntry(config.formsPos, "zeta"), nullptr);
  EXPECT_NE(FindFormEntry(config.formsSize, "alpha"), nullptr);
}

TEST_F(FormsTest, Placement) {
  struct Case {
    const char* name;
    Tvec<short, 2> screen;
    bool savePos;
    bool fullScreen;
    std::vector<float> saved;    // formsPos of the settings file
    std::vector<float> defaults;  // formsPos of the game parameters
    std::array<short, 4> anchors;
    Tvec<short, 2> pos;
    Tvec<short, 2> size;
    Tvec<short, 2> layoutPos = {0, 0};  // the place the layout gives the window
  };
  const Case cases[] = {
      {"saved half centres", {640, 480}, true, false, {0.5f, 0.5f}, {}, {}, {220, 190}, {200, 100}},
      {"saved half on a larger screen", {1024, 768}, true, false, {0.5f, 0.5f}, {}, {}, {412, 334}, {200, 100}},
      {"saved place ignored without savePos", {640, 480}, false, false, {0.5f, 0.5f}, {0.25f, 0.5f}, {}, {110, 190},
       {200, 100}},
      {"parameters' default", {640, 480}, true, false, {}, {0.25f, 0.5f}, {}, {110, 190}, {200, 100}},
      {"anchor formula", {640, 480}, false, false, {}, {}, {50, 10, 7, 3}, {227, 41}, {200, 100}},
      {"saved fractions beyond the edges stand at them", {640, 480}, true, false, {1.5f, -0.25f}, {}, {}, {440, 0},
       {200, 100}},
      {"parameters' fractions not clamped", {640, 480}, false, false, {}, {1.5f, -0.25f}, {}, {660, -95}, {200, 100}},
      {"full screen", {640, 480}, false, true, {0.5f, 0.5f}, {}, {}, {0, 0}, {640, 480}},
      {"layout's place without anchors", {640, 480}, false, false, {}, {}, {}, {8, 8}, {200, 100}, {8, 8}},
      {"layout's place shifts the anchors", {640, 480}, false, false, {}, {}, {100, 0, 0, 0}, {432, 120},
       {200, 100}, {-8, 120}},
      {"default fractions over the layout's place", {640, 480}, false, false, {}, {0.5f, 0.5f}, {}, {220, 190},
       {200, 100}, {8, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_renderDevice.viewportWidth = c.screen.x;
    g_renderDevice.viewportHeight = c.screen.y;
    Config::global().formsPos.clear();
    prm().formsPos.clear();
    if (!c.saved.empty()) Config::global().formsPos.push_back({"p", {c.saved[0], c.saved[1]}});
    if (!c.defaults.empty()) prm().formsPos.push_back({"p", {c.defaults[0], c.defaults[1]}});
    auto* w = new FormHandle("p:plain", false);
    FormPrm settings;
    settings.savePos = c.savePos;
    settings.fullScreen = c.fullScreen;
    w->settings = &settings;
    std::copy(c.anchors.begin(), c.anchors.end(), w->anchors);
    w->designPos = c.layoutPos;
    w->updatePosition(ui().scale);
    EXPECT_EQ(w->pos, c.pos);
    EXPECT_EQ(w->size, c.size);
    w->settings = prm().formsPrm.GetFormPrm("p");
    w->close();
  }
}

TEST_F(FormsTest, MovingStoresFractionsUnlessTheWindowSpansTheScreen) {
  entry("p").savePos = true;
  auto* w = new FormHandle("p:plain", true);
  w->pos = {0, 0};
  w->grabPoint = {0, 0};
  w->mouseEvent(MouseEventType::mouseMove, {110, 95}, true);
  const Tvec<float, 2>* saved = FindFormEntry(Config::global().formsPos, "p");
  ASSERT_NE(saved, nullptr);
  EXPECT_FLOAT_EQ(saved->x, 0.25f);
  EXPECT_FLOAT_EQ(saved->y, 0.25f);

  Config::global().formsPos.clear();
  w->size = {640, 100};  // as wide as the screen
  w->pos = {0, 0};
  w->mouseEvent(MouseEventType::mouseMove, {0, 40}, true);
  EXPECT_EQ(w->pos, (Tvec<short, 2>{0, 40}));
  EXPECT_TRUE(Config::global().formsPos.empty());
  w->close();
}

TEST_F(FormsTest, SizeRestoredAndStored) {
  entry("p").savePos = true;
  Config::global().formsSize.push_back({"p", {300, 150}});
  auto* w = new FormHandle("p:plain", false);
  EXPECT_EQ(w->size, (Tvec<short, 2>{300, 150}));
  w->size = {250, 120};
  w->close();
  EXPECT_EQ(*FindFormEntry(Config::global().formsSize, "p"), (Tvec<short, 2>{250, 120}));
}

// A screen the interface is laid out on: the back buffer's size and the interface scale.
struct Screen {
  short width, height;
  int scale;
};

void layOut(const Screen& s) {
  g_renderDevice.viewportWidth = s.width;
  g_renderDevice.viewportHeight = s.height;
  ui().setScale(s.scale);
}

// A window's place and size, "x y w h".
std::string rectangle(const Control& c) {
  return std::to_string(c.pos.x) + " " + std::to_string(c.pos.y) + " " + std::to_string(c.size.x) + " " +
         std::to_string(c.size.y);
}

// The player's drag, routed as the display's mouse is: the mouse rests at `from` (screen
// pixels), its button goes down there, it moves by `by` and the button comes up.
void drag(Tvec<short, 2> from, Tvec<short, 2> by) {
  const Tvec<short, 2> to = from + by;
  ui().mousePos = from;
  ui().mouseEvent(MouseEventType::mouseMove, from);
  ASSERT_TRUE(ui().mouseEvent(MouseEventType::lbDown, from));
  ui().mouseEvent(MouseEventType::mouseMove, to);
  ui().mouseEvent(MouseEventType::lbUp, to);
}

// A window the player moved or resized shows the place and size the player gave it on
// every visit of the screen it was given on, however many full-screen switches, resizes
// and scale changes come between; and on every visit of another screen the place and size
// the rule gives it there: its size scaled with the interface from the size given, at the
// scale it was given at (a window that cannot be resized: its layout's size at that
// scale), and its place the same share of the room the screen leaves beside it, to the
// pixel below. Whatever placed the window when it opened (anchors that centre it
// in the free room, default fractions), with or without a stored place. With savePos the
// settings file holds the place (fractions that give it back on that screen) and, once
// the player resized it, the size.
TEST_F(FormsTest, AWindowThePlayerPlacedKeepsItThroughScreenChanges) {
  // Centred by its anchors: a new size or screen moves it unless its given place holds.
  writeData("ui/forms/sized.form", "form=sized {\nsize=300,200\nminSize=100,50\nanchors=50,50,0,0\n}\n");
  writeData("ui/forms/sheet.form",
            "form=sheet {\nsize=300,200\nminSize=300,200\nanchors=50,50,0,0\ndisableResizeX=1\ndisableResizeY=1\n}\n");
  window->setVisible(false);  // the fixture's probe would take the mouse over its corner
  const Screen windowed{1264, 761, 87};
  const Screen others[] = {{1280, 800, 91}, {1000, 600, 80}, {1264, 761, 70}, {1920, 1080, 100}};
  struct Case {
    const char* what;
    const char* layout;
    Tvec<short, 2> grab;  // from the window's top-left corner; negative: from its right or bottom edge
    Tvec<short, 2> by;
    bool defaults;  // the game parameters hold default fractions for the window
    bool resized;
  };
  const Case cases[] = {
      {"a sheet moved by its top edge", "sheet", {150, 4}, {137, -41}, false, false},
      {"moved by its body", "sized", {150, 100}, {-101, 63}, false, false},
      {"moved from its default fractions", "sized", {150, 100}, {211, -57}, true, false},
      {"resized at its bottom-right corner", "sized", {-3, -3}, {77, 45}, false, true},
      {"resized at its top edge", "sized", {150, 3}, {0, -29}, false, true},
      {"resized at its left edge from its default fractions", "sized", {3, 100}, {-40, 0}, true, true},
  };
  // scaleUi at another scale: to the nearest pixel.
  const auto atScale = [](int v, int scale) { return (v * scale + 50) / 100; };
  for (const bool savePos : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (savePos ? ", savePos" : ""));
      Config::global().formsPos.clear();
      Config::global().formsSize.clear();
      prm().formsPos.clear();
      if (c.defaults) prm().formsPos.push_back({"w", {0.25f, 0.75f}});
      prm().formsPrm = FormsPrm{};
      entry("w").savePos = savePos;
      layOut(windowed);
      auto* w = new FormHandle(std::string("w:") + c.layout, true);
      const Tvec<short, 2> corner{static_cast<short>(c.grab.x < 0 ? w->size.x + c.grab.x : c.grab.x),
                                  static_cast<short>(c.grab.y < 0 ? w->size.y + c.grab.y : c.grab.y)};
      const std::string opened = rectangle(*w);
      const Tvec<short, 2> openedSize = w->size;
      drag(w->pos + corner, c.by);
      const std::string given = rectangle(*w);
      ASSERT_NE(given, opened);
      EXPECT_EQ(w->size != openedSize, c.resized) << given;
      const Tvec<short, 2> givenPos = w->pos, givenSize = w->size;
      const bool fixedSize = std::string(c.layout) == "sheet";
      // Where the rule puts the window on screen `s` (both layouts are 300x200; the sized
      // one may shrink to 100x50).
      const auto expected = [&](const Screen& s) {
        const int screen[2] = {s.width, s.height}, from[2] = {windowed.width, windowed.height};
        const int layoutSize[2] = {300, 200}, least[2] = {100, 50};
        int at[2] = {}, extent[2] = {};
        for (int axis = 0; axis < 2; ++axis) {
          const int givenExtent = axis == 0 ? givenSize.x : givenSize.y;
          extent[axis] = fixedSize ? atScale(layoutSize[axis], s.scale)
                                   : std::max(std::min(givenExtent * s.scale / windowed.scale, screen[axis]),
                                              atScale(least[axis], s.scale));
          const int room = from[axis] - givenExtent, newRoom = screen[axis] - extent[axis];
          at[axis] = std::clamp((axis == 0 ? givenPos.x : givenPos.y) * newRoom / room, 0, newRoom);
        }
        return std::to_string(at[0]) + " " + std::to_string(at[1]) + " " + std::to_string(extent[0]) + " " +
               std::to_string(extent[1]);
      };
      for (int round = 0; round < 10; ++round) {
        for (std::size_t i = 0; i < std::size(others); ++i) {
          layOut(others[i]);
          EXPECT_EQ(rectangle(*w), expected(others[i])) << "round " << round << ", screen " << i << ", given " << given;
          layOut(windowed);
          ASSERT_EQ(rectangle(*w), given) << "round " << round << ", back from screen " << i;
        }
      }
      const Tvec<float, 2>* place = FindFormEntry(Config::global().formsPos, "w");
      const Tvec<short, 2>* size = FindFormEntry(Config::global().formsSize, "w");
      if (!savePos) {
        EXPECT_EQ(place, nullptr);
        EXPECT_EQ(size, nullptr);
      } else {
        ASSERT_NE(place, nullptr);
        // Fractions of the free room that give the place back to the nearest pixel.
        const float freeX = static_cast<float>(windowed.width - w->size.x);
        const float freeY = static_cast<float>(windowed.height - w->size.y);
        EXPECT_NEAR(freeX * place->x, w->pos.x, 0.5f);
        EXPECT_NEAR(freeY * place->y, w->pos.y, 0.5f);
        if (c.resized) {
          ASSERT_NE(size, nullptr);
          EXPECT_EQ(*size, w->size);
        } else {
          EXPECT_EQ(size, nullptr);
        }
      }
      w->close();
    }
  }
}

// The settings as the settings file keeps them: written as its text and read back.
void throughTheSettingsFile() {
  Config& config = Config::global();
  refl::TextOArchive out(80);
  config.serialize(out);
  const std::string text = out.str();
  config.formsPos.clear();
  config.formsSize.clear();
  refl::TextIArchive in;
  ASSERT_TRUE(in.open(text.size(), text.c_str(), false));
  config.serialize(in);
}

// A window opened again at the next start (its place and size read back from the
// settings file) stands where the player left it with savePos: also where the fraction of
// its free room, multiplied back and truncated, would fall a pixel short, and also when
// the player only resized it (its corner stayed, but its room changed). The size of a window the player never sized is
// not stored when it closes: closed at another interface scale, it opens again at its
// layout's size, not at the pixels of the scale it closed at.
TEST_F(FormsTest, AStoredPlaceAndSizeOpenTheWindowWhereThePlayerLeftIt) {
  writeData("ui/forms/sized.form", "form=sized {\nsize=300,200\nminSize=100,50\nanchors=50,50,0,0\n}\n");
  struct Case {
    const char* what;
    const char* layout;
    Tvec<short, 2> grab;  // from the window's top-left corner
    Tvec<short, 2> by;
  };
  // The plain window opens at 0,0 with 440 x 380 of free room: 229 / 440 and 113 / 380
  // multiplied back in floats fall short of 229 and 113; 301 / 440 and 211 / 380 fall
  // short once the file has kept five decimals of them.
  const Case cases[] = {
      {"dropped where the float fractions fall short", "plain", {100, 50}, {229, 113}},
      {"dropped where the file's fractions fall short", "plain", {100, 50}, {301, 211}},
      {"dropped where neither does", "plain", {100, 50}, {220, 95}},
      {"resized at its bottom-right corner", "sized", {297, 197}, {-60, 31}},
  };
  window->setVisible(false);  // the fixture's probe would take the mouse over its corner
  entry("w").savePos = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config::global().formsPos.clear();
    Config::global().formsSize.clear();
    layOut({640, 480, 100});
    auto* w = new FormHandle(std::string("w:") + c.layout, true);
    drag(w->pos + c.grab, c.by);
    const std::string left = rectangle(*w);
    ASSERT_NE(FindFormEntry(Config::global().formsPos, "w"), nullptr);
    w->close();
    throughTheSettingsFile();
    auto* again = new FormHandle(std::string("w:") + c.layout, true);
    EXPECT_EQ(rectangle(*again), left);
    again->close();
  }

  // Opened and closed without being sized, at one scale and then at another.
  Config::global().formsPos.clear();
  Config::global().formsSize.clear();
  layOut({640, 480, 100});
  auto* unsized = new FormHandle("w:sized", true);
  layOut({640, 480, 80});
  EXPECT_EQ(unsized->size, (Tvec<short, 2>{240, 160}));
  unsized->close();
  EXPECT_EQ(FindFormEntry(Config::global().formsSize, "w"), nullptr);
  layOut({640, 480, 100});
  auto* full = new FormHandle("w:sized", true);
  EXPECT_EQ(full->size, (Tvec<short, 2>{300, 200}));
  full->close();
}

TEST_F(FormsTest, FullScreenWindowsHoldTheScaleUntilTheLastCloses) {
  writeData("ui/forms/full.form", "form=full {\nsize=320,240\nminSize=320,240\n}\n");
  entry("full").fullScreen = true;
  auto* first = new FormHandle("full", false);
  EXPECT_EQ(appliedSettings().fullScreenForms, 1);
  EXPECT_EQ(appliedSettings().fullScreenFormWidth, 320);
  EXPECT_EQ(scaleCalls(), (std::vector<int>{100}));  // min(640/320, 480/240) x 100, capped
  auto* second = new FormHandle("full", false);
  EXPECT_EQ(scaleCalls().size(), 1u);
  first->close();
  EXPECT_EQ(appliedSettings().fullScreenForms, 1);
  EXPECT_EQ(scaleCalls().size(), 1u);
  second->close();
  EXPECT_EQ(appliedSettings().fullScreenForms, 0);
  EXPECT_EQ(scaleCalls().size(), 2u);
}

TEST_F(FormsTest, GetSlots) {
  writeData("ui/forms/bag.form",
            "form=bag {\nsize=200,100\n children { panel=slots { }\n panel=slots2 { }\n panel=slots5 { }\n }\n}\n");
  struct Case {
    bool expanded;
    int tabs;
    int page;
    const char* want;  // null: the dummy
  };
  const Case cases[] = {{true, 3, 0, "slots"}, {true, 3, 2, "slots2"}, {true, 3, 3, "slots"},
                        {true, 3, 5, "slots"}, {false, 3, 2, "slots"}, {true, 6, 4, nullptr}};
  FormPrm& settings = entry("bag");
  auto* w = new FormHandle("bag", false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    settings.expandedTabs = c.expanded;
    settings.tabsNumber = c.tabs;
    Panel& slots = w->getSlots(c.page);
    if (c.want) {
      EXPECT_EQ(slots.name.view(), c.want);
      EXPECT_EQ(slots.parent(), w);
    } else {
      EXPECT_EQ(slots.parent(), nullptr);
    }
  }
  w->close();
}

TEST_F(FormsTest, CloseButtonsFocusAndQuickBar) {
  writeData("ui/forms/bag.form",
            "form=bag {\nsize=200,100\n children { button=close { size=10,10\n }\n"
            " control=box { children { editbox=field { size=50,20\n }\n }\n }\n }\n}\n");
  makeQuickBar({"bagButton"});
  FormPrm& settings = entry("bag");
  settings.hideWhenRemove = true;
  settings.button = "bagButton";
  settings.focus = "field";
  SafePtr<Control> w(new FormHandle("bag", true));
  EXPECT_EQ(ui().focus.get(), w->findChild("field", true));
  EXPECT_TRUE(barChecked("bagButton"));

  auto* bag = static_cast<FormHandle*>(w.get());
  bag->findChild("close", false)->fireEvent(MouseEventType::lbClick, {1, 1});
  EXPECT_TRUE(bag->flags & Control::hidden);  // hidden, not destroyed
  EXPECT_FALSE(barChecked("bagButton"));
  bag->close();
  EXPECT_FALSE(bag->flags & Control::hidden);
  EXPECT_TRUE(barChecked("bagButton"));

  session.bar->findChild("bagButton", false)->flags &= ~CheckButton::checked;
  frame({w});  // the quant mirrors the visibility again
  EXPECT_TRUE(barChecked("bagButton"));

  settings.hideWhenRemove = false;
  bag->close();
  EXPECT_EQ(w.get(), nullptr);
  EXPECT_FALSE(barChecked("bagButton"));

  // A focus control that is missing clears the focus; "close1" closes too.
  writeData("ui/forms/other.form", "form=other {\nsize=200,100\n children { button=close1 { size=10,10\n }\n }\n}\n");
  entry("other").focus = "nothing";
  ui().setFocus(window, false);
  SafePtr<Control> other(new FormHandle("other", true));
  EXPECT_EQ(ui().focus.get(), nullptr);
  other->findChild("close1", false)->fireEvent(MouseEventType::lbClick, {1, 1});
  EXPECT_EQ(other.get(), nullptr);
}

TEST_F(FormsTest, DistanceRule) {
  entry("npc").checkDistance = true;
  // No target: the window closes on the next frame.
  SafePtr<Control> alone(new FormHandle("npc:plain", false));
  EXPECT_TRUE(static_cast<FormHandle*>(alone.get())->tracking);
  frame({alone});
  EXPECT_EQ(alone.get(), nullptr);

  struct Case {
    const char* name;
    Vect2f player;
    bool exists;
    bool alive;
    bool vanish;
    bool open;
  };
  const Case cases[] = {
      {"just inside", {9.999f, 0}, true, true, false, true},
      {"exactly at the distance", {6, 8}, true, true, false, false},
      {"diagonal inside", {6, 7.99f}, true, true, false, true},
      {"player dead", {1, 1}, true, false, false, false},
      {"no player", {1, 1}, false, true, false, false},
      {"entity vanished", {1, 1}, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* npc = new FakeEntity;
    npc->at = {0, 0};
    world.target = npc;
    world.player = {1, 1};
    world.exists = world.alive = true;
    SafePtr<Control> w(new FormHandle("npc:plain", false));
    frame({w});
    ASSERT_NE(w.get(), nullptr);
    world.player = c.player;
    world.exists = c.exists;
    world.alive = c.alive;
    if (c.vanish) delete npc;
    frame({w});
    EXPECT_EQ(w.get() != nullptr, c.open);
    if (Control* left = w.get()) static_cast<FormHandle*>(left)->close();
    if (!c.vanish) delete npc;
  }
  world.target = nullptr;
}

// The window's entity while it exists and the window is shown.
TEST_F(FormsTest, ParentFormIsTheTrackedEntityOfAShownWindow) {
  auto* npc = new FakeEntity;
  SafePtr<Control> w(new FormHandle("plain", false));
  auto* window = static_cast<FormHandle*>(w.get());
  EXPECT_EQ(window->parentForm(), nullptr);
  window->setDistanceObject(npc, false);
  EXPECT_EQ(window->parentForm(), npc);
  window->show(false);
  EXPECT_EQ(window->parentForm(), nullptr);
  window->show(true);
  delete npc;
  EXPECT_EQ(window->parentForm(), nullptr);
  window->close();
}

// A window that hides instead of leaving is hidden by a failing distance rule and stays
// hidden on the frames after (close() alone would show it again).
TEST_F(FormsTest, DistanceRuleHidesAWindowThatHidesOnRemoval) {
  FormPrm& settings = entry("stall");
  settings.checkDistance = true;
  settings.hideWhenRemove = true;
  SafePtr<Control> w(new FormHandle("stall:plain", false));  // no target: the rule fails
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    frame({w});
    ASSERT_NE(w.get(), nullptr);
    EXPECT_TRUE(w->flags & Control::hidden);
  }
  settings.hideWhenRemove = false;
  static_cast<FormHandle*>(w.get())->close();
}

// A window that reads its own members after the base quant, as the game windows do: the
// loop's reference keeps it valid when the distance rule destroyed it inside the quant.
class ReadingWindow : public FormHandle {
 public:
  ReadingWindow() : FormHandle("npc:plain", false) {}
  bool windowQuant() override {
    FormHandle::windowQuant();
    counter += static_cast<int>(fades.size()) + 1;
    return true;
  }
  int counter = 0;
};

TEST_F(FormsTest, ClosedByDistanceInsideItsQuant) {
  entry("npc").checkDistance = true;
  world.alive = false;
  SafePtr<Control> w(new ReadingWindow);
  frame({w});
  EXPECT_EQ(w.get(), nullptr);
}

TEST_F(FormsTest, Fades) {
  FormTimePrm timing;  // 0, 1, 3, 1
  timing.removeRow = true;
  auto* w = new FormHandle("plain", false);
  Control* list = ui_test::addProbe(w, "list", 0, 0, 100, 100);
  Control* row = ui_test::addProbe(list, "row", 0, 0, 100, 20);
  Control* label = ui_test::addProbe(row, "label", 0, 0, 100, 20);
  SafePtr<Control> rowHandle(row);
  SafePtr<Control> window(w);
  w->startFade(&timing, label);
  EXPECT_FLOAT_EQ(label->alpha, 0.0f);
  const struct {
    int ms;
    float alpha;
    bool rowThere;
  } steps[] = {{500, 0.5f, true}, {500, 1.0f, true}, {3000, 1.0f, true}, {500, 0.5f, true}, {500, 0.5f, false}};
  for (const auto& s : steps) {
    advance(s.ms);
    frame({window});
    if (s.rowThere) {
      EXPECT_FLOAT_EQ(label->alpha, s.alpha) << GameClock();
    }
    EXPECT_EQ(rowHandle.get() != nullptr, s.rowThere) << GameClock();
  }
  EXPECT_TRUE(w->fades.empty());

  // Phases of time 0 are skipped: delay 0, fade-in 0, shown 1 s, fade-out 0.
  FormTimePrm shownOnly{0, 0, 1, 0, false};
  Control* other = ui_test::addProbe(list, "other", 0, 0, 10, 10);
  other->setAlpha(0.25f);
  w->startFade(&shownOnly, other);
  EXPECT_FLOAT_EQ(other->alpha, 1.0f);
  advance(1000);
  frame({window});
  EXPECT_TRUE(w->fades.empty());
  EXPECT_NE(other->parent(), nullptr);  // no removeRow

  // All phases 0: the end runs at once, once, and nothing is kept.
  FormTimePrm none{0, 0, 0, 0, true};
  Control* row2 = ui_test::addProbe(list, "row2", 0, 0, 10, 10);
  Control* cell = ui_test::addProbe(row2, "cell", 0, 0, 10, 10);
  SafePtr<Control> row2Handle(row2);
  w->startFade(&none, cell);
  EXPECT_EQ(row2Handle.get(), nullptr);
  EXPECT_TRUE(w->fades.empty());
  w->close();
}

TEST_F(FormsTest, RowRemovedDuringItsFade) {
  FormTimePrm timing;
  timing.removeRow = true;
  auto* w = new FormHandle("plain", false);
  SafePtr<Control> window(w);
  Control* list = ui_test::addProbe(w, "list", 0, 0, 100, 100);
  Control* row = ui_test::addProbe(list, "row", 0, 0, 100, 20);
  Control* label = ui_test::addProbe(row, "label", 0, 0, 100, 20);
  w->startFade(&timing, label);
  list->removeChild(row);  // the game empties its list while the fade runs
  advance(2000);
  frame({window});
  EXPECT_TRUE(w->fades.empty());
  EXPECT_EQ(list->firstChild(), nullptr);

  // A faded control without a grandparent: the end removes nothing.
  auto* loose = new DControl;
  SharedRef<Control> hold(loose);
  FormTimePrm none{0, 0, 0, 0, true};
  w->startFade(&none, loose);
  EXPECT_TRUE(w->fades.empty());
  w->close();
}

// A window the player neither moved nor sized stands, after the screen or the interface
// scale changed, where a window opened on the new screen stands, at its size: whatever
// screen it was opened on (the small window a player logs in from, full screen, a
// larger one) and however it is placed (its layout's place, anchors to a corner or an
// edge, the parameters' default fractions, a place the player stored in an earlier
// session, a size fixed to its design). Back on the first screen it stands as it opened.
TEST_F(FormsTest, AWindowTheScreenChangedStandsAsOneOpenedOnTheNewScreen) {
  writeData("ui/forms/frame.form", "form=frame,8,8 {\nsize=240,72\nminSize=0,0\n}\n");
  writeData("ui/forms/corner.form",
            "form=corner {\nsize=200,320\nminSize=200,320\nanchors=100,0,-8,34\ndisableMove=1\n}\n");
  writeData("ui/forms/button.form", "form=button {\nsize=96,26\nminSize=96,26\nanchors=100,0,0,0\ndisableMove=1\n}\n");
  writeData("ui/forms/bag.form", "form=bag {\nsize=340,400\nminSize=340,120\n}\n");
  writeData("ui/forms/bar.form",
            "form=bar {\nsize=744,72\nminSize=744,72\nanchors=50,100,0,0\ndisableMove=1\ndisableResizeX=1\n"
            "disableResizeY=1\n}\n");
  struct Case {
    const char* what;
    const char* layout;
    std::vector<float> defaults;  // the parameters' default fractions
    std::vector<float> stored;    // a place stored in an earlier session (savePos)
  };
  const Case cases[] = {
      {"at its layout's place", "frame", {}, {}},
      {"anchored to the top-right corner", "corner", {}, {}},
      {"anchored to the right edge", "button", {}, {}},
      {"at the parameters' default fractions", "bag", {1.0f, 0.5f}, {}},
      {"at a place stored before", "bag", {}, {0.25f, 0.75f}},
      {"of its design's size, anchored to the bottom", "bar", {}, {}},
  };
  const Screen screens[] = {{784, 411, 47}, {1280, 800, 91}, {1920, 1080, 100}, {1000, 600, 68}};
  for (const Case& c : cases) {
    for (const Screen& opened : screens) {
      SCOPED_TRACE(std::string(c.what) + ", opened on " + std::to_string(opened.width) + "x" +
                   std::to_string(opened.height));
      Config::global().formsPos.clear();
      prm().formsPos.clear();
      prm().formsPrm = FormsPrm{};
      entry("w").savePos = !c.stored.empty();
      if (!c.defaults.empty()) prm().formsPos.push_back({"w", {c.defaults[0], c.defaults[1]}});
      if (!c.stored.empty()) Config::global().formsPos.push_back({"w", {c.stored[0], c.stored[1]}});
      const std::string name = std::string("w:") + c.layout;
      layOut(opened);
      auto* w = new FormHandle(name, true);
      const std::string first = rectangle(*w);
      for (const Screen& other : screens) {
        layOut(other);
        const std::string changed = rectangle(*w);
        auto* fresh = new FormHandle(name, true);
        EXPECT_EQ(changed, rectangle(*fresh)) << "on " << other.width << "x" << other.height;
        fresh->close();
        layOut(opened);
        EXPECT_EQ(rectangle(*w), first) << "back from " << other.width << "x" << other.height;
      }
      w->close();
    }
  }
}

}  // namespace
}  // namespace forms_test
