/*
 * Holds the chat's lines in one list for all channels and passes changes on to the chat windows.
 * addMessage limits the lines of a channel, then parse splits the raw text into plain characters
 * and marks (links, colours, pictures) that carry a position among those characters. notifyWindows
 * has the windows lay the lines out again, and ChatMessageWalk steps through the characters and
 * marks of one line in a merged order. channelCount has to match the lines held for a channel, so
 * the two change together. createGlobal must run before global() is used.
 */
#include "windows/services/chat_data.h"

#include <algorithm>

#include "app/config/config.h"
#include "app/localization/localization.h"
#include "core/archive/archive.h"
#include "interface/core/control.h"
#include "interface/text/markup.h"

namespace {

ChatWindowFactory g_windowFactory = nullptr;
ChatData* g_chatData = nullptr;

constexpr int kColourDigits = 8;

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The smile code of a file name: up to its last ".", bytes of 128 and above as "?", then
// "!" as ":", "}" as ">" and "`" as "\". Empty when there is no "." or nothing before it.
std::u16string smileCode(std::string_view name) {
  // "!).png" gives ":)" and "a.b.png" gives "a.b". Windows file names cannot hold ":", ">" or "\",
  // hence the replacement characters.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::u16string code;
  code.reserve(dot);
  for (char c : name.substr(0, dot)) {
    char16_t u = static_cast<unsigned char>(c) >= 128 ? u'?' : char16_t(static_cast<unsigned char>(c));
    if (u == u'!') u = u':';
    else if (u == u'}') u = u'>';
    else if (u == u'`') u = u'\\';
    code.push_back(u);
  }
  return code;
}

}  // namespace

ChatWindowFactory setChatWindowFactory(ChatWindowFactory factory) {
  const ChatWindowFactory previous = g_windowFactory;
  g_windowFactory = factory;
  return previous;
}

void StoreChatWindows(ChatConfig& config) {
  ChatData* data = ChatData::globalPtr();
  if (!data || data->windows.empty()) return;
  config.windows.resize(data->windows.size());
  for (std::size_t i = 0; i < data->windows.size(); ++i) config.windows[i] = data->windows[i].window->storedRecord();
}

ChatData::~ChatData() { destroy(); }

ChatData& ChatData::global() { return *g_chatData; }
ChatData* ChatData::globalPtr() { return g_chatData; }

ChatData& ChatData::createGlobal() {
  if (!g_chatData) g_chatData = new ChatData;
  return *g_chatData;
}

void ChatData::destroyGlobal() {
  ChatData* data = g_chatData;
  if (!data) return;
  // destroy runs while g_chatData is still set, so code that reaches the chat through globalPtr,
  // as StoreChatWindows does, still finds its windows. The destructor's own call then has no
  // windows left to store.
  data->destroy();
  g_chatData = nullptr;
  delete data;
}

void ChatData::addMessage(std::u16string_view text, int channel, std::u16string_view author) {
  if (text.size() > std::size_t(kMaxTextLength)) return;
  // The channel indexes the counters; a number outside them has no line to hold it.
  if (channel < 0 || channel >= kChatChannelCount) return;
  // A full channel trades its oldest line for the new one, so its count stays as it is. Lines of
  // other channels are not touched.
  if (channelCount[channel] == kMaxLinesPerChannel) {
    const auto oldest = std::find_if(messages.begin(), messages.end(),
                                     [channel](const Message& m) { return m.channel == channel; });
    if (oldest != messages.end()) {
      const int index = int(oldest - messages.begin());
      messages.erase(oldest);
      // The windows hear of the removed index before the new line is added, so that indices they
      // hold above it can move down by one.
      for (WindowEntry& w : windows) w.window->onMessageRemoved(index);
    }
  } else {
    ++channelCount[channel];
  }
  Message& line = messages.emplace_back();
  line.channel = channel;
  line.author = author;
  if (text.find(kLinkMarker) == std::u16string_view::npos) line.text.reserve(text.size());
  // smiles and smileStart have to be filled before parse uses them. destroy empties both, so the
  // next message loads them again.
  if (smiles.empty()) loadSmiles();
  parse(text, line);
  notifyWindows(channel, true);
}

