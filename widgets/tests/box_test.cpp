// Box layout: effective pack modes, slots and surplus, truncation, minimal size,
// structural changes and serialization.
#include "widgets/box.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <utility>
#include <vector>

#include "platform/window.h"
#include "refl/ClassFactory.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"
#include "widgets/native_window.h"

namespace {

using ww::Box;

// A child of a fixed minimal size; its definition is that size, its state one number.
class Leaf : public ww::Widget {
 public:
  Leaf() = default;
  Leaf(int w, int h) { _setMinimalSize(w, h); }
  bool isShownOnScreen() const override { return false; }
  // Bit 1 of the filter selects the definition and bit 2 the user state. The round trip test
  // relies on this split when it looks for "state" in one text and for the pack modes in the
  // other.
  void serialize(refl::Archive& ar) override {
    ww::Widget::serialize(ar);
    if (ar.filter(1)) ar(minimalSize_, "min", "Min");
    if (ar.filter(2)) ar(state, "state", "State");
  }
  int state = 0;
};

// A vertical box whose length along the axis is set directly (fractions included) and
// which records every slot it places.
class LengthBox : public ww::VBox {
 public:
  // A position is made of whole pixels, so lengths such as 1 + FLT_EPSILON can be reached only
  // through this override.
  float _boxLength() const override { return length; }
  void _placeElement(const Element& element, float start, float slot) override {
    // Records the slot as computed, before the base class turns it into the child's position.
    placed.push_back({start, slot});
    ww::VBox::_placeElement(element, start, slot);
  }
  float length = 0;
  std::vector<std::pair<float, float>> placed;
};

class BoxTest : public testing::Test {
 protected:
  // Runs once before the first test. The tests that load a box need the child classes registered
  // so that the archive can create them, and the pack mode names must be known before they are
  // written, read or compared.
  static void SetUpTestSuite() {
    ww::registerBoxPackModes();
    refl::registerClass<ww::Widget, Leaf>("BoxTestLeaf", "Leaf");
    refl::registerClass<ww::Widget, ww::VBox>("BoxTestVBox", "VBox");
  }
};

struct Item {
  int length;
  Box::PackMode mode;
  int padding;
};

// One box with its children and the spans expected for them. A span is measured from the outer
// edge of the box, so it includes the border.
struct ArrangeCase {
  const char* what;
  bool horizontal;
  int length;  // of the box along its axis; 40 across it
  int spacing;
  int border;
  std::vector<Item> items;
  std::vector<std::pair<int, int>> spans;  // each child along the axis, in the box's parent coordinates
};

TEST_F(BoxTest, ArrangePlacesEachChildInItsSlot) {
  using B = Box;
  // The surplus is the length left after children, paddings and spacings, and the elements that
  // stretch share it. For PACK_BEGIN then PACK_FILL it is 100 - 20 = 80, 40 each, so the slots are
  // 0..50 and 50..100. For PACK_CENTER it is 35 - 20 = 15, the slot is 0..25 and the child starts
  // at (25 - 10) / 2 = 7. With spacing 4 the second child starts at 2 + 10 + 2 + 4 + 1 = 19. In
  // the negative slot case the start is 1 + 10 + 1 + 3 = 15 while the end is held at 12.
  const ArrangeCase cases[] = {
      {"one element made by add keeps its mode", false, 100, 0, 0, {{10, B::PACK_FILL, 0}}, {{0, 100}}},
      {"three PACK_END: only the first takes the surplus, all sit at the far end",
       false,
       100,
       0,
       0,
       {{10, B::PACK_END, 0}, {10, B::PACK_END, 0}, {10, B::PACK_END, 0}},
       {{70, 80}, {80, 90}, {90, 100}}},
      {"PACK_BEGIN then PACK_FILL: both share, the first at the start of its slot",
       false,
       100,
       0,
       0,
       {{10, B::PACK_BEGIN, 0}, {10, B::PACK_FILL, 0}},
       {{0, 10}, {50, 100}}},
      {"two PACK_BEGIN: only the last takes a share",
       false,
       100,
       0,
       0,
       {{10, B::PACK_BEGIN, 0}, {10, B::PACK_BEGIN, 0}},
       {{0, 10}, {10, 20}}},
      {"PACK_CENTER halves what is left, in integers",
       false,
       35,
       0,
       0,
       {{10, B::PACK_CENTER, 0}, {10, B::PACK_COMPACT, 0}},
       {{7, 17}, {25, 35}}},
      {"spacing and padding, with a border",
       false,
       60,
       4,
       3,
       {{10, B::PACK_COMPACT, 2}, {10, B::PACK_FILL, 1}},
       {{3 + 2, 3 + 12}, {3 + 19, 3 + 59}}},  // the fill child ends one padding before the box
      {"a box shorter than its content cuts the later slots, never past its length",
       false,
       25,
       0,
       0,
       {{10, B::PACK_COMPACT, 0}, {10, B::PACK_COMPACT, 0}, {10, B::PACK_COMPACT, 0}, {10, B::PACK_COMPACT, 0}},
       {{0, 10}, {10, 20}, {20, 25}, {25, 25}}},
      {"padding after the cut gives a negative slot",
       false,
       12,
       0,
       0,
       {{10, B::PACK_COMPACT, 1}, {10, B::PACK_COMPACT, 3}},
       {{1, 11}, {15, 12}}},
      {"horizontal boxes lay out left to right",
       true,
       100,
       5,
       0,
       {{20, B::PACK_COMPACT, 0}, {10, B::PACK_END, 0}},
       {{0, 20}, {90, 100}}},
  };
  for (const ArrangeCase& k : cases) {
    refl::SharedPtr<Box> box(k.horizontal ? static_cast<Box*>(new ww::HBox(k.spacing, k.border))
                                          : static_cast<Box*>(new ww::VBox(k.spacing, k.border)));
    std::vector<refl::SharedPtr<Leaf>> leaves;
    for (const Item& item : k.items) {
      // The item's length goes along the axis of the box; the 5 across it is irrelevant to the
      // spans because children are stretched over the breadth.
      leaves.emplace_back(k.horizontal ? new Leaf(item.length, 5) : new Leaf(5, item.length));
      box->add(leaves.back().get(), item.mode, item.padding);
    }
    // The box sits at (100, 200) in its window.
    const int across = 40;
    // The border is added on both ends of the axis only, so the case's length is the inner one: 60
    // with a border of 3 makes a box 66 long. Across the axis the 40 includes the border.
    box->_setPosition(k.horizontal ? ww::Rect(100, 200, 100 + k.length + 2 * k.border, 200 + across)
                                   : ww::Rect(100, 200, 100 + across, 200 + k.length + 2 * k.border));
    for (size_t i = 0; i < leaves.size(); ++i) {
      const ww::Rect& r = leaves[i]->position();
      if (k.horizontal) {
        EXPECT_EQ(std::make_pair(r.minX - 100, r.maxX - 100), k.spans[i]) << k.what << " #" << i;
        EXPECT_EQ(r.minY, 200 + k.border);
        EXPECT_EQ(r.maxY, 200 + across - k.border) << "children span the full breadth";
      } else {
        // Compares both edges rather than a height, so that a negative slot such as 15..12 is
        // checked exactly.
        EXPECT_EQ(std::make_pair(r.minY - 200, r.maxY - 200), k.spans[i]) << k.what << " #" << i;
        EXPECT_EQ(r.minX, 100 + k.border);
        EXPECT_EQ(r.maxX, 100 + across - k.border);
      }
      EXPECT_EQ(leaves[i]->parent(), box.get());
    }
  }
}

TEST_F(BoxTest, ASurplusOfFltEpsilonOrLessGivesNobodyExtra) {
  struct Case {
    float surplus;
    float fillLength;  // what the PACK_FILL child's slot is given
  };
  // The children need 1 + 0, so everything above 1 is surplus. 1 + FLT_EPSILON is the next float
  // after 1, which makes the second row the exact limit: a surplus equal to the limit is still
  // ignored, and twice that is handed out in full. All these sums are exact in float, hence the
  // plain equality below.
  const Case cases[] = {{0, 1}, {FLT_EPSILON, 1}, {2 * FLT_EPSILON, 1 + 2 * FLT_EPSILON}};
  for (const Case& k : cases) {
    refl::SharedPtr<LengthBox> box(new LengthBox);
    refl::SharedPtr<Leaf> a(new Leaf(5, 1)), b(new Leaf(5, 0));
    box->add(a.get(), Box::PACK_FILL);
    box->add(b.get(), Box::PACK_COMPACT);
    box->length = 1.0f + k.surplus;
    box->arrange();
    // Two records for two children also require that the add calls above placed nothing
    // themselves.
    ASSERT_EQ(box->placed.size(), 2u);
    EXPECT_EQ(box->placed[0].second, k.fillLength) << k.surplus;
    EXPECT_EQ(box->placed[1].first, k.fillLength) << "the next slot starts after it";
  }
}

TEST_F(BoxTest, EmptyBoxesStillRedrawAndStructuralChangesKeepOrder) {
  const plat::WindowHandle window = ww::defaultWindowHandle();
  refl::SharedPtr<ww::VBox> box(new ww::VBox);
  // The count runs on across tests, so only the difference is meaningful.
  const uint32_t before = plat::redrawCount(window);
  box->arrange();
  uint32_t flags = 0;
  EXPECT_EQ(plat::redrawCount(window, &flags), before + 1);
  EXPECT_EQ(flags, plat::RDW_ALLCHILDREN);

  refl::SharedPtr<Leaf> a(new Leaf(1, 1)), b(new Leaf(1, 1)), c(new Leaf(1, 1));
  refl::SharedPtr<ww::VBox> added(new ww::VBox), inserted(new ww::VBox);
  // Index -1 appends, so both boxes must end up in the same order. Each leaf sits in two boxes
  // here but has one parent, the box it was put into last.
  for (Leaf* leaf : {a.get(), b.get(), c.get()}) {
    added->add(leaf);
    inserted->insert(leaf, -1);
  }
  ASSERT_EQ(added->elements().size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(added->elements()[i].widget, inserted->elements()[i].widget);
  // From here the list of inserted goes from a b c to c a b c, then with a appended to c a b c a.
  // Removing c takes the front one and leaves a b c a; removing index 0 leaves b c a. The
  // duplicates show that one call removes one element, not every element with that widget.
  inserted->insert(c.get(), 0, Box::PACK_END, 2);
  EXPECT_EQ(inserted->elements()[0].widget.get(), c.get());
  EXPECT_EQ(inserted->elements()[0].effectivePackMode, Box::PACK_END) << "set when added";
  inserted->insert(a.get(), 99);  // past the end: appended
  EXPECT_EQ(inserted->elements().back().widget.get(), a.get());

  inserted->remove(c.get());  // the first element holding it
  EXPECT_EQ(inserted->elements()[0].widget.get(), a.get());
  EXPECT_EQ(inserted->elements()[2].widget.get(), c.get());
  inserted->removeAt(7);  // outside: nothing
  EXPECT_EQ(inserted->elements().size(), 4u);
  inserted->removeAt(0);
  // The parent is cleared even though the same leaf is still held by the last element.
  EXPECT_EQ(a->parent(), nullptr) << "the removed child forgets its parent";
  inserted->clear();
  EXPECT_TRUE(inserted->elements().empty());
  EXPECT_EQ(b->parent(), nullptr);

  int visited = 0;
  struct Count : ww::WidgetVisitor {
    explicit Count(int& n) : n(n) {}
    void visit(ww::Widget&) override { ++n; }
    int& n;
  } counter(visited);
  // Clearing the other box must leave this one's elements in place, although they share the same
  // leaves.
  added->visitChildren(counter);
  EXPECT_EQ(visited, 3);
}

TEST_F(BoxTest, MinimalSizeReservesCountPlusOneSpacings) {
  struct Case {
    bool horizontal;
    bool clipped;
    ww::Vect2 expected;
  };
  // Two children (30 x 10) and (50 x 20), padding 1 each, spacing 4, border 2:
  // along the axis 10 + 2 + 20 + 2 + 3 * 4 + 2 * 2 = 50; across 50 + 4 = 54.
  const Case cases[] = {
      {false, false, {54, 50}},
      {false, true, {54, 0}},
      // Across is the larger height 20 + 4; along 30 + 2 + 50 + 2 + 12 + 4 = 100.
      {true, false, {100, 24}},
  };
  for (const Case& k : cases) {
    refl::SharedPtr<Box> box(k.horizontal ? static_cast<Box*>(new ww::HBox(4, 2))
                                          : static_cast<Box*>(new ww::VBox(4, 2)));
    refl::SharedPtr<Leaf> a(new Leaf(30, 10)), b(new Leaf(50, 20));
    box->add(a.get(), Box::PACK_COMPACT, 1);
    box->add(b.get(), Box::PACK_COMPACT, 1);
    box->setClipped(k.clipped);
    // The result tells whether the size changed, so the first call returns true and a repeated
    // call false.
    EXPECT_TRUE(box->updateMinimalSize());
    EXPECT_EQ(box->minimalSize(), k.expected) << k.horizontal << k.clipped;
    EXPECT_EQ(box->requestSize(), ww::Vect2()) << "the requested size is left alone";
    EXPECT_FALSE(box->updateMinimalSize()) << "unchanged the second time";
  }
}

TEST_F(BoxTest, DefinitionAndStateRoundTripThroughTheTextArchive) {
  refl::SharedPtr<ww::VBox> out(new ww::VBox(3, 0));
  refl::SharedPtr<Leaf> a(new Leaf(5, 10)), b(new Leaf(6, 12));
  a->state = 7;
  b->state = 8;
  out->add(a.get(), Box::PACK_END, 2);
  out->add(b.get(), Box::PACK_FILL, 0);

  refl::TextOArchive definition(80, 0);
  // Writes the definition alone: spacing, pack modes, paddings and the children with their sizes,
  // but no state.
  definition.setFilter(1);
  definition(*out, "box", "Box");
  const std::string text = definition.str();
  EXPECT_NE(text.find("PACK_END"), std::string::npos) << text;
  EXPECT_EQ(text.find("state"), std::string::npos) << "no user state in the definition";

  // The same box is loaded twice, and the order matters: the definition creates the children that
  // the state is then read into.
  refl::SharedPtr<ww::VBox> in(new ww::VBox);
  refl::TextIArchive ia;
  ia.setFilter(1);
  ASSERT_TRUE(ia.open(text.size(), text.c_str(), false));
  ia(*in, "box", "Box");
  ASSERT_EQ(in->elements().size(), 2u);
  EXPECT_EQ(in->spacing(), 3);
  EXPECT_EQ(in->elements()[0].packMode, Box::PACK_END);
  EXPECT_EQ(in->elements()[0].padding, 2);
  EXPECT_EQ(in->elements()[1].packMode, Box::PACK_FILL);
  // The cast succeeds only if the archive recreated the child with its registered class rather
  // than as a plain widget.
  auto* first = dynamic_cast<Leaf*>(in->elements()[0].widget.get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->minimalSize(), ww::Vect2(5, 10));
  EXPECT_EQ(first->parent(), in.get()) << "loaded children are attached";
  // Attaching arranged the box: its two elements have their effective modes again.
  EXPECT_EQ(in->elements()[0].effectivePackMode, Box::PACK_END);

  // The state: each child's own fields under "widget".
  refl::TextOArchive state(80, 0);
  state.setFilter(2);
  state(*out, "box", "Box");
  const std::string stateText = state.str();
  EXPECT_EQ(stateText.find("PACK_END"), std::string::npos) << stateText;
  refl::TextIArchive sa;
  sa.setFilter(2);
  ASSERT_TRUE(sa.open(stateText.size(), stateText.c_str(), false));
  sa(*in, "box", "Box");
  // Reading through the pointer taken before the second load requires that loading the state keeps
  // the existing children instead of replacing them.
  EXPECT_EQ(first->state, 7);
  EXPECT_EQ(dynamic_cast<Leaf*>(in->elements()[1].widget.get())->state, 8);
}

// An element added by hand starts with its own mode as the effective one, whereas a loaded box
// works the modes out again, and a lone PACK_FILL then comes out as compact. In boxes 100 high the
// loaded leaf therefore keeps its 10 and the added one gets 100.
TEST_F(BoxTest, ALoadedSingleElementStaysCompact) {
  refl::SharedPtr<ww::VBox> out(new ww::VBox);
  refl::SharedPtr<Leaf> leaf(new Leaf(5, 10));
  out->add(leaf.get(), Box::PACK_FILL);
  refl::TextOArchive oa(80, 0);
  oa.setFilter(1);
  oa(*out, "box", "Box");
  const std::string text = oa.str();

  refl::SharedPtr<ww::VBox> in(new ww::VBox);
  refl::TextIArchive ia;
  ia.setFilter(1);
  ASSERT_TRUE(ia.open(text.size(), text.c_str(), false));
  ia(*in, "box", "Box");
  ASSERT_EQ(in->elements().size(), 1u);
  // The stored mode survives the load; just the effective one differs.
  EXPECT_EQ(in->elements()[0].packMode, Box::PACK_FILL);
  EXPECT_EQ(in->elements()[0].effectivePackMode, Box::PACK_COMPACT);
  in->_setPosition(ww::Rect(0, 0, 20, 100));
  EXPECT_EQ(in->elements()[0].widget->position().height(), 10) << "loaded: compact";
  out->_setPosition(ww::Rect(0, 0, 20, 100));
  EXPECT_EQ(leaf->position().height(), 100) << "added: fill";
}

// The archives write these names, so renaming one would make texts already saved unreadable for
// that mode. The labels stay Left and Right whatever the direction of the box.
TEST_F(BoxTest, PackModesTravelByName) {
  const refl::EnumDescription& d = refl::enumDescription<Box::PackMode>();
  const char* names[] = {"PACK_COMPACT", "PACK_FILL", "PACK_BEGIN", "PACK_CENTER", "PACK_END"};
  const char* labels[] = {"Compact", "Fill", "Left", "Center", "Right"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(d.name(i), names[i]);
    EXPECT_STREQ(d.label(i), labels[i]);
  }
}

}  // namespace
