// The chat text view: the stored chat lines of its window's active tab, wrapped into layout
// lines, with an author column of right-aligned, shortened names, text coloured by channel,
// smiles and item-link pictures inline and links underlined. The visible lines are drawn
// into a texture of the view's size only when something changed; a frame draws that
// texture and the highlight behind the author or link under the cursor. The mouse whispers
// to an author, opens or shares a link and resizes the author column.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "interface/core/control.h"
#include "interface/text/fonts.h"
#include "render/device/resources.h"
#include "windows/services/chat_data.h"
#include "windows/services/chat_window.h"
#include "windows/services/prm/chat_config.h"

class ScrollBar;

// One layout line: the message it belongs to and where it begins and where the next line
// begins, as (character, mark) positions of the message.
struct ChatLine {
  struct Position {
    std::int16_t character = 0;
    std::int16_t mark = 0;
    friend bool operator==(const Position&, const Position&) = default;
  };
  std::int32_t message = 0;  // index into the store's messages
  Position start;
  Position end;
  friend bool operator==(const ChatLine&, const ChatLine&) = default;
};

class ChatWindow::Text : public Control {
 public:
  using Mark = ChatData::Message::Mark;

  // The texture no longer shows the lines.
  static constexpr std::uint32_t redraw = 0x100;
  // Design pixels, at the interface scale: the left margin and the gap between the author
  // column and the text.
  static constexpr int kMargin = 3;
  static constexpr int kGap = 8;
  // The author column's limits in pixels: at least kMinColumn, and kRightRoom left for the
  // text; the lower limit wins in a view too narrow for both.
  static constexpr int kMinColumn = 30;
  static constexpr int kRightRoom = 100;
  // The input mode of a whisper.
  static constexpr std::uint32_t kWhisperMode = 0x700;

  explicit Text(ChatTextOwner& owner);
  ~Text() override;

  // Nothing without lines. Re-draws the texture when it is stale, draws the hover
  // highlight, then the texture at the control's opacity.
  void renderSelf(Tvec<short, 2> screenPos) override;
  // The font at the chat's font scale; the bar's step is its line height.
  void updatePosition(int previousScale) override;
  // The bar's page, a new layout (the column within the limits of the new width), and a
  // texture made at the new size.
  void updateSize() override;
  // A column resize while the view holds the capture.
  bool mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) override;
  // Moves and left presses over authors, the column gap and links; every other event is
  // left to the window underneath.
  void onEvent(MouseEventType type, Tvec<short, 2> point) override;

  // Lays the messages out again from index first on (0: all of them).
  void relayout(int first);
  // The lines of that message go; later lines' message indices drop by one.
  void onMessageRemoved(int index);
  // What the store asks of the window, which passes it on: the last stored line or all of
  // them laid out, whether the view shows the newest line, and scrolling there.
  void layOutMessages(bool lastOnly);
  bool atNewestLine();
  void scrollToNewestLine();
  // The offset the window's scroll bar sets; the texture is re-drawn when it changed.
  void setScrollOffset(int offset);

  // The link start mark under a point of the view, or null.
  const Mark* linkAt(Tvec<short, 2> point);
  // The author column's width in pixels for the active tab: the stored width at the
  // interface's scale, within the limits of the view's width at its last layout.
  int columnWidth();

  Texture texture;
  std::int32_t scrollOffset = 0;
  std::u16string hoveredAuthor;
  FontRef font;
  std::vector<ChatLine> lines;
  const Mark* hoveredLink = nullptr;
  std::int32_t hoveredLinkLine = 0;

 private:
  struct Hit;
  // The column's upper limit in pixels (the width less kRightRoom), set by each layout of
  // the view's size; none before the first.
  bool columnLimited_ = false;
  int columnLimit_ = 0;
  SizedFont* currentFont();
  // The picture of an image mark at the chat's picture scale, loaded on first use.
  const ScaledImageContainer* markImage(Mark& mark);
  void layOutMessage(int index, ChatData::Message& message, int width);
  void updateScrollRange();
  int firstLineOf(int line) const;
  // What a point of the view is over.
  Hit locate(Tvec<short, 2> point);
  void drawLines();
  void drawHighlight(Tvec<short, 2> screenPos);
  void setColumnFromDrag(int x);

  ChatTextOwner& owner_;
};
