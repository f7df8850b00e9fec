// The chat message store: 100,000 lines of 20 to 120 code units, one in four with an item
// link (two pictures) and one in three with smiles, on all fifteen channels (so the
// per-channel limit drops lines all along), stored with 100 smiles loaded and again with
// an empty smile folder (listed again at every line). Same-run yardstick: a plain copy of
// the same texts into an array. items_per_second counts lines; the cost above the copy is
// the difference of the two per-line times (ns per line = 1e9 / items_per_second).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "windows/services/chat_data.h"
#include "windows/services/tests/chat_fakes.h"

namespace {

constexpr int kLines = 100000;
constexpr int kSmiles = 100;

// Smile codes ":" or ";" followed by two characters, none a digit.
std::string smileName(int i) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ()[]";
  std::string name(1, i % 2 ? '!' : ';');
  name += kChars[(i / 2) % (sizeof kChars - 1)];
  name += kChars[(i * 7) % (sizeof kChars - 1)];
  return name + ".png";
}

std::u16string smileCode(int i) {
  const std::string name = smileName(i);
  std::u16string code;
  for (char c : name.substr(0, name.size() - 4)) code += c == '!' ? u':' : char16_t(c);
  return code;
}

const std::vector<std::u16string>& texts() {
  static std::vector<std::u16string> out;
  if (!out.empty()) return out;
  std::mt19937 rng(5);
  static const char16_t kLetters[] = u"abcdefghij klmnopqrst \u0430\u0431\u0432\u0433\u0434 0123456789,.";
  std::uniform_int_distribution<int> letter(0, int(std::size(kLetters)) - 2), len(20, 120), smile(0, kSmiles - 1);
  for (int i = 0; i < kLines; ++i) {
    std::u16string s;
    const int n = len(rng);
    while (int(s.size()) < n) {
      s += kLetters[letter(rng)];
      if (i % 3 == 0 && s.size() % 40 == 20) s += smileCode(smile(rng)) + u" ";
    }
    if (i % 4 == 0) s += u" \x01[Sword of dawn]\x01" u"FF8000FF" u"6162000102030405060708\x01 sold";
    out.push_back(std::move(s));
  }
  return out;
}

// A data folder of its own with the smiles, or with an empty smile folder.
void enterDataFolder(bool withSmiles) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / (withSmiles ? "orv_bench_chat_smiles" : "orv_bench_chat_empty");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  std::filesystem::create_directories(chat_test::smileFolder());
  if (withSmiles)
    for (int i = 0; i < kSmiles; ++i) chat_test::addSmileFile(smileName(i));
}

void BM_StoreLines(benchmark::State& state) {
  const bool withSmiles = state.range(0) != 0;
  const std::vector<std::u16string>& in = texts();
  enterDataFolder(withSmiles);
  for (auto _ : state) {
    ChatData store;
    auto* window = new chat_test::RecordingChatWindow(ChatConfig::Window{});
    store.windows.push_back({window, window});
    int channel = 0;
    for (const std::u16string& t : in) {
      store.addMessage(t, channel, u"");
      channel = channel == kChatChannelCount - 1 ? 0 : channel + 1;
    }
    benchmark::DoNotOptimize(store.messages.size());
    if (withSmiles && store.smiles.size() != std::size_t(kSmiles)) state.SkipWithError("smiles not loaded");
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_CopyTexts(benchmark::State& state) {
  const std::vector<std::u16string>& in = texts();
  for (auto _ : state) {
    std::vector<std::u16string> copy;
    copy.reserve(in.size());
    for (const std::u16string& t : in) copy.push_back(t);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

BENCHMARK(BM_StoreLines)->ArgName("smiles")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyTexts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
