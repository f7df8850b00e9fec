// The text field ("editbox"): single-line fields for names, amounts and passwords,
// multi-line fields with a scroll bar, the chat input and read-only logs of coloured
// text with clickable links. The content is an array of elements (characters and
// objects, interface/encoded_text) with its own line breaking, caret, selection,
// clipboard operations and scrolling; the visible lines are rendered into a cached
// texture only when something changed.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "interface/controls/scroll_bar.h"
#include "interface/core/control.h"
#include "interface/encoded_text/encoded_text.h"
#include "interface/text/fonts.h"
#include "render/device/resources.h"

class EditBox : public Control {
 public:
  static constexpr int kTypeId = 7;
  static constexpr std::uint32_t readonly = 0x100;
  static constexpr std::uint32_t redraw = 0x200;  // the cached texture must be rendered again
  static constexpr std::uint32_t noFocus = 0x400;
  static constexpr std::uint32_t leftScrollbar = 0x800;
  // Shows text and links only: no caret by mouse, no text cursor, and mouse events off
  // the links are not consumed.
  static constexpr std::uint32_t displayOnly = 0x1000;

  struct Line {
    int start;
    int end;  // exclusive
  };

  EditBox();
  // Frees every object record.
  ~EditBox() override;

  void renderSelf(Tvec<short, 2> screenPos) override;
  const char* typeName() const override { return "editbox"; }
  int typeId() const override { return kTypeId; }
  void load(const LoadContext& context) override;
  bool hitTest(Tvec<short, 2> point) override;
  // The font at the new scale, the objects measured again, the scroll bar's step.
  void updatePosition(int previousScale) override;
  // The lines laid out again around the caret's element; the texture released.
  void updateSize() override;
  bool keyEvent(int kind, int code) override;
  bool wheel(float delta) override;
  bool mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) override;
  void onEvent(MouseEventType type, Tvec<short, 2> point) override;

  // ---- content ----
  std::u16string getText() const;
  // Does nothing when the box holds exactly that text as characters; otherwise replaces
  // the content and puts the caret at the end, or where it was on screen.
  void setText(std::u16string_view text, bool caretToEnd);
  // Inserts a white link of that text and payload at the element index; false (and the
  // record freed) when the change was refused.
  bool replaceRange(int index, std::u16string_view text, const void* payload, int payloadSize);
  // The characters at the caret, replacing the selection.
  bool insertText(std::u16string_view text);
  // Appends one line of encoded text, unchecked; a log scrolled to its end follows it.
  void appendLine(std::u16string_view encoded);
  std::u16string getEncodedText() const;
  void selectAll();
  void focusAndSelectAll();
  // The one editing primitive: the count elements at start replaced by the new ones
  // (whose records the box takes over on success; the caller keeps them on refusal).
  // Refused in this order: the approval callback, the encoded length limit, the
  // characters limit of a multi-line box, and for a single-line box a line feed, the
  // width or the characters limit.
  bool replaceElements(int start, int count, const std::vector<EditElement>& elements, std::u16string_view text,
                       bool moveCaret);

  // ---- caret and geometry ----
  int caretIndex() const { return lines[std::size_t(caretLine)].start + caretColumn; }
  // The line and column of an element index.
  void setCaretIndex(int index);
  // The caret's top-left pixel relative to the box's text area.
  Tvec<int, 2> caretPoint();
  // The caret at the element nearest a point of the text area; the view follows it.
  void caretFromPoint(int x, int y);
  void scrollToCaret();
  bool multiLine() const { return scrollBarWidth >= 1; }
  bool hasSelection() const { return anchor >= 0 && anchor != caretIndex(); }
  int elementCount() const { return int(elements.size()); }
  // The font, reloaded when the caches were flushed since it was fetched (null while it
  // was never loaded).
  SizedFont* currentFont();

  // ---- settings ----
  float wheelScrollStepSize = 50;
  short stepSize = 20;
  short scrollBarWidth = 0;
  short caretWidth = 2;
  short baselineOffset = 0;
  short charsLimit = 0;
  short marginLeft = 0, marginRight = 0, marginTop = 1, marginBottom = 0;
  char16_t passwordChar = 0;
  FontRef font;
  std::uint32_t caretColor = 0xFFC8FAFFu;
  std::uint32_t color = 0xFFFFFFFFu;
  std::uint32_t selectionColor = 0xFFFFFF00u;
  std::uint32_t selectionBgColor = 0xFF6464FFu;
  std::uint32_t outlineColor = 0;

  // ---- set by code ----
  std::int32_t encodedLengthLimit = 0;  // 0: none
  std::function<bool(const std::u16string& wouldBe)> changeApproval;
  std::function<bool(EditBox*)> onEnter;
  std::function<bool(EditBox*)> onEscape;
  std::function<void(MouseEventType, const std::u16string& text, const std::uint8_t* payload, int size)> onLink;

  // ---- state ----
  std::vector<EditElement> elements;
  std::vector<Line> lines{Line{0, 0}};
  int caretLine = 0;
  int caretColumn = 0;
  int anchor = -1;  // element index; -1: no selection
  int scrollX = 0;
  int scrollY = 0;
  EditObject* hovered = nullptr;
  Tvec<short, 2> hoveredPos{0, 0};  // within the text, before scrolling
  float blinkPhase = 0;
  ScrollBar* bar;
  Texture texture;

 private:
  int elementWidth(EditElement e);
  int widths(int first, int last);
  int lineHeight();
  int textAreaWidth() const;
  // The first line (of all but the last) that ends at or after the index, else the last.
  int lineHolding(int index) const;
  // Rebuilds the lines from the one holding element from; the scroll range follows.
  void layoutLines(int from);
  // Measures the objects from that element on.
  void measureObjects(int from);
  // The text the content would hold with the count elements at start replaced.
  std::u16string wouldBeText(int start, int count, std::u16string_view text) const;
  bool keyDown(int code);
  bool character(int code);
  bool moveFocusToSibling(bool backwards);
  void copy();
  void cut();
  void paste();
  bool deleteRange(int start, int end);
  void moveCaretTo(int index, bool keepSelection);
  int wordLeft(int index) const;
  int wordRight(int index) const;
  bool separatorAt(int index) const;
  // Point relative to the text area (the left scroll bar taken off).
  Tvec<short, 2> textPoint(Tvec<short, 2> point) const;
  int lineAt(int y);
  void renderText();
};

// Whether a code unit separates words for the word jumps and the double click.
bool IsWordSeparator(char16_t c);
