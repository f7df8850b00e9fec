/*
 * Moves schema values between packets and a SchemaVector and picks the colour of an item's grade.
 * Reader, writer and counter share the filter travels() and the order of the entries; neither
 * position nor type is sent, so both ends must hold the same schema.
 */
#include "logic/values/schema_values.h"

#include <algorithm>
#include <cmath>

#include "app/config/prm.h"
#include "net/link/packet.h"

namespace {

bool travels(const SchemaEntry& e) {
  if (!e.descriptor || !e.descriptor->dynamic) return false;
  const int32_t t = e.descriptor->type;
  return t == kNodeNumber || t == kNodeSet || t == kNodeFormula || t == kNodeEnum;
}

}  // namespace

void copyValues(SchemaVector& v, PacketReader& reader) {
  for (uint32_t p = 0; p < v.entries.size(); ++p) {
    SchemaEntry& e = v.entries[p];
    if (!travels(e)) continue;
    if (reader.remaining() < 4) return;
    // Dropped even when the received value equals the old one, or the formula would go on deciding
    // what the entry reads.
    if (e.isType(kNodeFormula)) e.formula.reset();
    const float previous = e.value;
    e.value = reader.getF32();
    const bool changed = e.value != previous || std::isnan(e.value) || std::isnan(previous);
    if (changed && v.listener) v.listener->onValueChanged(v, p, previous);
  }
}

void writeDynamicValues(PacketWriter& writer, const SchemaVector& v) {
  for (const SchemaEntry& e : v.entries) {
    if (travels(e)) writer.putF32(e.value);
  }
}

uint32_t dynamicValueCount(const SchemaVector& v) {
  uint32_t n = 0;
  for (const SchemaEntry& e : v.entries) n += travels(e) ? 1 : 0;
  return n;
}

Color4f itemGradeColor(const SchemaVectorHandle& handle) {
  const int grade = itemGrade(handle);
  const Prm& p = prm();
  constexpr int kGrades = static_cast<int>(sizeof(p.gradeColors) / sizeof(p.gradeColors[0]));
  // With seven colours, grade 7 takes index 6 and grade -1 takes index 0.
  return p.gradeColors[std::clamp(grade, 0, kGrades - 1)];
}
