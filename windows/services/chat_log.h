// The chat log export: the lines one tab shows, written as an HTML page under "chatlogs"
// with the pictures of smiles and item links copied beside it.
#pragma once
#include <string>

#include "windows/services/chat_data.h"
#include "windows/services/prm/chat_config.h"

// The file name of a tab's log at a local time: "chatlogs/<name> (Y.MM.DD  hh-mm).htm",
// the name's characters that file names cannot hold (and codes 1 to 31) as "_".
std::string ChatLogFileName(const std::u16string& tabName, std::int64_t unixTime);

// Writes the log of the store's lines that the tab shows (the global store when none is
// given), named after the tab and the current local time; nothing when the file cannot
// be created. Text from the chat is written as HTML character references where it would
// be markup.
void exportTabHistory(const ChatConfig& config, const ChatConfig::Tab& tab, const ChatData* store = ChatData::globalPtr());
