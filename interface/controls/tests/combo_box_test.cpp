#include "interface/controls/combo_box.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "interface/controls/edit_box.h"
#include "interface/controls/tests/controls_fixture.h"
#include "interface/core/control_load.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "interface/text/markup.h"
#include "platform/window.h"
#include "render/device/render_device.h"

namespace {

class ComboBoxTest : public ui_test::ControlsLoaderTest {
 protected:
  void SetUp() override {
    ControlsLoaderTest::SetUp();
    screen = ui_test::addProbe(&root(), "screen", 0, 0, 640, 480);
  }
  Control* screen = nullptr;  // a window over the whole screen, so combos can sit near its edges
  // A combo box of 100 x 20 at (x, y) in the window with the extra keys and rows a, b, c
  // (25 high), laid out.
  ComboBox* loadCombo(short x, short y, const std::string& keys, const std::string& items = "a\nb\nc") {
    const std::string text = "combobox=cb," + std::to_string(x) + "," + std::to_string(y) + " {\nsize=100,20\n" + keys +
                             "listbox {\ntextItems=`" + items + "`\nitemRRect_selected=sel\n}\n}\n";
    Control* c = CreateControl("combobox");
    EXPECT_NE(c, nullptr);
    screen->appendChild(c);
    c->loadFromText(text.data(), int(text.size()), 0, {0, 0}, true);
    return dynamic_cast<ComboBox*>(c);
  }
  void click(short x, short y) {
    mouse(MouseEventType::mouseMove, x, y);
    mouse(MouseEventType::lbDown, x, y);
    mouse(MouseEventType::lbUp, x, y);
  }
  void open(ComboBox* combo) {
    // On the button, right of the edit box when one is shown (it covers the left part).
    const EditBox* box = combo->editBox;
    const int dx = box && !(box->flags & Control::hidden) ? box->pos.x + box->size.x + 2 : 5;
    const Tvec<short, 2> at = combo->getAbsolutePos();
    click(short(at.x + dx), short(at.y + 5));
    ASSERT_TRUE(combo->list->isOpen());
  }
  // The width a row's text needs on one line with its margins.
  static int oneLineWidth(Text& text) {
    SizedFont* font = text.font.get();
    if (!font) return 0;
    const std::u16string s = std::u16string(text.format.view()) + std::u16string(text.text.view());
    return std::abs(LayoutText(false, font, 1 << 24, s, nullptr, text.colour).width) + scaleUiInt(text.marginLeft) +
           scaleUiInt(text.marginRight);
  }
  static std::u16string rowText(const Control* row) {
    return std::u16string(static_cast<const ListBox::TextItem*>(row)->text->text.view());
  }
};

TEST_F(ComboBoxTest, OpeningPlacesAndSizesTheList) {
  struct Case {
    const char* name;
    short x, y;
    std::string keys;
    int rows;
    const char* longRow;  // a last row wider than the box, or null
    Tvec<short, 2> pos;
    short height;
    bool bar;
    short rowsWidth;  // the rows' width; 0: that of the widest row's text
  };
  // The screen is 640 x 480 and the root spans it, as in the running client, whose root
  // has no design size of its own; the box is 100 x 20, rows are 25 high, the scroll
  // bar 25 wide, dropDownListSize 200 x 300 unless given.
  const std::string narrow = "dropDownListSize=60,300\n";
  const char* longRow = "Очень высокое качество текстур";
  const Case cases[] = {
      {"below, dropDownListSize wide less the hidden bar, as tall as its rows", 10, 100, "", 3, nullptr, {10, 120},
       75, false, 175},
      {"above near the bottom of the screen", 10, 450, "", 3, nullptr, {10, 375}, 75, false, 175},
      {"kept inside the right edge", 590, 100, "", 3, nullptr, {-1, 120}, 75, false, 175},
      {"taller than dropDownListSize: its size, the bar beside the rows", 10, 100, "dropDownListSize=150,60\n", 3,
       nullptr, {10, 120}, 60, true, 125},
      {"taller than the screen", 10, 100, "dropDownListSize=200,600\n", 30, nullptr, {10, 0}, 600, true, 175},
      {"a configured size narrower than the box: as wide as the box", 10, 100, narrow, 3, nullptr, {10, 120}, 75,
       false, 100},
      {"a configured size narrower than the box, scrolled: the box and the bar", 10, 100,
       "dropDownListSize=60,60\n", 3, nullptr, {10, 120}, 60, true, 100},
      {"widened to its widest row", 10, 100, narrow, 3, longRow, {10, 120}, 75, false, 0},
      {"widened and kept inside the right edge", 560, 100, narrow, 3, longRow, {-1, 120}, 75, false, 0},
      {"a configured size wider than the widest row", 10, 100, "dropDownListSize=425,300\n", 3, longRow,
       {10, 120}, 75, false, 400},
  };
  root().size = UiScreenSize();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string items = "0";
    for (int i = 1; i < c.rows; ++i) items += "\n" + (c.longRow && i == c.rows - 1 ? std::string(c.longRow) : std::to_string(i));
    ComboBox* combo = loadCombo(c.x, c.y, c.keys, items);
    ASSERT_NE(combo, nullptr);
    open(combo);
    ComboBox::DropDownList* list = combo->list.get();
    EXPECT_EQ(list->parent(), &root());
    EXPECT_EQ(root().lastChild(), list);
    EXPECT_TRUE(list->flags & Control::alwaysOnTop);
    EXPECT_EQ(ui().focus.get(), list);
    EXPECT_EQ(!(list->bar->flags & Control::hidden), c.bar);
    EXPECT_EQ(list->size.y, c.height);
    // The rows as wide as asked for, never cutting a row's text; the bar beside them.
    int widest = 0;
    for (Control* row = list->container->firstChild(); row; row = row->nextSibling()) {
      Text* text = static_cast<ListBox::TextItem*>(row)->text;
      widest = std::max(widest, oneLineWidth(*text));
      EXPECT_LE(text->pos.x + oneLineWidth(*text), list->container->size.x) << "a row's text is cut";
      EXPECT_LE(row->pos.x + row->size.x, list->container->size.x) << "a row beyond the rows' room";
    }
    const int rowsWidth = list->size.x - (c.bar ? 25 : 0);
    EXPECT_EQ(list->container->size.x, rowsWidth);
    if (c.longRow) {
      EXPECT_GT(widest, 100);
    }
    if (c.rowsWidth == 0) {
      EXPECT_GE(rowsWidth, widest);
      EXPECT_LE(rowsWidth, widest + 1);  // the design width rounded up
    } else {
      EXPECT_EQ(rowsWidth, c.rowsWidth);
      EXPECT_GT(rowsWidth, widest);
    }
    // x -1: against the screen's right edge.
    const short x = c.pos.x < 0 ? short(640 - list->size.x) : c.pos.x;
    EXPECT_EQ(list->pos, (Tvec<short, 2>{x, c.pos.y}));
    EXPECT_EQ(ui().capture.get(), nullptr);
    // Laid out again (a new scale or screen size lays out every child of the root), the
    // open list keeps its size and its place by the box.
    const Tvec<short, 2> pos = list->pos, size = list->size;
    list->updateLayout();
    EXPECT_EQ(list->pos, pos);
    EXPECT_EQ(list->size, size);
    list->close();
    EXPECT_EQ(ui().focus.get(), nullptr);
    screen->removeChild(combo);
  }
}

