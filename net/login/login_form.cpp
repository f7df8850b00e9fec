/*
 * Drives the login from the ok button to the server's answer, one step per frame. windowQuant
 * works as a state machine over connecting, credentialsSent, attempt and dueTime: startAttempt
 * opens a link, a writable link gets the account request, and the same dueTime then limits the
 * wait for the reply. A wait that runs out leads to the next attempt, and when none is left the
 * window comes back with an error. readPacket ends the login by passing the answer on and removing
 * the window. The server index, the request and the layout check are free functions because other
 * windows use them too.
 */
#include "net/login/login_form.h"

#include "app/config/build_prm.h"
#include "app/config/config.h"
#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "app/state/app_state.h"
#include "core/util/command_line.h"
#include "core/util/messages.h"
#include "interface/controls/button.h"
#include "interface/controls/edit_box.h"
#include "interface/forms/dialog_actions.h"
#include "net/link/message_ids.h"
#include "net/login/md5.h"
#include "net/session/client.h"
#include "platform/window.h"
#include "refl/DamagedInput.h"

namespace {

// A due time of -1 means that no wait is set, so it never counts as reached.
bool reached(std::int32_t due) { return due != -1 && Client::now() >= due; }

std::int32_t waitMs(float seconds) { return static_cast<std::int32_t>(seconds * 1000.0f); }

std::u16string localized(std::u16string_view text) {
  const WideString t = Localize(text);
  return std::u16string(t.view());
}

// The yes answer of the quit question closes the main window.
class QuitAction final : public MessageBoxAction {
 public:
  void exec(bool answer) override {
    if (answer) plat::postMessage(shell_window().hwnd, plat::WM_CLOSE, 0, 0);
  }
};

}  // namespace

// The second remainder brings a negative index into range: -1 with 3 servers gives -1, then 2, and
// 4 gives 1.
std::int32_t LoginServerIndex(std::int32_t index, std::size_t count) {
  if (count == 0) return 0;
  const auto n = static_cast<std::int64_t>(count);
  return static_cast<std::int32_t>(((index % n) + n) % n);
}

void QueuePlaceInfoRequest() {
  Client* client = currentClient();
  const Config* config = Config::globalPtr();
  if (!client || !config) return;
  PacketWriter request(CQ_PLACE_INFO);
  request.writeNarrow(WideToUtf8Narrow(*config));
  request.writeNarrow(config->passwordHash);
  client->link.queuePacket(request);
}

// The static flag limits the error box and the close message to the first unreadable window; later
// calls just return false.
bool RequireReadableLayout(const FormHandle& window) {
  if (window.layoutRead) return true;
  static bool ending = false;
  if (ending) return false;
  ending = true;
  refl::reportFatalDataFile(window.layoutFile, "the window is missing or damaged");
  plat::postMessage(shell_window().hwnd, plat::WM_CLOSE, 0, 0);
  return false;
}

LoginForm::LoginForm() : FormHandle("login", true) {
  RequireReadableLayout(*this);
  const Config* config = Config::globalPtr();
  auto* login = getChild<EditBox>("login");
  auto* password = getChild<EditBox>("password");
  if (config) {
    login->setText(config->login.view(), true);
    // The placeholder stands in for a digest that cannot be turned back into text; windowQuant
    // compares against it to see whether the player typed a new password.
    if (config->passwordHash.length() > 0) password->setText(kPlaceholder, true);
    getChild<CheckButton>("save_login")->setChecked(config->saveLogin);
    getChild<CheckButton>("save_password")->setChecked(config->savePassword);
  }
  EditBox* focus = config && config->login.length() > 0 ? password : login;
  focus->focusAndSelectAll();
}

bool LoginForm::startAttempt() {
  Client* client = currentClient();
  if (!client) return false;
  const Config* config = Config::globalPtr();
  const std::vector<BuildPrm::Address>& servers = buildPrm().logins;
  if (const char* host = GetCommandLineSwitch("login")) {
    // A server from the command line gets a single attempt, and the configured list is not tried
    // after it.
    if (attempt != 0) return false;
    client->link.connect(host, kSwitchPort);
  } else {
    // There are as many attempts as servers. With loginIndex 2 and 3 servers, attempts 0, 1 and 2
    // go to servers 2, 0 and 1.
    if (static_cast<std::size_t>(attempt) >= servers.size()) return false;
    const std::int32_t first = config ? config->loginIndex : 0;
    const BuildPrm::Address& server =
        servers[static_cast<std::size_t>(LoginServerIndex(attempt + first, servers.size()))];
    client->link.connect(server.address.view(), static_cast<std::uint16_t>(server.port));
  }
  // Counted after the index is worked out, so from here on the server being tried belongs to
  // attempt - 1.
  ++attempt;
  dueTime = Client::now() + waitMs(prm().connectWaitTime);
  return true;
}

