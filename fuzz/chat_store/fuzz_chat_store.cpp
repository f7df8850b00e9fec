// Chat lines from other players through the message store, on recording windows and a
// small smile folder: the first byte picks the channel (out-of-range numbers included),
// the rest is the UTF-16 text. Every stored line keeps its marks inside its text and in
// ascending order, and the walk over it visits each character and mark once. The line is
// also written out by the chat log export, alone in a store of its own: the page holds
// only the export's own tags, the line's text and picture names adding none. A chat text
// view lays the store's lines out as they come and go: each shown line's layout lines
// follow one another from its start to its end, the same as a layout of all lines anew;
// the view is drawn and asked for links under a few points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/scratch_folder.h"
#include "interface/core/tests/device_scope.h"
#include "interface/core/ui.h"
#include "platform/clock.h"
#include "windows/services/chat_data.h"
#include "windows/services/chat_log.h"
#include "windows/services/chat_text.h"
#include "windows/services/tests/chat_fakes.h"
#include "windows/services/tests/chat_text_fakes.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

ChatData* g_store = nullptr;
ChatData* g_single = nullptr;  // the line being exported, alone
plat::FakeClock g_clock{1000000};
ChatWindow::Text* g_view = nullptr;

bool operator==(ChatLine::Position a, ChatPosition b) { return a.character == b.character && a.mark == b.mark; }

// The view's lines: message indices ascending, each shown message's lines from its start
// to its end, a line feed between two lines of one message left out.
void checkLines() {
  const std::vector<ChatLine>& lines = g_view->lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ChatLine& l = lines[i];
    check(l.message >= 0 && std::size_t(l.message) < g_store->messages.size());
    const ChatData::Message& m = g_store->messages[std::size_t(l.message)];
    const bool first = i == 0 || lines[i - 1].message != l.message;
    const bool last = i + 1 == lines.size() || lines[i + 1].message != l.message;
    if (first) {
      check(l.start == ChatPosition{});
      if (i > 0) check(lines[i - 1].message < l.message);
    } else {
      const ChatLine::Position end = lines[i - 1].end;
      const bool feed = std::size_t(end.character) < m.text.size() && m.text[std::size_t(end.character)] == u'\n' &&
                        l.start == ChatPosition{end.character + 1, end.mark};
      check(l.start == end || feed);
    }
    if (last) check(l.end == ChatPosition{int(m.text.size()), int(m.marks.size())});
  }
}

// Tags of the page around the rows: HTML, HEAD, meta, TITLE and their ends, BODY,
// TABLE; then TABLE, BODY and the end of HTML.
constexpr std::size_t kPageTags = 11;

std::size_t count(const std::string& text, char c) {
  std::size_t n = 0;
  for (char t : text) n += t == c;
  return n;
}

// Exports the line alone and checks that every "<" and ">" of the page belongs to a tag
// of the export: the row's, its cells' and one per mark.
void checkExport(std::u16string_view text, int channel) {
  g_single->clear();
  g_single->addMessage(text, channel, u"author");
  const ChatData::Message& line = g_single->messages.back();
  ChatConfig config;
  ChatConfig::Tab tab;
  tab.name = WideString(u"t");
  tab.filter = 0x7FFFu;
  std::filesystem::remove_all("chatlogs");
  exportTabHistory(config, tab, g_single);
  std::ifstream in(ChatLogFileName(u"t", plat::unixTime()), std::ios::binary);
  check(bool(in));
  const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t tags = kPageTags + 3 + line.marks.size();  // TR, the author's TD and the text's
  check(count(page, '<') == tags && count(page, '>') == tags);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The smiles come from the data folder under the current folder, and the exports go
  // there too: a folder of this process's own, as fuzzers of other checkouts may run at once.
  std::filesystem::current_path(fuzz_scratch::ScratchFolder("orv_fuzz_chat_store"));
  for (const char* name : {"!).png", "!(.png", "!-.png", "!-D.png", "!3.png", "}:.png", "`.png"})
    chat_test::addSmileFile(name);
  plat::setClockSource(&g_clock);
  g_store = &ChatData::createGlobal();
  g_single = new ChatData;
  for (int i = 0; i < 2; ++i) {
    auto* window = new chat_test::RecordingChatWindow(ChatConfig::Window{});
    window->atNewest = i == 0;
    window->filter = i == 0 ? 0x7FFFu : CHAT_GLOBAL;
    g_store->windows.push_back({window, window});
  }
  // The view, in DejaVu Sans with every picture 16 x 16, on the reference device.
  static ui_test::DeviceScope device(640, 480);
  SetTextFileLoader(&chat_test::LoadFontsAndPictures);
  InitFreeType();
  InterfaceStaticStartup();
  LoadFontsFromText("default=DejaVuSans.ttf,12\n");
  ui().defaultFont.setName("default,100", true);
  auto* window = new chat_test::TextWindow<Control>;
  window->size = window->designSize = {640, 480};
  ui().root.appendChild(window);
  g_view = window->text;
  g_view->designSize = g_view->size = {200, 60};
  g_view->updateLayout();
  g_store->windows.push_back({window, window});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int channel = data[0] % 17 - 1;
  std::u16string text((size - 1) / 2, u'\0');
  std::memcpy(text.data(), data + 1, text.size() * 2);
  const std::size_t before = g_store->messages.size();
  const bool kept = channel >= 0 && channel < kChatChannelCount && text.size() <= std::size_t(ChatData::kMaxTextLength);
  const int countBefore = kept ? g_store->channelCount[channel] : 0;
  g_store->addMessage(text, channel, u"author");
  if (!kept) {
    check(g_store->messages.size() == before);
    return 0;
  }
  check(g_store->messages.size() == before + (countBefore < ChatData::kMaxLinesPerChannel ? 1 : 0));
  const ChatData::Message& line = g_store->messages.back();
  check(line.channel == channel);
  check(line.text.size() <= text.size());
  int last = 0;
  for (const ChatData::Message::Mark& m : line.marks) {
    check(m.position >= last && std::size_t(m.position) <= line.text.size());
    check(m.kind >= 0 && m.kind <= 3);
    last = m.position;
  }
  std::size_t steps = 0;
  for (ChatMessageWalk walk(line); !walk.atEnd(); walk.next()) ++steps;
  check(steps == line.text.size() + line.marks.size());
  int total = 0;
  for (int c = 0; c < kChatChannelCount; ++c) total += g_store->channelCount[c];
  check(std::size_t(total) == g_store->messages.size());
  checkExport(text, channel);

  checkLines();
  g_view->renderSelf({-1000, -1000});
  for (short y : {short(5), short(30), short(55)})
    for (short x = 0; x < 200; x += 7)
      if (const ChatData::Message::Mark* link = g_view->linkAt({x, y})) check(link->kind == ChatData::Message::Mark::LinkStart);
  if (size % 8 == 0) {
    const std::vector<ChatLine> incremental = g_view->lines;
    g_view->relayout(0);
    check(g_view->lines == incremental);
  }
  return 0;
}
