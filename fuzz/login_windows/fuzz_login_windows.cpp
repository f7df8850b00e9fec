// Arbitrary payloads of the messages the login road's windows read (place information,
// the character list, name checks, created and deleted characters) offered to the login,
// server, character and creation windows, then one frame of each. The first byte picks
// the message id, the second the window; the rest is the payload. Every read must stay
// inside its frame (the sanitizers check).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/config/config.h"
#include "fuzz/scratch_folder.h"
#include "interface/core/ui.h"
#include "net/link/message_ids.h"
#include "net/login/char_forms.h"
#include "net/login/login_form.h"
#include "net/login/select_server_form.h"
#include "net/session/client.h"
#include "net/session/tests/stubs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

constexpr std::uint16_t kIds[] = {SA_PLACE_INFO, SA_AUTH_OK, SA_CHECK_NAME, SA_CREATE_CHAR, SA_CREATE_CHAR_FAIL,
                                  SA_DELETE_CHAR};

FormHandle* makeWindow(int kind) {
  switch (kind) {
    case 0: return new LoginForm;
    case 1: return new SelectServerForm(false);
    case 2: return new SelectServerForm(true);
    case 3: return new SelectCharForm;
    default: return new CreateCharForm(1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 60000) return 0;
  static const bool once = [] {
    // The windows save the settings: into a folder of this process's own, not the
    // current one.
    const std::string user = fuzz_scratch::ScratchFolder("orv_fuzz_login_windows") + "/settings";
    plat::setCommandLine(u"fuzz -user " + plat::utf8ToUtf16(user));
    RegisterScreenshotTypes();
    RegisterChatChannels();
    Config::createGlobal();
    return true;
  }();
  (void)once;
  static Client& client = *new Client(nullptr, session_stub::stubLinkKey());
  client.reset();
  client.closeForms(0);
  client.state = ClientState::Login;
  Config::global().charIndex = data[1] >> 4;

  const std::uint16_t id = kIds[data[0] % (sizeof kIds / sizeof kIds[0])];
  std::vector<std::uint8_t> frame(4);
  frame.insert(frame.end(), data + 2, data + size);
  frame[0] = static_cast<std::uint8_t>(frame.size());
  frame[1] = static_cast<std::uint8_t>(frame.size() >> 8);
  frame[2] = static_cast<std::uint8_t>(id);
  frame[3] = static_cast<std::uint8_t>(id >> 8);
  {
    FormHandle* window = makeWindow(data[1] % 5);
    SafePtr<Control> handle(window);
    client.addForm(window);
    PacketReader reader(frame.data(), frame.size());
    if (window->readPacket(reader) && reader.cursor() > reader.end()) std::abort();
    // A second offer of the same message (an unchanged list, a repeated answer).
    PacketReader again(frame.data(), frame.size());
    if (Control* alive = handle.get()) static_cast<FormHandle*>(alive)->readPacket(again);
    client.updateForms();
  }
  client.reset();
  client.closeForms(0);
  ui().root.removeChildren();
  ui().modal = nullptr;
  return 0;
}
