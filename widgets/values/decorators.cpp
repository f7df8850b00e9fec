/*
 * Decides for each decorator whether an archive sees the bare value or a structure, by asking
 * isEdit(). The archive's call operator reaches these functions through the inline serialize()
 * overloads in the header. For an editing archive, transferStructure() wraps the decorator in a
 * Serializer, through which its serialize() member transfers the fields. Values land in the
 * decorator's own copy, and its destructor passes them on to the caller's variable.
 */
#include "widgets/values/decorators.h"

#include <cstdint>

#include "refl/Serializer.h"

namespace ww {

namespace {

// Gives the archive a plain function to call on an untyped pointer; the template argument restores
// the type. True means there was an object, not that its fields were transferred.
template <class D>
bool serializeObject(void* object, refl::Archive& ar) {
  if (!object) return false;
  static_cast<D*>(object)->serialize(ar);
  return true;
}

// The decorator as a structure of its own type, through the archive's structure operation.
template <class D>
bool transferStructure(refl::Archive& ar, D& decorator, const char* name, const char* label) {
  // Passing the decorator itself to the archive would find its serialize() overload and come
  // straight back here without end; the Serializer breaks that circle.
  const refl::Serializer serializer(refl::TypeID::get<D>(), &decorator,
                                    std::uint32_t(sizeof(D)), &serializeObject<D>);
  return ar(serializer, name, label);
}

template <class D>
bool serializeSlider(refl::Archive& ar, D& decorator, const char* name, const char* label) {
  if (!ar.isEdit()) return ar(decorator.value, name, label);
  // The clamp follows the transfer and changes what the destructor writes back: 12 in a range of 0
  // to 10 ends as 10. With an archive that only reads, 12 stays 12.
  const bool result = transferStructure(ar, decorator, name, label);
  // Rows are filled from the clamped value; rows written back are taken as edited.
  if (ar.isOutput()) decorator.clampValue();
  return result;
}

// The block an editor shows for a texture name.
struct TextureName {
  std::string* fileName = nullptr;
  const FileSelector::Options* options = nullptr;
  void serialize(refl::Archive& ar) {
    // The selector edits a copy of the name and stores it through fileName when this function
    // returns, so fileName must not be null here.
    FileSelector selector(*fileName, options);
    ar(selector, "texture", "^");
  }
};

}  // namespace

void FileSelector::serialize(refl::Archive& ar) { ar(fileName, "fileName", "File Name"); }

void NotDecorator::serialize(refl::Archive& ar) { ar(value, "value", "Value"); }
void RadioDecorator::serialize(refl::Archive& ar) { ar(value, "value", "Value"); }

bool serializeSliderDecoratorf(refl::Archive& ar, SliderDecoratorf& decorator, const char* name,
                               const char* label) {
  return serializeSlider(ar, decorator, name, label);
}

bool serializeSliderDecoratori(refl::Archive& ar, SliderDecoratori& decorator, const char* name,
                               const char* label) {
  return serializeSlider(ar, decorator, name, label);
}

bool serializeFileSelector(refl::Archive& ar, FileSelector& selector, const char* name,
                           const char* label) {
  if (!ar.isEdit()) return ar(selector.fileName, name, label);
  return transferStructure(ar, selector, name, label);
}

bool serializeTextureName(refl::Archive& ar, std::string& fileName, const FileSelector::Options& options,
                          const char* name, const char* label) {
  // No selector is built on this path; the archive works on the caller's string directly.
  if (!ar.isEdit()) return ar(fileName, name, label);
  TextureName block{&fileName, &options};
  return ar(block, name, label);
}

bool serializeNotDecorator(refl::Archive& ar, NotDecorator& decorator, const char* name,
                           const char* label) {
  if (!ar.isEdit()) return ar(decorator.value, name, label);
  return transferStructure(ar, decorator, name, label);
}

bool serializeRadioDecorator(refl::Archive& ar, RadioDecorator& decorator, const char* name,
                             const char* label) {
  if (!ar.isEdit()) return ar(decorator.value, name, label);
  return transferStructure(ar, decorator, name, label);
}

}  // namespace ww
