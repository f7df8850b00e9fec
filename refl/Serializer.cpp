/*
 * Runs the serialize function bound to an object, and carries a polymorphic pointer through an
 * archive as a type ID followed by the object. On output the adaptor supplies both parts. On input
 * the type ID decides whether the held object stays or is replaced, and only then are the fields
 * read into it.
 */
#include "refl/Serializer.h"

#include "refl/Assert.h"

namespace refl {

void reportRawPointer() { REFL_FAIL("refl::Serializer::serializeRaw", "0 && \"rawPointer\""); }

bool Serializer::operator()(Archive& ar) const {
  if (serializeFunc_ && object_) return serializeFunc_(object_, ar);
  REFL_FAIL("refl::Serializer::operator ()", "0 && \"serializeFunc_ && object_\"");
  return false;
}

bool Serializer::operator()(Archive& ar, const char* name, const char* label) const {
  return ar(*this, name, label);
}

// Code 0 comes from size and resize, 1 from next, and 2, which lands in the default case, from the
// element transfer.
void reportContainer(int which) {
  switch (which) {
    case 0:
      REFL_FAIL("refl::ContainerSerializationSTLImpl::size", "0 && \"container_ != 0\"");
      break;
    case 1:
      REFL_FAIL("refl::ContainerSerializationSTLImpl::next",
                "0 && \"container_ && it_ != container_->end()\"");
      break;
    default:
      REFL_FAIL("refl::ContainerSerializationSTLImpl::operator ()", "0 && \"container_\"");
      break;
  }
}

bool PointerSerializationInterface::serialize(void* adaptor, Archive& ar) {
  // The cast from void* adjusts nothing, so the caller must pass the address of the interface
  // subobject itself.
  const auto& ptr = *static_cast<const PointerSerializationInterface*>(adaptor);
  if (ar.isOutput()) {
    TypeID current = ptr.type();
    if (!current.isSet()) return true;  // null: the structure stays empty
    if (serializeTypeID(ar, current, "", nullptr)) return ar(ptr.serializer(), "", nullptr);
    ar.warning("Unable to write typeID!");
    return false;
  }
  TypeID current = ptr.type();
  TypeID read;
  if (!serializeTypeID(ar, read, "", nullptr)) {
    if (current.isSet()) ptr.create(TypeID());
    return false;
  }
  // Holding class A and reading B releases A here, and the next line creates B; reading A again
  // skips both.
  if (read != current && current.isSet()) ptr.create(TypeID());
  if (!ptr.get()) ptr.create(read);
  // An object of the class that was already held keeps its identity; only its fields
  // are read.
  return ar(ptr.serializer(), "", nullptr);
}

void BitVectorWrapper::serialize(Archive& ar) { ar(value, "value", "Value"); }

}  // namespace refl
