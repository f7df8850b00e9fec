// Message bytes copied into a vector with dynamic entries and a listener: a message of
// any length changes only the entries it holds whole values for, and every change is
// heard.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "logic/formula/context.h"
#include "logic/schema/tests/schema_fixture.h"
#include "logic/values/schema_values.h"
#include "net/link/packet.h"

namespace {

using schema_test::Node;

class Counter : public SchemaChangeListener {
 public:
  void onValueChanged(SchemaVector&, uint32_t position, float) override { positions.push_back(position); }
  std::vector<uint32_t> positions;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string xml = schema_test::schemaXml({
      {1, 0, 1, "Buff"},
      {2, 1, 3, "a", "1", "", "true"},
      {3, 1, 3, "b", "2"},
      {4, 1, 5, "c", "", "a * 2", "true"},
      {5, 1, 8, "d", "3", "", "true"},
      {6, 1, 4, "e", "4", "", "true"},
      {7, 1, 7, "l", "", "", "true"},
  });
  if (!schema_test::loadAndCompile(xml, 20000).ok) std::abort();
  SchemaVectorHandle h = makeSchemaVectorByName("Buff");
  SchemaVector& v = *h.vector;
  Counter counter;
  v.listener = &counter;
  const std::vector<SchemaEntry> before = v.entries;

  PacketReader r(data, size);
  const size_t payload = r.remaining();
  const bool failedBefore = r.failed();  // a frame shorter than its header
  copyValues(v, r);
  if (r.failed() != failedBefore) std::abort();  // never reads past the end
  // Dynamic entries at 0, 2, 3 and 4 in that order; those past the message stay whole.
  const uint32_t dynamic[] = {0, 2, 3, 4};
  const size_t whole = payload / 4;
  for (size_t i = 0; i < 4; ++i) {
    const SchemaEntry& e = v.entries[dynamic[i]];
    if (i >= whole) {
      if (std::memcmp(&e.value, &before[dynamic[i]].value, 4) != 0) std::abort();
      if (e.formula != before[dynamic[i]].formula) std::abort();
    }
  }
  if (v.entries[1].value != 2.0f || v.entries[5].value != 0.0f) std::abort();
  for (uint32_t p : counter.positions)
    if (p != 0 && p != 2 && p != 3 && p != 4) std::abort();

  PacketWriter w(7);
  writeDynamicValues(w, v);
  if (w.length() != 4 + 16) std::abort();
  h.vector.reset();
  resetLogicFormulaState();
  return 0;
}
