/*
 * Each build here appends its node's own text and then builds the children with the same context,
 * so the children's text follows it; the colour node also closes its tag after them. Each
 * serialize passes the base fields first and then the node's own.
 */
#include "hints/general_nodes.h"

#include "app/config/prm_records.h"
#include "interface/forms/text_helpers.h"
#include "platform/text.h"
#include "refl/MathSerialize.h"
#include "refl/StringAdapters.h"

void LexemText::build(TString<char16_t>& out, const HintContext& context) {
  out += LocalizeText(text);
  buildChildren(out, context);
}

void LexemText::serialize(refl::Archive& ar) {
  Lexem::serialize(ar);
  ar(text, "text", "^");
}

void LexemTextFor::build(TString<char16_t>& out, const HintContext& context) {
  // With lastSerial 0 and serial 7, the first pass writes `first` and stores 7; further passes
  // with 7 write `subsequent` until another serial arrives.
  if (context.serial == lastSerial) {
    out += LocalizeText(subsequent);
  } else {
    lastSerial = context.serial;
    out += LocalizeText(first);
  }
  buildChildren(out, context);
}

void LexemTextFor::serialize(refl::Archive& ar) {
  Lexem::serialize(ar);
  ar(first, "first", "^Первый раз");
  ar(subsequent, "subsequent", "^Последующие разы");
}

void LexemColor::build(TString<char16_t>& out, const HintContext& context) {
  const std::u16string tag = ColorTagFromColor4f(color);
  out.append(tag.data(), static_cast<int>(tag.size()));
  buildChildren(out, context);
  out += u"</color>";
}

void LexemColor::serialize(refl::Archive& ar) {
  Lexem::serialize(ar);
  ar(color, "color", "^");
}

void LexemImage::build(TString<char16_t>& out, const HintContext& context) {
  // `left` wins when both flags are set. An inline "a.png" with dy 3 gives img=ui/a.png,3 between
  // the angle brackets.
  out += left ? u"<imgl=" : right ? u"<imgr=" : u"<img=";
  std::u16string path;
  plat::cp1251ToUtf16("ui/" + image, path);
  out.append(path.data(), static_cast<int>(path.size()));
  if (dy != 0) {
    out += u',';
    out += Int64ToWString(dy);
  }
  out += u'>';
  buildChildren(out, context);
}

void LexemImage::serialize(refl::Archive& ar) {
  Lexem::serialize(ar);
  ar(left, "left", "^Слева");
  ar(right, "right", "^Справа");
  SerializePicturePath(ar, image, "image", "^Картинка");
  ar(dy, "dy", "^Смещение");
}