bool LoginForm::windowQuant() {
  Client* client = currentClient();
  Config* config = Config::globalPtr();
  if (!client || !config) return FormHandle::windowQuant();
  NetLink& link = client->link;

  if (getChild<Control>("ok")->popClick()) {
    config->login = TString<char16_t>(getChild<EditBox>("login")->getText());
    config->saveLogin = (getChild<CheckButton>("save_login")->flags & CheckButton::checked) != 0;
    config->savePassword = (getChild<CheckButton>("save_password")->flags & CheckButton::checked) != 0;
    const std::u16string password = getChild<EditBox>("password")->getText();
    // An untouched placeholder keeps the digest already held; hashing it would replace the real
    // one.
    if (password != kPlaceholder) config->passwordHash = TString<char>(passwordDigest(password));
    Config::save(*config);
    // No return here: the same frame goes on below and can open the first attempt.
    connecting = true;
    attempt = 0;
    show(false);
  }

  if (getChild<Control>("quit")->popClick()) {
    if (connecting)
      client->showLogin();
    else
      client->messageBox(localized(u"Хотите выйти из игры?"), new QuitAction, u"", u"", 0);
    return false;
  }

  if (!connecting) return FormHandle::windowQuant();

  // The server answered, but its key-exchange reply does not open with the servers' key
  // of the deployment: that is no failed connection, and another attempt would meet the
  // same key.
  if (attempt > 0 && link.closeReason() == LinkCloseReason::BadReply) {
    // The ok button sets attempt to 0, so a close reason left by an earlier link cannot lead here
    // before a new attempt is opened.
    connecting = false;
    credentialsSent = false;
    dueTime = -1;
    show(true);
    client->showError(
        localized(u"Сервер не прошёл проверку ключа: ключ serverPublicKey в config/buildPrm не подходит к этому серверу")
            .c_str());
    return true;
  }

  if (credentialsSent) {
    // dueTime stays in the past after the close, so once the link is no longer writable the next
    // frame passes the wait below and starts another attempt.
    if (reached(dueTime)) {
      link.close(true, 0);
      credentialsSent = false;
    }
    return FormHandle::windowQuant();
  }

  // Right after ok dueTime is -1, which skips this wait and lets the first attempt start at once.
  if (!link.writable() && dueTime != -1 && !reached(dueTime)) return FormHandle::windowQuant();

  if (link.writable() && link.socket() != plat::kInvalidSocket) {
    // The server of the previous attempt answered; an empty list (a server from the
    // command line) keeps the index.
    const std::size_t count = buildPrm().logins.size();
    if (count > 0) {
      // The - 1 undoes the increment in startAttempt. With loginIndex 2, 3 servers and attempt 2,
      // the result is 3 % 3 = 0, the server that was tried second.
      config->loginIndex = LoginServerIndex(attempt + config->loginIndex - 1, count);
      Config::save(*config);
    }
    QueuePlaceInfoRequest();
    credentialsSent = true;
    // The time limit starts again, now for the reply instead of the connection.
    dueTime = Client::now() + waitMs(prm().connectWaitTime);
    return FormHandle::windowQuant();
  }

  if (!startAttempt()) {
    connecting = false;
    dueTime = -1;
    show(true);
    client->showError(localized(u"Не могу установить соединение с логин-сервером").c_str());
    return true;
  }
  return FormHandle::windowQuant();
}

bool LoginForm::readPacket(PacketReader& reader) {
  if (reader.id() != SA_PLACE_INFO) return false;
  Client* client = currentClient();
  if (!client) return false;
  // The character window gets the message from where this window got it.
  PacketReader copy = reader;
  if (Form* select = client->openSelectChar()) {
    if (auto* window = dynamic_cast<FormHandle*>(select)) window->readPacket(copy);
  }
  client->link.close(true, 0);
  reader.skip(reader.remaining());
  // Keeps the window alive until the function returns, as removeChild may drop the last other
  // reference to it.
  SharedRef<Control> hold(this);
  if (Control* owner = parent()) owner->removeChild(this);
  return true;
}
