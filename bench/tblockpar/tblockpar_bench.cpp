// Block-parameter text: parsing a synthetic layout of about 1 MB (windows of controls
// with positions, anchors, flags, backquoted texts, comments and nested blocks) as one
// block, with rapidxml parsing the same content written as XML in the same run as a
// yardstick. bytes_per_second is each text's size over its parse time.
#include <benchmark/benchmark.h>

#include <rapidxml/rapidxml.hpp>

#include <string>
#include <vector>

#include "interface/blockpar/tblockpar.h"

namespace {

constexpr std::size_t kTargetBytes = 1u << 20;

// The same tree twice: as block-parameter text and as XML (entries as elements, values as
// a "value" attribute).
struct Layouts {
  std::string text;
  std::string xml;
  Layouts() {
    xml = "<layout>";
    for (int w = 0; text.size() < kTargetBytes; ++w) {
      const std::string win = "window" + std::to_string(w);
      text += "// window " + std::to_string(w) + "\nform = " + win + ", 100, 80\n{\n";
      xml += "<form value=\"" + win + ", 100, 80\">";
      for (int c = 0; c < 40; ++c) {
        const std::string pos = std::to_string(c * 7 % 300) + ", " + std::to_string(c * 13 % 200);
        const std::string name = "control" + std::to_string(c);
        const char* type = c % 3 == 0 ? "button" : (c % 3 == 1 ? "text" : "panel");
        text += "  " + std::string(type) + " = " + name + ", " + pos + "\n  {\n";
        text += "    size = 120, 24\n    anchors = 0, 0, 100, 0\n    hidden = " + std::to_string(c % 2) +
                "\n    text = `Line one of " + name + "\n``quoted`` line two`\n";
        text += "    /* skin */ rrect = frame_" + std::to_string(c % 5) + "\n  }\n";
        xml += "<" + std::string(type) + " value=\"" + name + ", " + pos + "\">";
        xml += "<size value=\"120, 24\"/><anchors value=\"0, 0, 100, 0\"/><hidden value=\"" +
               std::to_string(c % 2) + "\"/><text value=\"Line one of " + name +
               "&#10;`quoted` line two\"/>";
        xml += "<rrect value=\"frame_" + std::to_string(c % 5) + "\"/></" + std::string(type) + ">";
      }
      text += "}\n";
      xml += "</form>";
    }
    xml += "</layout>";
  }
};

const Layouts& layouts() {
  static const Layouts l;
  return l;
}

void BM_TBlockParParse(benchmark::State& state) {
  const std::string& text = layouts().text;
  for (auto _ : state) {
    TBlockPar root;
    benchmark::DoNotOptimize(TBlockPar::parseBlock(root, text.data(), text.data() + text.size()));
    benchmark::DoNotOptimize(root.firstEntry());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["text_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_TBlockParParse)->Unit(benchmark::kMillisecond);

void BM_RapidXmlParse(benchmark::State& state) {
  const std::string& xml = layouts().xml;
  std::vector<char> buffer;
  for (auto _ : state) {
    state.PauseTiming();
    buffer.assign(xml.begin(), xml.end());
    buffer.push_back('\0');
    state.ResumeTiming();
    rapidxml::xml_document<> doc;
    doc.parse<0>(buffer.data());
    benchmark::DoNotOptimize(doc.first_node());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
  state.counters["text_bytes"] = static_cast<double>(xml.size());
}
BENCHMARK(BM_RapidXmlParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
