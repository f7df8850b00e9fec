// The filter of obscene words with the committed pattern of censored roots, on names of
// 16 characters and chat-like texts of 500 characters, with the patterns' machine code
// on and off. Each run also matches the same pattern alone on the already normalised
// text (pcre2_match, as the last step does): match_ns is that time per text, clean_ns
// the whole check's, and normalisation_share the part of the check that is not the match.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <chrono>
#include <string>
#include <vector>

#include "windows/inventory/names/name_check.h"

namespace {

const std::vector<std::string>& names() {
  static const std::vector<std::string> n = {"Константинополец", "Mary-Ann-Roberts", "Анна-Мария-Петро",
                                             "ЗаБоРоВ)(ОЛОДНЫЙ", "А л е к с а н д р"};
  return n;
}

const std::vector<std::string>& texts() {
  static const std::vector<std::string> t = [] {
    const char* pieces[] = {"Привет всем, кто идёт в подземелье? ", "Продам меч +6, 3000 золота. ",
                            "ищу пати на босса, нужен хил и танк ", "Sell 2x potions @ 50g each, PM me. ",
                            "кТо-НиБуДь ВиДеЛ )(ранителя у моста? "};
    auto isLead = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
    std::vector<std::string> out;
    for (int first = 0; first < 5; ++first) {  // the pieces in five rotations, cut at 500 characters
      std::string s;
      std::size_t chars = 0;
      for (int i = first; chars <= 500; ++i) {
        for (const char* p = pieces[i % 5]; *p && !(isLead(*p) && ++chars > 500); ++p) s += *p;
      }
      out.push_back(s);
    }
    return out;
  }();
  return t;
}

void runClean(benchmark::State& state, const std::vector<std::string>& inputs) {
  const bool jit = state.range(0) != 0;
  nameRegexInit(censoredRootsPattern(), jit);
  std::vector<std::string> normalized(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) normalizeNameText(inputs[i].data(), inputs[i].size(), normalized[i]);
  pcre2_code* code = namePattern(kCensoredPattern).code;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  std::vector<char> work(kNameWorkBufferSize), out(kNameWorkBufferSize);
  using Clock = std::chrono::steady_clock;
  Clock::duration cleanTime{}, matchTime{};
  std::size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const std::string& in = inputs[i];
    const std::string& norm = normalized[i];
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(isTextClean(work.data(), out.data(), in.data(), in.size()));
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(
        pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(norm.data()), norm.size(), 0, 0, md, nullptr));
    const auto t2 = Clock::now();
    cleanTime += t1 - t0;
    matchTime += t2 - t1;
    bytes += in.size();
    i = (i + 1) % inputs.size();
  }
  const double n = static_cast<double>(state.iterations());
  const double clean = std::chrono::duration<double, std::nano>(cleanTime).count() / n;
  const double match = std::chrono::duration<double, std::nano>(matchTime).count() / n;
  state.counters["clean_ns"] = clean;
  state.counters["match_ns"] = match;
  state.counters["normalisation_share"] = clean > 0 ? 1.0 - match / clean : 0.0;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(namePattern(kCensoredPattern).jit ? "jit" : "interpreter");
  pcre2_match_data_free(md);
  nameRegexFree();
}

void BM_CleanName16(benchmark::State& state) { runClean(state, names()); }
void BM_CleanText500(benchmark::State& state) { runClean(state, texts()); }

BENCHMARK(BM_CleanName16)->ArgName("jit")->Arg(1)->Arg(0);
BENCHMARK(BM_CleanText500)->ArgName("jit")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
