// The schema values that travel over the link (the server keeps the dynamic ones up to
// date) and the colour of an item's grade from the game parameters.
#pragma once
#include "core/math/color.h"
#include "logic/schema/schema.h"

class PacketReader;
class PacketWriter;

// Reads the dynamic Number, Set, Formula and Enum entries in position order, one 32-bit
// float each; a dynamic Formula entry drops its compiled formula and keeps the received
// value. The listener hears each change (NaN counts as one) before the next entry is
// read. A message that ends leaves the entry it ends at, and the ones after it, as they
// were.
void copyValues(SchemaVector& vector, PacketReader& reader);
// Appends the same entries' values, 4 bytes each, to the message.
void writeDynamicValues(PacketWriter& writer, const SchemaVector& vector);
// How many entries travel (4 bytes each on the wire).
uint32_t dynamicValueCount(const SchemaVector& vector);

// The "gradeColors" entry of the item's grade; a grade outside the table (the server
// sends it) takes the nearest entry.
Color4f itemGradeColor(const SchemaVectorHandle& handle);