void ChatData::parse(std::u16string_view text, Message& line) const {
  using Mark = Message::Mark;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char16_t c = text[i];
    if (c == kLinkMarker) {
      // A link is a marker, the shown text, a marker, eight colour digits with optional data
      // digits, and a marker. Without the second marker the rest of the text is dropped.
      const std::size_t second = text.find(kLinkMarker, i + 1);
      if (second == std::u16string_view::npos) return;
      std::size_t from = i + 1, to = second;
      if (from < to && text[from] == u'[') ++from;
      if (to > from && text[to - 1] == u']') --to;
      const int start = int(line.text.size());
      line.marks.emplace_back().position = start;
      line.text.append(text.substr(from, to - from));
      const std::size_t third = text.find(kLinkMarker, second + 1);
      if (third == std::u16string_view::npos || third - (second + 1) < std::size_t(kColourDigits)) {
        // The mark is withdrawn, but the shown text was already appended and stays; whatever
        // follows it is dropped.
        line.marks.pop_back();
        return;
      }
      const char16_t* digits = text.data() + second + 1;
      std::uint8_t bgra[4];
      HexToBytes(4, digits, bgra);
      Mark& link = line.marks.back();
      link.colour = Color4c(bgra[2], bgra[1], bgra[0], bgra[3]);
      // A shown text that is empty, or empty once its brackets are removed, makes this a plain
      // colour change without data.
      if (from == to) {
        link.kind = Mark::Colour;
      } else {
        link.kind = Mark::LinkStart;
        // With 14 characters between the markers, 8 are the colour and the other 6 give 3 data
        // bytes; an odd last digit is ignored.
        const std::size_t pairs = (third - (second + 1) - kColourDigits) / 2;
        link.data.resize(pairs);
        HexToBytes(int(pairs), digits + kColourDigits, link.data.data());
        // The bytes before the first zero name the pictures drawn in front of the text.
        const std::size_t linkIndex = line.marks.size() - 1;
        const std::size_t pictures = std::size_t(std::find(link.data.begin(), link.data.end(), 0) - link.data.begin());
        for (std::size_t k = 0; k < pictures; ++k) {
          // The link is reached by index because emplace_back may move the marks and leave the
          // link reference dangling. Data bytes 65, 66, 0, 7 give two pictures, ending in "A.png"
          // and "B.png".
          const char name = char(line.marks[linkIndex].data[k]);
          Mark& picture = line.marks.emplace_back();
          picture.position = start;
          picture.kind = Mark::Image;
          picture.image = kLinkPicturesFolder;
          picture.image += name;
          picture.image += ".png";
        }
        Mark& end = line.marks.emplace_back();
        end.position = int(line.text.size());
        end.kind = Mark::LinkEnd;
      }
      i = third + 1;
      continue;
    }
    // The range test comes first because smileStart is indexed by the character. The table spares
    // characters that begin no smile code the search through smiles.
    if (c < 128 && smileStart[c]) {
      const SmileInfo* found = nullptr;
      for (const SmileInfo& s : smiles)
        if (text.substr(i).starts_with(s.code)) {
          found = &s;
          break;
        }
      // A smile code right before a digit is text: a time keeps its colon.
      if (found && !(i + found->code.size() < n && isDigit(text[i + found->code.size()]))) {
        Mark& smile = line.marks.emplace_back();
        smile.position = int(line.text.size());
        smile.kind = Mark::Image;
        smile.image = found->path;
        smile.isSmile = true;
        i += found->code.size();
        continue;
      }
    }
    line.text.push_back(c);
    ++i;
  }
}

void ChatData::loadSmiles() {
  std::fill(std::begin(smileStart), std::end(smileStart), false);
  for (DataDirIterator it(kSmilesFolder); it.valid(); it.next()) {
    const std::string_view name = it.name().view();
    // A name without "." (or with nothing before it) gives no code; an empty code would
    // match everywhere and never move the walk on.
    std::u16string code = smileCode(name);
    if (code.empty()) continue;
    SmileInfo& smile = smiles.emplace_back();
    smile.path = kSmilesFolder;
    smile.path += '/';
    smile.path += name;
    if (code[0] < 128) smileStart[code[0]] = true;
    smile.code = std::move(code);
  }
  smileStart[int(kLinkMarker)] = true;
}

