/*
 * Makes the listed widget classes creatable by name. registerToolkitTypes calls registerWidget for
 * one pair of base and class at a time, which puts a description into the type library and a
 * creator into the factory of that base. The enum registrations for box packing and keys follow
 * last.
 */
#include "proptree/toolkit_types.h"

#include "proptree/property_tree.h"
#include "refl/ClassFactory.h"
#include "widgets/box.h"
#include "widgets/combo_box.h"
#include "widgets/entry.h"
#include "widgets/key_press.h"
#include "widgets/label.h"
#include "widgets/window.h"
#include "widgets/windowed.h"

namespace ww {

namespace {

// A creator that builds its class with the arguments the registration fixes.
template <class B, class T>
class FixedArgumentsCreator : public refl::ClassFactory<B>::CreatorBase {
 public:
  B* create() const override { return make(); }
  // Set by registerWidget before the creator joins the factory, because create() calls through it
  // without a test.
  B* (*make)() = nullptr;
};

// The two statics exist once per pair of B and T, so the pointers handed to the library and the
// factory stay valid until the program ends. VBox is registered with two bases and so gets two
// descriptions and two creators.
template <class B, class T>
void registerWidget(const char* name, const char* label, B* (*make)()) {
  static refl::TypeDescription description{name, label, std::uint32_t(sizeof(T)), refl::TypeID::get<T>()};
  static FixedArgumentsCreator<B, T> creator;
  creator.make = make;
  creator.description = refl::TypeLibrary::instance().registerType(&description);
  refl::ClassFactory<B>::instance().add(&creator);
}

}  // namespace

void registerToolkitTypes() {
  // Set before the work starts, so a repeated call adds no creator twice.
  static bool done = false;
  if (done) return;
  done = true;
  registerWidget<Container, Window>("Window", "Application Window", []() -> Container* { return new Window(4); });
  registerWidget<Widget, VBox>("VBox", "Layout\\Box (Vertical)", []() -> Widget* { return new VBox(0, 0); });
  registerWidget<Widget, HBox>("HBox", "Layout\\Box (Horizontal)", []() -> Widget* { return new HBox(0, 0); });
  registerWidget<Container, VBox>("VBox", "Box (Vertical)", []() -> Container* { return new VBox(0, 0); });
  registerWidget<Container, HBox>("HBox", "Box (Horizontal)", []() -> Container* { return new HBox(0, 0); });
  registerWidget<Widget, HLine>("HLine", "Horizontal Line", []() -> Widget* { return new HLine(0); });
  registerWidget<Widget, Button>("Button", "Button", []() -> Widget* { return new Button("Button", 0); });
  registerWidget<Widget, PropertyTree>("PropertyTree", "PropertyTree", []() -> Widget* { return new PropertyTree(0); });
  registerWidget<Widget, Entry>("Entry", "Entry", []() -> Widget* { return new Entry("", false, 0); });
  registerWidget<Widget, ComboBox>("ComboBox", "ComboBox", []() -> Widget* { return new ComboBox(false, 0); });
  registerWidget<Widget, CheckComboBox>("CheckComboBox", "CheckComboBox",
                                        []() -> Widget* { return new CheckComboBox(true, 0); });
  registerWidget<Widget, Label>("Label", "Label", []() -> Widget* { return new Label("Label", false, 0); });
  registerBoxPackModes();
  registerKeyEnums();
}

}  // namespace ww
