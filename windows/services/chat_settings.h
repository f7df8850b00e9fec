// The chat page of the options window: rows of a list box loaded from the chat's settings
// panels. The common controls (bound by the options window itself), the channel and author
// colours under an expander, one expander row per tab (rename, hide, delete, export its
// history, its channels) and a row that adds a tab. Every change goes to the settings
// record and the live chat windows at once.
#pragma once

#include "interface/controls/list_box.h"
#include "windows/services/prm/chat_config.h"

// The row id of the add-tab row; new tabs' rows go before it.
inline constexpr std::int32_t kAddTabRowId = -111;

// Fills the list with the page's rows for the record; nothing without a list. The
// listeners of the rows work on this record from then on.
void fillSettings(ChatConfig& config, ListBox* list);
// The expander row of a tab with its child row of controls, both with the tab's id as
// their row id; not yet in a list.
ListBox::NodeItem* createTabSettingsItem(ChatConfig& config, const ChatConfig::Tab& tab);
// The id a new tab gets: the smallest from 1 up that no tab has.
int NewChatTabId(const ChatConfig& config);