TEST_F(ComboBoxTest, ChoosingAndClosing) {
  ComboBox* combo = loadCombo(10, 100, "editBoxRight=20\n");
  ASSERT_NE(combo, nullptr);
  EditBox* box = combo->editBox;
  EXPECT_FALSE(box->flags & Control::hidden);
  EXPECT_EQ(box->size, (Tvec<short, 2>{80, 20}));
  ComboBox::DropDownList* list = combo->list.get();
  // The row equal to the edit box's text is selected on opening.
  box->setText(u"b", true);
  open(combo);
  ASSERT_NE(list->selectedItem(), nullptr);
  EXPECT_EQ(rowText(list->selectedItem()), u"b");
  // Escape and a press outside the rows close it without a change.
  EXPECT_TRUE(ui().keyEvent(0, int(plat::VK_ESCAPE)));
  EXPECT_FALSE(list->isOpen());
  open(combo);
  click(500, 400);
  EXPECT_FALSE(list->isOpen());
  EXPECT_EQ(rowText(list->selectedItem()), u"b");
  EXPECT_TRUE(box->getText() == u"b");
  // A chosen row closes the list and goes into the edit box.
  open(combo);
  click(20, 120 + 60);  // row c
  EXPECT_FALSE(list->isOpen());
  EXPECT_EQ(rowText(list->selectedItem()), u"c");
  EXPECT_TRUE(box->getText() == u"c");
  // A text no row has selects none.
  box->setText(u"zz", true);
  open(combo);
  EXPECT_EQ(list->selectedItem(), nullptr);
  list->close();
}

TEST_F(ComboBoxTest, ChosenRowDrawnWithoutEditBoxAndDestroyedWhileOpen) {
  ComboBox* combo = loadCombo(10, 100, "cbItemColor=10,20,30\ncbItemOffset=4,2\n");
  ASSERT_NE(combo, nullptr);
  EXPECT_TRUE(combo->editBox->flags & Control::hidden);
  ComboBox::DropDownList* list = combo->list.get();
  EXPECT_EQ(list->comboItemColor, Color4c(10, 20, 30, 255));
  auto* first = static_cast<ListBox::TextItem*>(list->selectedItem());
  ASSERT_NE(first, nullptr);
  combo->renderSelf({10, 100});
  EXPECT_EQ(first->text->colour, 0xFF0A141Eu);  // drawn in the combo item colour
  // Opaque black draws nothing and leaves the text alone.
  list->comboItemColor = Color4c(0, 0, 0, 255);
  first->text->colour = 0xFFFFFFFFu;
  combo->renderSelf({10, 100});
  EXPECT_EQ(first->text->colour, 0xFFFFFFFFu);

  open(combo);
  const SafePtr<Control> held(list);
  screen->removeChild(combo);
  EXPECT_EQ(held.get(), nullptr);
  EXPECT_EQ(root().lastChild(), screen);
  EXPECT_EQ(ui().focus.get(), nullptr);
  mouse(MouseEventType::lbDown, 20, 130);
  ui().quant();
}

}  // namespace
