#include "net/login/queue_forms.h"

#include <cmath>

#include "app/config/config.h"
#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "app/state/app_state.h"
#include "core/image/screenshot.h"
#include "core/net/http_client.h"
#include "core/util/format.h"
#include "interface/controls/combo_box.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "interface/forms/dialog_actions.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/login/login_form.h"
#include "net/session/client.h"
#include "platform/fs.h"
#include "platform/window.h"

namespace {

std::u16string localized(std::u16string_view text) {
  const WideString t = Localize(text);
  return std::u16string(t.view());
}

// The one report client of the process: it serves one request at a time.
servlib::servclient_http_c& reportClient() {
  static servlib::servclient_http_c client;
  return client;
}

// The address of the running report; kept for as long as its request may need it.
std::string& reportUrl() {
  static std::string url;
  return url;
}

std::u16string decimal(std::int64_t value) { return std::u16string(Int64ToWString(value).view()); }

std::string encoded(std::u16string_view text) {
  return std::string(UrlEncode(ToUtf8(TString<char16_t>(text))).view());
}

}  // namespace

// ---- the queue ----

QueueForm::QueueForm() : FormHandle("queue", true) {}

bool QueueForm::readPacket(PacketReader& reader) {
  if (reader.id() != SA_WAITQUEUE) return false;
  queueValue = reader.getU32();
  position = reader.getU32();
  getChild<Text>("counter")->setText(decimal(position), false);
  return true;
}

bool QueueForm::windowQuant() {
  if (getChild<Control>("cancel")->popClick()) {
    class Op final : public MessageBoxAction {
     public:
      void exec(bool answer) override {
        if (!answer) return;
        if (Client* client = currentClient()) client->showLogin();
      }
    };
    if (Client* client = currentClient())
      client->messageBox(localized(u"Вы потеряете свое место в очереди. Продолжить?"), new Op, u"", u"", 0);
    return false;
  }
  return FormHandle::windowQuant();
}

// ---- the user agreement ----

LicenceForm::LicenceForm() : FormHandle("licence", true) { RequireReadableLayout(*this); }

bool LicenceForm::windowQuant() {
  if (getChild<Control>("ok")->popClick()) {
    if (Config* config = Config::globalPtr()) {
      config->protocolVersion = Client::kProtocolVersion;
      Config::save(*config);
    }
    SharedRef<Control> hold(this);
    if (Control* owner = parent()) owner->removeChild(this);
    return false;
  }
  if (getChild<Control>("cancel")->popClick()) {
    class Op final : public MessageBoxAction {
     public:
      void exec(bool answer) override {
        if (answer) plat::postMessage(shell_window().hwnd, plat::WM_CLOSE, 0, 0);
      }
    };
    if (Client* client = currentClient()) client->messageBox(localized(u"Выйти из игры?"), new Op, u"", u"", 0);
    return false;
  }
  return FormHandle::windowQuant();
}

// ---- the bug report ----

std::u16string BugReportContext() {
  std::u16string block = u"r" + decimal(9171) + u" FINAL\n";
  const Config* config = Config::globalPtr();
  block += u"World: ";
  if (config) block += std::u16string(config->worldName.view());
  if (SessionLocation* location = locationHolder().current()) {
    const std::int32_t id = location->id();
    block += u"  Location: " + GetLocationName(static_cast<std::uint32_t>(id)) + u" [" + decimal(id) + u"]";
  }
  block += u'\n';
  const Client* client = currentClient();
  if (SessionPlayer* player = client ? client->playerModel() : nullptr) {
    const auto truncated = [](float v) { return decimal(static_cast<std::int64_t>(std::trunc(v))); };
    block += u"Char: " + player->name() + u"  x: " + truncated(player->x()) + u"  y: " + truncated(player->y()) + u'\n';
  }
  return block;
}

std::string BugReportUrl(std::int32_t kind, std::u16string_view text, std::u16string_view context) {
  const Config* config = Config::globalPtr();
  std::string url(prm().postBugUrl.view());
  // The login is encoded like the texts: a blank, "&", "#" or a line break in it would
  // otherwise change the query or the request line.
  url += "?l=";
  if (config) url += std::string(UrlEncode(WideToUtf8Narrow(*config)).view());
  // The report service reads the digest from here (a plain HTTP request).
  url += "&p=";
  if (config) url += std::string(config->passwordHash.view());
  url += "&t=" + std::to_string(static_cast<std::int64_t>(kind) + 1);
  url += "&u=" + encoded(text);
  url += "&s=" + encoded(context);
  return url;
}

bool BugReportBusy() { return reportClient().isBusy(); }

PostBugForm::PostBugForm() : FormHandle("postBug", true) {
  // The folder is not created here; without it, an earlier report's picture is removed
  // so that it cannot go out with this report.
  if (!servlib::save_bug_picture()) plat::removeFile(servlib::kBugPictureName);
  show(true);
}

void PostBugForm::show(bool visible) {
  ui().setFocus(getChild<EditBox>("text"), true);
  FormHandle::show(visible);
}

bool PostBugForm::windowQuant() {
  Control* ok = getChild<Control>("ok");
  if (BugReportBusy())
    ok->flags |= Control::disabled;
  else
    ok->flags &= ~Control::disabled;
  if (!ok->popClick()) return true;

  // No selected row sends nothing, as the kind that sends nothing does.
  const ListBox::Item* row = getChild<ComboBox>("type")->list->selectedItem();
  const std::int32_t kind = row ? row->id : kKindNothing;
  auto* text = getChild<EditBox>("text");
  if (kind != kKindNothing) {
    reportUrl() = BugReportUrl(kind, text->getText(), BugReportContext());
    reportClient().post(reportUrl().c_str());
  }
  text->setText(u"", true);
  close();
  return true;
}
