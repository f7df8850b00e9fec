// The queue, agreement and bug-report windows on the real session object; the report
// goes to an in-process loopback HTTP peer.
#include "net/login/queue_forms.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <mutex>

#include "core/image/screenshot.h"
#include "core/net/tests/loopback_server.h"
#include "interface/controls/combo_box.h"
#include "interface/controls/text.h"
#include "net/login/tests/login_fixture.h"
#include "platform/fs.h"

namespace login_test {
namespace {

std::u16string counterText(Form* queue) {
  return std::u16string(queue->getChild<Text>("counter")->text.view());
}

// Payload of SA_WAITQUEUE: the first word ends up in the window's queueValue, the second is the
// number its counter shows, so swapping them would show the wrong place.
std::vector<std::uint8_t> waitQueue(std::uint32_t value, std::uint32_t position) {
  session_test::Bytes b;
  b.u32(value).u32(position);
  return b.b;
}

// Adds the two questions these windows ask to the fixture's texts and gives the tests a way to
// answer the yes/no box and to look for a posted WM_CLOSE.
class QueueFormsTest : public LoginTest {
 protected:
  void SetUp() override {
    // The base goes first: it installs the lookup that reads sourceTexts(), and a text without an
    // entry there resolves to null.
    LoginTest::SetUp();
    for (const char16_t* text : {u"Вы потеряете свое место в очереди. Продолжить?", u"Выйти из игры?"})
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
  }
  void answer(bool yes) {
    ASSERT_TRUE(windows.boxAction);
    // The recorded action is cleared before it runs, so a second answer without a new box fails
    // the assertion above instead of repeating the old one. The local reference keeps the action
    // alive during exec, and a box opened by exec would stay recorded.
    SharedRef<MessageBoxAction> action = windows.boxAction;
    windows.boxAction = nullptr;
    action->exec(yes);
  }
  bool wmClosePosted() {
    plat::Message m;
    // Both bounds of the filter are WM_CLOSE, so other messages for the window cannot satisfy the
    // check; a WM_CLOSE with a non-zero parameter does not count either.
    return plat::peekMessage(m, s_window, plat::WM_CLOSE, plat::WM_CLOSE) && m.wParam == 0 && m.lParam == 0;
  }
};

// One story told in steps: each starts from the windows, link and configuration the step before
// left, so they cannot be reordered or run alone.
TEST_F(QueueFormsTest, QueueAndAgreementScenarios) {
  Listener server;
  struct Step {
    const char* name;
    std::function<void()> run;
  };
  // Set by the first step and used by the next three; "cancel then yes" closes that window, and no
  // later step touches the pointer.
  Form* queue = nullptr;
  // A real connection is needed before the cancel steps: only then does a valid socket after "no",
  // and an invalid one after "yes", say anything about the link.
  const auto connectLink = [&] {
    client->link.connect("127.0.0.1", server.port());
    ASSERT_TRUE(frameUntil([&] { return client->link.writable(); }));
  };
  const Step steps[] = {
      {"positions through the session reach one window",
       [&] {
         restart();
         client->closeForm("login");
         receive(SA_WAITQUEUE, waitQueue(7, 42));
         frame();
         queue = client->findForm("queue");
         ASSERT_NE(queue, nullptr);
         EXPECT_EQ(counterText(queue), u"42");
         receive(SA_WAITQUEUE, waitQueue(7, 41));
         frame();
         // The same pointer as before shows that the second message updated the open window: the
         // counter goes from 42 to 41 without a second window being made.
         EXPECT_EQ(client->findForm("queue"), queue);
         EXPECT_EQ(counterText(queue), u"41");
         EXPECT_EQ(static_cast<QueueForm*>(queue)->queueValue, 7u);
       }},
      {"another message is refused with the cursor untouched",
       [&] {
         // The payload has the very layout the window reads, so only the message id can cause the
         // refusal; had it been read, the counter would show 3.
         const std::vector<std::uint8_t> bytes = session_test::framed(SA_AUTH_OK, waitQueue(7, 3));
         PacketReader reader(bytes.data(), bytes.size());
         const std::uint8_t* before = reader.cursor();
         EXPECT_FALSE(static_cast<QueueForm*>(queue)->readPacket(reader));
         EXPECT_EQ(reader.cursor(), before);
         EXPECT_EQ(counterText(queue), u"41");
       }},
      {"cancel then no keeps the window, the link and the place",
       [&] {
         connectLink();
         click(queue, "cancel");
         frame();
         EXPECT_EQ(gameWindows().text(*client->heldForm(kHeldMessageBox, false), "text"),
                   u"Вы потеряете свое место в очереди. Продолжить?");
         answer(false);
         frame();
         EXPECT_EQ(client->findForm("queue"), queue);
         EXPECT_EQ(counterText(queue), u"41");
         EXPECT_NE(client->link.socket(), plat::kInvalidSocket);
         EXPECT_EQ(client->findForm("login"), nullptr);
       }},
      {"cancel then yes shows the login window",
       [&] {
         click(queue, "cancel");
         frame();
         // No frame runs between the answer and the checks, so the action itself has to close the
         // queue window, show the login window and close the link.
         answer(true);
         EXPECT_EQ(client->findForm("queue"), nullptr);
         EXPECT_TRUE(shown(client->findForm("login")));
         EXPECT_EQ(client->link.socket(), plat::kInvalidSocket);
       }},
      {"the agreement comes first while it is not accepted; cancel then no keeps it",
       [&] {
         // Back to a start with no windows: version 0 counts as not accepted, and the Start state
         // makes the next frame choose the first window, which must be the agreement and not the
         // login.
         client->closeForms(0);
         Config::global().protocolVersion = 0;
         client->state = ClientState::Start;
         frame();
         Form* licence = client->findForm("licence");
         ASSERT_TRUE(shown(licence));
         EXPECT_EQ(client->findForm("login"), nullptr);
         click(licence, "cancel");
         frame();
         answer(false);
         frame();
         EXPECT_TRUE(shown(client->findForm("licence")));
         EXPECT_FALSE(wmClosePosted());
       }},
      {"cancel then yes posts WM_CLOSE to the main window",
       [&] {
         click(client->findForm("licence"), "cancel");
         frame();
         answer(true);
         EXPECT_TRUE(wmClosePosted());
         // The answer only posts the message, and nothing here handles it, so the agreement is
         // still on screen.
         EXPECT_TRUE(shown(client->findForm("licence")));
       }},
      {"ok records the acceptance in the file before the next frame, which logs in",
       [&] {
         click(client->findForm("licence"), "ok");
         frame();
         // Read back from the file and not from memory, after a single frame: the acceptance is
         // already stored while the login window appears only with the frame after.
         EXPECT_EQ(savedValue("protocolVersion"), "110");
         EXPECT_EQ(Config::global().protocolVersion, Client::kProtocolVersion);
         EXPECT_EQ(client->findForm("licence"), nullptr);
         EXPECT_EQ(client->findForm("login"), nullptr);
         frame();
         EXPECT_TRUE(shown(client->findForm("login")));
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.run();
    // A failed ASSERT inside a step leaves only that step's lambda. Without this check the next
    // steps would run on a state that was never reached, for instance with a null queue.
    if (HasFatalFailure()) return;
  }
}

// The queue window is opened over the character window, and SA_AUTH_OK must then close the first
// and leave the second.
TEST_F(QueueFormsTest, CharacterListTakesTheQueueWindowAway) {
  client->openSelectChar();
  receive(SA_WAITQUEUE, waitQueue(1, 2));
  frame();
  ASSERT_NE(client->findForm("queue"), nullptr);
  session_test::Bytes auth;
  auth.u32(0).u32(0).u32(0).u32(0).u16(0);
  receive(SA_AUTH_OK, auth.b);
  frame();
  EXPECT_EQ(client->findForm("queue"), nullptr);
  EXPECT_NE(client->findForm("selectChar"), nullptr);
}

// ---- the bug report ----

class PlacedEntity : public session_test::FakeEntity {
 public:
  PlacedEntity(std::uint32_t id, float x, float y) : FakeEntity(id), x_(x), y_(y) {}
  float x() const override { return x_; }
  float y() const override { return y_; }

 private:
  float x_, y_;
};

// A 5 x 3 back buffer whose alpha bytes are all zero.
class FakeBackBuffer : public servlib::backbuffer_source_i {
 public:
  FakeBackBuffer() {
    // Colour bytes run from 40 up to 98 (i = 58), so they fit a byte and differ from each other;
    // each fourth byte is the zero alpha.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 0 : 40 + i);
  }
  bool acquire(servlib::captured_surface_s& out) override {
    // The surface points straight into this object's array, so release has nothing to free, but
    // the object must outlive its registration as the source. A row is 5 pixels of 4 bytes, hence
    // the pitch of 20 and 60 bytes in all.
    out.bits = pixels.data();
    out.width = 5;
    out.height = 3;
    out.pitch = 20;
    return true;
  }
  void release() override {}
  std::array<std::uint8_t, 60> pixels{};
};

// Records each request's first line; answers and closes.
struct ReportPeer {
  std::mutex mutex;
  std::vector<std::string> lines;
  // Declared after the mutex and the lines its handler uses, so it is constructed after them and
  // destroyed before them.
  nettest::Server server{[this](int fd) {
    // Reading byte by byte stops exactly at the blank line that ends the head, or earlier if the
    // connection ends. The line is stored before the reply goes out, so a client that has its
    // answer is already in the list.
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
    {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(head.substr(0, head.find("\r\n")));
    }
    nettest::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  }};
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
};

struct JpegSize {
  int width = 0, height = 0, components = 0;
};
// Only the header is parsed, no pixels are decoded. The decoder reads from the string's own
// memory, which must stay in place until the decoder is destroyed.
JpegSize jpegSize(const std::string& bytes) {
  JpegSize s;
  jpeg_decompress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (jpeg_read_header(&c, TRUE) == JPEG_HEADER_OK) {
    s.width = static_cast<int>(c.image_width);
    s.height = static_cast<int>(c.image_height);
    s.components = c.num_components;
  }
  jpeg_destroy_decompress(&c);
  return s;
}

class PostBugFormTest : public QueueFormsTest {
 protected:
  void SetUp() override {
    QueueFormsTest::SetUp();
    servlib::set_backbuffer_source(&backBuffer);
    setLocationHolder(&holder);
    // The peer's port is known only at run time, so the address is put together for each test.
    prm().postBugUrl = ("http://127.0.0.1:" + std::to_string(peer.server.port()) + "/bugs/feedback.php").c_str();
    Config& config = Config::global();
    config.login = u"player1";
    config.passwordHash = "0123456789abcdef0123456789abcdef";
    config.worldName = u"Rim";
  }
  void TearDown() override {
    // A request still running is waited for first, while the peer and the settings it was started
    // with exist. The two global pointers are then cleared because they point at members of this
    // fixture.
    nettest::waitUntil([] { return !BugReportBusy(); });
    setLocationHolder(nullptr);
    servlib::set_backbuffer_source(nullptr);
    QueueFormsTest::TearDown();
  }
  PostBugForm* open() { return dynamic_cast<PostBugForm*>(client->togglePostBugForm()); }
  // Selects the row of that id (-1: none), writes the text and presses "ok".
  // The window is held, so that it can be looked at after it closed.
  void send(PostBugForm* window, int kind, const char16_t* text) {
    kept = window;
    ComboBox* type = window->getChild<ComboBox>("type");
    type->list->select(kind < 0 ? nullptr : type->list->findItem(kind));
    window->getChild<EditBox>("text")->setText(text, true);
    click(window, "ok");
    frame();
  }
  std::vector<std::string> requests(std::size_t expected) {
    // The expected number counts all requests since the test began. Waiting for the line alone is
    // not enough: the peer stores it before replying, and while the request is still busy "ok" in
    // the next window would be disabled. If the wait runs out, the caller sees a short list.
    nettest::waitUntil([&] { return peer.taken().size() >= expected && !BugReportBusy(); });
    return peer.taken();
  }

  SharedRef<Control> kept;
  FakeBackBuffer backBuffer;
  session_test::FakeHolder holder;
  session_test::FakeLocation location;
  ReportPeer peer;
};

TEST_F(PostBugFormTest, OpeningSavesTheFrameAndFocusesTheText) {
  // The folder has to exist beforehand, because saving the picture does not create it.
  ASSERT_TRUE(plat::createDirectories("screenshots"));
  PostBugForm* window = open();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(shown(window));
  EXPECT_EQ(ui().focus.get(), window->findChild("text", true));
  const JpegSize size = jpegSize(readFile(plat::resolvePath(servlib::kBugPictureName)));
  EXPECT_EQ(size.width, 5);
  EXPECT_EQ(size.height, 3);
  EXPECT_EQ(size.components, 3);  // no alpha channel: every pixel opaque
  // Hidden, it still hands the focus to the text first.
  ui().setFocus(nullptr, true);
  window->show(false);
  EXPECT_EQ(ui().focus.get(), window->findChild("text", true));
}

TEST_F(PostBugFormTest, APictureThatCannotBeWrittenLeavesNone) {
  // Without the folder nothing is written and the window opens as usual.
  std::filesystem::remove_all("screenshots");
  ASSERT_TRUE(shown(open()));
  EXPECT_FALSE(plat::fileExists(servlib::kBugPictureName));
  EXPECT_FALSE(plat::directoryExists("screenshots"));
  client->closeForm("postBug");
  // A picture of an earlier report, and a frame that cannot be encoded (no back
  // buffer): the earlier picture must not go out with the new report.
  ASSERT_TRUE(plat::createDirectories("screenshots"));
  ASSERT_TRUE(plat::writeWholeFile(servlib::kBugPictureName, "old", 3));
  servlib::set_backbuffer_source(nullptr);
  ASSERT_TRUE(shown(open()));
  EXPECT_FALSE(plat::fileExists(servlib::kBugPictureName));
}

// Compares the whole request line. The row's id goes out one higher (id 0 as t=1, id 3 as t=4),
// and login and text are percent-encoded from UTF-8, so the Cyrillic letter becomes %d0%b6.
TEST_F(PostBugFormTest, RequestLines) {
  const std::string base = "POST /bugs/feedback.php?l=";
  const std::string digest = "&p=0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    const char16_t* login;
    int kind;
    const char16_t* text;
    bool withLocation, withPlayer;
    std::string query;  // after the base, up to the context
    std::u16string context;
  };
  const Case cases[] = {
      {"text encoded as UTF-8, no location, no player", u"player1", 0, u"a b&ж", false, false,
       "player1" + digest + "&t=1&u=a%20b%26%d0%b6", u"r9171 FINAL\nWorld: Rim\n"},
      {"a login holding an ampersand is encoded", u"a&b c", 3, u"x", true, false,
       "a%26b%20c" + digest + "&t=4&u=x", u"r9171 FINAL\nWorld: Rim  Location: location 7 [7]\n"},
      {"the player's line with truncated coordinates", u"Ab9", 1, u"", true, true,
       "Ab9" + digest + "&t=2&u=", u"r9171 FINAL\nWorld: Rim  Location: location 7 [7]\nChar: hero  x: -3  y: 12\n"},
  };
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config::global().login = c.login;
    holder.held = c.withLocation ? &location : nullptr;
    // The coordinates are cut toward zero: -3.7 is reported as -3, where rounding down would give
    // -4, and 12.9 as 12.
    client->setPlayer(c.withPlayer ? new PlacedEntity(1, -3.7f, 12.9f) : nullptr);
    EXPECT_EQ(BugReportContext(), c.context);
    PostBugForm* window = open();
    ASSERT_NE(window, nullptr);
    send(window, c.kind, c.text);
    const std::vector<std::string> lines = requests(++sent);
    ASSERT_EQ(lines.size(), sent);
    // The context's wording was compared literally above, so here it may be encoded with the
    // program's own functions; the encoding itself is pinned by the literal login and text in the
    // cases.
    const std::string context = std::string(UrlEncode(ToUtf8(TString<char16_t>(c.context))).view());
    EXPECT_EQ(lines.back(), base + c.query + "&s=" + context + " HTTP/1.1");
    EXPECT_EQ(window->getChild<EditBox>("text")->getText(), u"");
    EXPECT_EQ(window->parent(), nullptr);  // closed
  }
  client->setPlayer(nullptr);
}

TEST_F(PostBugFormTest, NothingSentForKindFiveOrNoRow) {
  for (int kind : {PostBugForm::kKindNothing, -1}) {
    SCOPED_TRACE(kind);
    PostBugForm* window = open();
    ASSERT_NE(window, nullptr);
    send(window, kind, u"words");
    EXPECT_EQ(window->getChild<EditBox>("text")->getText(), u"");
    EXPECT_EQ(window->parent(), nullptr);  // closed
    // Checked right after the click's frame: with no request under way, the empty list at the end
    // cannot merely mean that one has not arrived yet.
    EXPECT_FALSE(BugReportBusy());
  }
  EXPECT_TRUE(peer.taken().empty());
}

TEST_F(PostBugFormTest, OkIsDisabledWhileARequestRuns) {
  // A peer that holds the request until released.
  std::atomic<bool> release{false};
  // Until the flag is set the handler sends no reply, which keeps the request busy while the
  // second window is opened and looked at.
  nettest::Server slow([&](int fd) {
    nettest::waitUntil([&] { return release.load(); });
    nettest::sendAll(fd, "HTTP/1.1 200 OK\r\n\r\n");
  });
  prm().postBugUrl = ("http://127.0.0.1:" + std::to_string(slow.port()) + "/b").c_str();
  PostBugForm* window = open();
  send(window, 0, u"one");
  ASSERT_TRUE(BugReportBusy());
  window = open();
  ASSERT_TRUE(shown(window));
  // The button's state is refreshed by the frame, so one is run before each look at the flag. The
  // window is a new one, which shows that the block follows the running request and not the window
  // that sent it.
  frame();
  EXPECT_TRUE(window->findChild("ok", true)->flags & Control::disabled);
  release = true;
  ASSERT_TRUE(nettest::waitUntil([] { return !BugReportBusy(); }));
  frame();
  EXPECT_FALSE(window->findChild("ok", true)->flags & Control::disabled);
}

}  // namespace
}  // namespace login_test
