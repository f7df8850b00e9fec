/*
 * Turns the session's event notices into the window's content. A constant table indexed by notice
 * kind supplies the text and whether a countdown is shown, and the notice's parameter is put into
 * that text. One call of windowQuant first prunes the client's shared list, then fills the
 * controls from the notice at `index`, and last handles the button clicks. The clicks change
 * `index` or the list only after the controls are filled, so their effect shows on the next call.
 */
#include "windows/inventory/notification_form.h"

#include <algorithm>
#include <array>
#include <limits>

#include "app/localization/localization.h"
#include "interface/controls/text.h"
#include "interface/forms/text_helpers.h"
#include "interface/text/markup.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "platform/clock.h"
#include "windows/inventory/player_items.h"

namespace {

// One row of the table below. The row's position is the kind number sent with a notice, so rows
// can't be reordered or removed without changing the meaning of later kinds.
struct KindText {
  const char16_t* text;
  bool countdown;
};

// The numbers tested in windowQuant are positions here: 0 and 14 announce a siege, 23 offers
// spectating or leaving, 24 offers leaving only.
constexpr std::array<KindText, 27> kKinds = {{
    {u"Осада на замок <message> начнется через", true},
    {u"Первая стадия осады закончится через", true},
    {u"Портал закроется через", true},
    {u"Портал закрыт", false},
    {u"Первая стадия осады завершена", false},
    {u"Битвы за замок <message> начнутся через", true},
    {u"Следующий бой начнется через", true},
    {u"Бой начат", false},
    {u"До окончания боя осталось", true},
    {u"Бой завершен", false},
    {u"Главный бой за замок начнется через", true},
    {u"Главный бой за замок начат", false},
    {u"До окончания боя осталось", true},
    {u"Главный бой за замок завершен", false},
    {u"Зарегистрируйтесь защитником замка. Осада на замок <message> начнется через", true},
    {u"Первая стадия осады началась", false},
    {u"Вы зарегистрировались защитником замка", false},
    {u"Вы победили", false},
    {u"У вас нет противника в этом раунде. Вы победили", false},
    {u"Вы проиграли", false},
    {u"Вы захватили замок", false},
    {u"Гильдия владельцев успешно защитили свой замок", false},
    {u"Замок был захвачен гильдией <message>", false},
    {u"Вы можете перейти в зрители или покинуть осаду", false},
    {u"Вы можете покинуть осаду", false},
    {u"Сообщение от гильдии торговцев:<br>Ваш торговец подвергся нападению врагов. Он был тяжело ранен и больше не "
     u"может выполнять свои обязанности. Непроданные им вещи были отправлены на ваш почтовый ящик.",
     false},
    {u"Сообщение от гильдии торговцев:<br>Контракт вашего торговца завершен. Непроданные вещи были отправлены на ваш "
     u"почтовый ящик.",
     false},
}};

// The kinds' texts, localized on first use.
const std::u16string& localizedText(std::uint16_t kind) {
  // Built once and kept for the life of the process, so noticeText doesn't localize again on each
  // call.
  static const std::array<std::u16string, kKinds.size()> texts = [] {
    std::array<std::u16string, kKinds.size()> out;
    for (std::size_t i = 0; i < kKinds.size(); ++i) out[i] = std::u16string(Localize(kKinds[i].text).view());
    return out;
  }();
  // Unchecked index: the caller must have compared `kind` with the table's size, as noticeText
  // does.
  return texts[kind];
}

void sendNoticeId(std::uint16_t id, std::uint32_t noticeId) {
  PacketWriter message(id);
  message.putU32(noticeId);
  SendRequest(message);
}

}  // namespace

NotificationForm::NotificationForm() : FormHandle("notification", true) {}

// The bounds test comes first, so a kind the table doesn't know gives false instead of a read past
// its end.
bool NotificationForm::hasCountdown(std::uint16_t kind) { return kind < kKinds.size() && kKinds[kind].countdown; }

std::u16string NotificationForm::noticeText(std::uint16_t kind, std::u16string_view parameter) {
  if (kind >= kKinds.size()) return {};
  std::u16string text = localizedText(kind);
  static constexpr std::u16string_view kTag = u"<message>";
  // The search resumes behind the inserted parameter, so a parameter that itself contains
  // "<message>" is not expanded again and can't loop forever.
  for (std::size_t at = text.find(kTag); at != std::u16string::npos; at = text.find(kTag, at + parameter.size()))
    text.replace(at, kTag.size(), parameter);
  return text;
}

// Without a client there is no list to show, and only the base class runs.
bool NotificationForm::windowQuant() {
  Client* client = currentClient();
  if (!client) return FormHandle::windowQuant();
  std::vector<EventNotice>& list = client->notices;
  // News goes to the chat (plain text, the parameter as sent) and leaves the list.
  std::erase_if(list, [](const EventNotice& notice) {
    // The predicate also posts the line. This runs before expired notices are removed, so news
    // that has already expired still reaches the chat.
    if (!notice.chatOnly) return false;
    chatPort().addMessage(noticeText(notice.kind, notice.parameter), kNoticeChannel, u"");
    return true;
  });
  std::erase_if(list, [](const EventNotice& notice) { return isNoticeExpired(notice); });
  if (list.empty()) {
    if (Control* p = parent()) p->removeChild(this);
    return false;
  }
  // Brings `index` back after notices have gone: with three notices and index 2, deleting the last
  // leaves two and the index becomes 1. The list must not be empty here, or the upper bound would
  // be -1, below the lower one.
  index = std::clamp<std::int32_t>(index, 0, static_cast<std::int32_t>(list.size()) - 1);
  // A copy, because "delete" erases the element while the "run" branch still reads the notice's
  // kind and id.
  const EventNotice notice = list[static_cast<std::size_t>(index)];
  auto* time = getChild<Text>("time");
  if (hasCountdown(notice.kind)) {
    // An eventTime of 0 means none is set, and the countdown then runs to the notice's expiry.
    const std::int64_t left = (notice.eventTime ? notice.eventTime : notice.expiry) - plat::unixTime();
    // A moment already past shows as 0, and a very distant one is capped so that the cast to 32
    // bits can't overflow.
    const std::int64_t seconds = std::clamp<std::int64_t>(left, 0, std::numeric_limits<std::int32_t>::max());
    time->setText(FormatDuration(static_cast<std::int32_t>(seconds), true), false);
    time->setVisible(true);
  } else {
    time->setVisible(false);
  }
  // The parameter is the server's text inside markup.
  getChild<Text>("text")->setText(noticeText(notice.kind, EscapeMarkup(notice.parameter)), false);
  getChild<Control>("prev")->setVisible(index > 0);
  getChild<Control>("next")->setVisible(index < static_cast<std::int32_t>(list.size()) - 1);
  if (getChild<Control>("prev")->popClick()) --index;
  if (getChild<Control>("next")->popClick()) ++index;
  if (getChild<Control>("delete")->popClick()) {
    // For kind 23 the two buttons are the two answers: "delete" asks for the move to the castle,
    // "run" asks to become a spectator.
    if (notice.kind == 23) sendNoticeId(CQ_TP_NEAR_CASTLE, notice.id);
    list.erase(list.begin() + index);
  }
  if (getChild<Control>("run")->popClick()) {
    if (notice.kind == 0 || notice.kind == 14 || notice.kind == 24)
      sendNoticeId(CQ_TP_NEAR_CASTLE, notice.id);
    else if (notice.kind == 23)
      sendNoticeId(CQ_TP_TO_SPECTATORS, notice.id);
  }
  return FormHandle::windowQuant();
}