void ChatData::notifyWindows(int channel, bool appended) {
  for (WindowEntry& w : windows) {
    ChatDataWindow& window = *w.window;
    if (channel != kAllChannels && !window.showsChannel(channel)) continue;
    // Asked before the layout, which can change where the newest line is. A window scrolled back
    // to older lines is not pulled down.
    const bool atNewest = window.atNewestLine();
    window.layOutMessages(appended);
    if (atNewest) window.scrollToNewestLine();
  }
}

void ChatData::clear() {
  std::fill(std::begin(channelCount), std::end(channelCount), 0);
  messages.clear();
  notifyWindows(kAllChannels, false);
}

void ChatData::createWindows() {
  if (!windows.empty()) return;
  Config* config = Config::globalPtr();
  if (!config) return;
  for (ChatConfig::Tab& tab : config->chat.tabs) {
    if (tab.name.length() != 0) continue;
    if (tab.id == 0) tab.name = Localize(u"Основной");
    else if (tab.id == -1) tab.name = Localize(u"Лог боя");
  }
  if (!g_windowFactory) return;
  for (const ChatConfig::Window& record : config->chat.windows) {
    if (record.tabs.empty()) continue;
    if (ChatDataWindow* window = g_windowFactory(record)) windows.push_back({window, &window->control()});
  }
}

void ChatData::setWindowsVisible(bool show) {
  for (WindowEntry& w : windows) {
    // Hiding has no condition, while showing skips a window without a visible tab button.
    if (!show) w.window->setShown(false);
    else if (w.window->hasVisibleTabButton()) w.window->setShown(true);
  }
}

ChatDataWindow* ChatData::findWindowOfTab(int tabId, int* index, const std::u16string* newName) {
  for (WindowEntry& w : windows) {
    const int at = w.window->tabIndex(tabId);
    if (at < 0) continue;
    if (index) *index = at;
    if (newName) w.window->setTabLabel(at, *newName);
    return w.window;
  }
  return nullptr;
}

void ChatData::destroy() {
  // The window layout is stored back into the settings only while windows exist (the
  // session tears the chat down twice; a store of no windows would empty the layout).
  if (!windows.empty())
    if (Config* config = Config::globalPtr()) config->chat.storeWindows();
  std::vector<WindowEntry> released;
  // The entries are moved out first, so windows is already empty if removing a control leads back
  // into the chat.
  released.swap(windows);
  for (WindowEntry& w : released)
    if (Control* parent = w.hold->parent()) parent->removeChild(w.hold.get());
  released.clear();
  messages.clear();
  std::fill(std::begin(channelCount), std::end(channelCount), 0);
  smiles.clear();
  std::fill(std::begin(smileStart), std::end(smileStart), false);
  if (Control* panel = smilesPanel.get())
    if (Control* parent = panel->parent()) parent->removeChild(panel);
  smilesPanel = nullptr;
}

ChatMessageWalk::ChatMessageWalk(const ChatData::Message& message, ChatPosition from)
    : message_(message), position_(from) {}

bool ChatMessageWalk::atMark() const {
  return std::size_t(position_.mark) < message_.marks.size() &&
         message_.marks[std::size_t(position_.mark)].position <= position_.character;
}

bool ChatMessageWalk::atEnd() const {
  // Marks may sit behind the last character, as the LinkEnd of a link that closes the text does,
  // so the walk is not over until they are passed.
  return std::size_t(position_.character) >= message_.text.size() && !atMark();
}

void ChatMessageWalk::next() {
  // A mark goes before the character at its position: text "AB" with a mark at 1 gives A, the
  // mark, B. Check atEnd first, since at the end this would step past the text.
  if (atMark())
    ++position_.mark;
  else
    ++position_.character;
}
