// The toolkit's classes by name: what each registered name builds, the two factories,
// and a widget tree written and read back through them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/window.h"
#include "proptree/property_tree.h"
#include "proptree/toolkit_types.h"
#include "refl/ClassFactory.h"
#include "refl/EnumDescription.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"
#include "widgets/box.h"
#include "widgets/combo_box.h"
#include "widgets/entry.h"
#include "widgets/label.h"
#include "widgets/window.h"
#include "widgets/windowed.h"

namespace {

using WidgetFactory = refl::ClassFactory<ww::Widget>;
using ContainerFactory = refl::ClassFactory<ww::Container>;

class ToolkitTypesTest : public testing::Test {
 protected:
  // Runs before each test here, so the registration is repeated within one run and must not add
  // the types twice.
  void SetUp() override { ww::registerToolkitTypes(); }
  // As a member it is in place before SetUp and goes after the test's own widgets.
  plat::FixedTextMeasurerScope measurer;
};

// The label a factory lists for the type name.
const char* factoryLabel(const refl::ClassFactoryBase& factory, const char* name) {
  // Compares the names as text, not as pointers. A name the factory does not list gives null,
  // which the check for "Window" relies on.
  for (int i = 0; i < factory.size(); ++i)
    if (std::string(factory.descriptionByIndex(i)->name) == name) return factory.descriptionByIndex(i)->label;
  return nullptr;
}

TEST_F(ToolkitTypesTest, EachNameBuildsItsClassWithTheFixedArguments) {
  const struct {
    const char* name;
    // A widget of the wrong class makes the cast null and the check false. For "ComboBox" the
    // check also rules out a CheckComboBox, which a cast to ComboBox alone might let through.
    std::function<bool(ww::Widget*)> built;
  } cases[] = {
      {"VBox", [](ww::Widget* w) { auto* b = dynamic_cast<ww::VBox*>(w); return b && b->spacing() == 0 && b->border() == 0; }},
      {"HBox", [](ww::Widget* w) { auto* b = dynamic_cast<ww::HBox*>(w); return b && b->spacing() == 0 && b->border() == 0; }},
      {"HLine", [](ww::Widget* w) { return dynamic_cast<ww::HLine*>(w) && w->border() == 0; }},
      {"Button", [](ww::Widget* w) { auto* b = dynamic_cast<ww::Button*>(w); return b && b->text() == "Button"; }},
      {"PropertyTree", [](ww::Widget* w) { return dynamic_cast<ww::PropertyTree*>(w) && w->border() == 0; }},
      {"Entry", [](ww::Widget* w) { auto* e = dynamic_cast<ww::Entry*>(w); return e && e->text().empty() && !e->multiline(); }},
      {"ComboBox", [](ww::Widget* w) { auto* c = dynamic_cast<ww::ComboBox*>(w); return c && !dynamic_cast<ww::CheckComboBox*>(w) && !c->expandByContent(); }},
      {"CheckComboBox", [](ww::Widget* w) { auto* c = dynamic_cast<ww::CheckComboBox*>(w); return c && c->expandByContent(); }},
      {"Label", [](ww::Widget* w) { auto* l = dynamic_cast<ww::Label*>(w); return l && l->text() == "Label" && !l->emphasis(); }},
  };
  for (const auto& c : cases) {
    refl::SharedPtr<ww::Widget> widget = WidgetFactory::instance().create(c.name);
    ASSERT_NE(widget, nullptr) << c.name;
    EXPECT_TRUE(c.built(widget.get())) << c.name;
  }
  // An unknown name gives a null pointer, not an error. Window is known to the container factory
  // alone, while HBox can be built by both.
  EXPECT_EQ(WidgetFactory::instance().create("Window"), nullptr) << "a window is a container only";
  refl::SharedPtr<ww::Container> window = ContainerFactory::instance().create("Window");
  ASSERT_NE(dynamic_cast<ww::Window*>(window.get()), nullptr);
  EXPECT_EQ(window->border(), 4);
  refl::SharedPtr<ww::Container> box = ContainerFactory::instance().create("HBox");
  EXPECT_NE(dynamic_cast<ww::HBox*>(box.get()), nullptr);
}

TEST_F(ToolkitTypesTest, BoxesKeepALabelPerFactoryAndThePlainOneInTheTypeLibrary) {
  // The part before the backslash is the group. The same class has a grouped label among the
  // widgets and a plain one among the containers, and the type library, which has one label per
  // type, keeps the plain one.
  EXPECT_STREQ(factoryLabel(WidgetFactory::instance(), "VBox"), "Layout\\Box (Vertical)");
  EXPECT_STREQ(factoryLabel(WidgetFactory::instance(), "HBox"), "Layout\\Box (Horizontal)");
  EXPECT_STREQ(factoryLabel(ContainerFactory::instance(), "VBox"), "Box (Vertical)");
  EXPECT_STREQ(factoryLabel(ContainerFactory::instance(), "HBox"), "Box (Horizontal)");
  EXPECT_STREQ(refl::TypeLibrary::instance().findByName("VBox")->label, "Box (Vertical)");
  EXPECT_STREQ(refl::TypeLibrary::instance().findByName("Window")->label, "Application Window");
  EXPECT_EQ(factoryLabel(WidgetFactory::instance(), "Window"), nullptr);
  EXPECT_STREQ(refl::enumDescription<ww::Box::PackMode>().label(ww::Box::PACK_END), "Right");
  // Registering again adds nothing.
  const int widgets = WidgetFactory::instance().size();
  // SetUp has already registered the types, so this is at least the second call and the size must
  // stay as it was.
  ww::registerToolkitTypes();
  EXPECT_EQ(WidgetFactory::instance().size(), widgets);
}

TEST_F(ToolkitTypesTest, AWidgetTreeGoesThroughTheTextArchiveByClassName) {
  // The pointer's type is the base class, so the archive has to write the name of the real class
  // for the reader to build a VBox again.
  refl::SharedPtr<ww::Widget> root = new ww::VBox(3, 0);
  auto* box = static_cast<ww::VBox*>(root.get());
  auto* entry = new ww::Entry("typed");
  box->add(entry);
  auto* row = new ww::HBox(0, 0);
  // The row joins the box while still empty. Its children can follow because the box holds the
  // widget itself, not a picture of its contents.
  box->add(row);
  row->add(new ww::Button("Press"));
  row->add(new ww::Label("Caption", true));
  row->add(new ww::ComboBox(false));

  refl::TextOArchive out(80, 0);
  out.setFilter(1);
  out(root, "root", "");
  const std::string text = out.str();

  refl::SharedPtr<ww::Widget> copy;
  refl::TextIArchive in;
  // The reader gets the same filter as the writer. Keep the two values alike.
  in.setFilter(1);
  // The reader is handed a pointer into text, which therefore has to stay alive and unchanged
  // until the reading is done.
  ASSERT_TRUE(in.open(text.size(), text.c_str(), false));
  // The copy starts out null, so the widgets below it must have been created by class name, and
  // the entry name has to match the one written.
  in(copy, "root", "");
  auto* copyBox = dynamic_cast<ww::VBox*>(copy.get());
  ASSERT_NE(copyBox, nullptr) << text;
  // The order of the children matters: the entry was added first and the row second, and they are
  // looked up by position.
  ASSERT_EQ(copyBox->elements().size(), 2u) << text;
  auto* copyEntry = dynamic_cast<ww::Entry*>(copyBox->elements()[0].widget.get());
  ASSERT_NE(copyEntry, nullptr);
  EXPECT_EQ(copyEntry->text(), "typed");
  auto* copyRow = dynamic_cast<ww::HBox*>(copyBox->elements()[1].widget.get());
  ASSERT_NE(copyRow, nullptr);
  ASSERT_EQ(copyRow->elements().size(), 3u);
  auto* button = dynamic_cast<ww::Button*>(copyRow->elements()[0].widget.get());
  auto* label = dynamic_cast<ww::Label*>(copyRow->elements()[1].widget.get());
  ASSERT_TRUE(button && label);
  // The texts differ from what the factories supply: a new button says "Button", a new label says
  // "Label" without emphasis, and a new entry is empty. Matching values can only have come through
  // the archive.
  EXPECT_EQ(button->text(), "Press");
  EXPECT_EQ(label->text(), "Caption");
  EXPECT_TRUE(label->emphasis());
  EXPECT_NE(dynamic_cast<ww::ComboBox*>(copyRow->elements()[2].widget.get()), nullptr);
}

}  // namespace
