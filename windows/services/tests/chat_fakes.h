// A chat window that records what the store asks of it, made by a factory the tests
// install; and a smile folder of the data folder the tests fill.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interface/core/control.h"
#include "windows/services/chat_data.h"

namespace chat_test {

class RecordingChatWindow : public Control, public ChatDataWindow {
 public:
  explicit RecordingChatWindow(ChatConfig::Window record, std::vector<std::string>* log = nullptr)
      : record(std::move(record)), log_(log) {}
  ~RecordingChatWindow() override { note("gone"); }

  Control& control() override { return *this; }
  void layOutMessages(bool lastOnly) override { note(lastOnly ? "layout last" : "layout all"); }
  void onMessageRemoved(int index) override {
    removed.push_back(index);
    note("removed " + std::to_string(index));
  }
  bool showsChannel(int channel) override { return (filter & (1u << channel)) != 0; }
  bool atNewestLine() override { return atNewest; }
  void scrollToNewestLine() override { note("to newest"); }
  int tabIndex(int tabId) override {
    for (std::size_t i = 0; i < record.tabs.size(); ++i)
      if (record.tabs[i] == tabId) return int(i);
    return -1;
  }
  void setTabLabel(int index, const std::u16string& name) override {
    labels.resize(record.tabs.size());
    labels[std::size_t(index)] = name;
  }
  void setShown(bool show) override { note(show ? "show" : "hide"); }
  bool hasVisibleTabButton() override { return visibleButton; }
  ChatConfig::Window storedRecord() override { return record; }

  ChatConfig::Window record;
  std::uint32_t filter = 0x7FFF;  // the channels the active tab shows
  bool atNewest = true;
  bool visibleButton = true;
  std::vector<int> removed;
  std::vector<std::u16string> labels;

 private:
  void note(const std::string& what) {
    if (log_) log_->push_back(name.length() ? std::string(name.c_str()) + ": " + what : what);
  }
  std::vector<std::string>* log_;
};

// The windows the installed factory makes, in order, and the log they write to. The store
// releases its windows when this goes, before the log does.
struct MadeWindows {
  std::vector<RecordingChatWindow*> windows;  // held by the store
  std::vector<std::string> log;
  static MadeWindows*& current() {
    static MadeWindows* made = nullptr;
    return made;
  }
  // Installs the recording factory while it lives; windows are named "w0", "w1", ...
  explicit MadeWindows(ChatData& store) : store_(store) {
    current() = this;
    previous_ = setChatWindowFactory([](const ChatConfig::Window& record) -> ChatDataWindow* {
      MadeWindows& made = *current();
      auto* w = new RecordingChatWindow(record, &made.log);
      w->name = ("w" + std::to_string(made.windows.size())).c_str();
      made.windows.push_back(w);
      return w;
    });
  }
  ~MadeWindows() {
    store_.destroy();
    setChatWindowFactory(previous_);
    current() = nullptr;
  }
  MadeWindows(const MadeWindows&) = delete;
  MadeWindows& operator=(const MadeWindows&) = delete;

 private:
  ChatData& store_;
  ChatWindowFactory previous_ = nullptr;
};

// The smile folder of the loose data folder under the current folder.
inline std::filesystem::path smileFolder() { return std::filesystem::path("data") / ChatData::kSmilesFolder; }

inline void addSmileFile(const std::string& name) {
  std::filesystem::create_directories(smileFolder());
  std::ofstream(smileFolder() / name) << "png";
}

}  // namespace chat_test
