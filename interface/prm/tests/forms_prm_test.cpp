/*
 * Checks how FormsPrm reads, writes and finds window records, using text and binary archives held
 * in memory. The cases cover defaults and the order of fields, sorting on input, merging of
 * formsAdded on output, and the FormPrmRecord holder, which must leave no trace in the written
 * form and must keep a record's address. Written text is mostly examined by the positions of its
 * keys.
 */
#include <gtest/gtest.h>

#include <string>

#include "interface/prm/forms_prm.h"
#include "refl/BinaryOArchive.h"
#include "refl/StringAdapters.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"

namespace {


// Takes f by non-const reference because writing merges formsAdded into forms; the merge test
// looks at f afterwards.
std::string writeText(FormsPrm& f) {
  refl::TextOArchive ar(80);
  f.serialize(ar);
  return ar.str();
}

TEST(FormsPrm, DefaultsAndTheirOrder) {
  FormsPrm f;
  EXPECT_TRUE(f.messageDefault.removeRow);
  EXPECT_FALSE(f.messageLocation.removeRow);
  EXPECT_EQ(f.defaultForm.tabsNumber, 1);
  const std::string text = writeText(f);
  EXPECT_LT(text.find("forms ="), text.find("defaultForm"));
  EXPECT_EQ(text.find("formsAdded"), std::string::npos);
  EXPECT_LT(text.find("hideWhenRemove"), text.find("tabsNumber"));
  EXPECT_LT(text.find("hideScroll"), text.find("scrolls"));
  // removeRow is true in this record but missing from its text, since it is not serialized.
  EXPECT_NE(text.find("messageDefault = { delay = 0 fadeIn = 1. duration = 3. fadeOut = 1. }"),
            std::string::npos);
}

TEST(FormsPrm, ReadSortsAndWritingMergesAddedWindows) {
  FormsPrm f;
  // The names come out of order, "trade" before "bag", so the checks by index below depend on the
  // sort after reading.
  const std::string in =
      "forms = [ { first = \"trade\" second = { savePos = true gridSize = { 5 4 } } } "
      "{ first = \"bag\" second = { tabsNumber = 3 scrolls = [ true false false true ] } } ]";
  refl::TextIArchive ar;
  ASSERT_TRUE(ar.open(in.size(), in.c_str(), false));
  f.serialize(ar);
  ASSERT_EQ(f.forms.size(), 2u);
  EXPECT_EQ(f.forms[0].first, TString<char>("bag"));
  EXPECT_EQ(f.forms[0].second->tabsNumber, 3);
  EXPECT_TRUE(f.forms[0].second->scrolls[3]);
  EXPECT_EQ(f.forms[1].second->gridSize, (Tvec<short, 2>{5, 4}));
  EXPECT_TRUE(f.forms[1].second->savePos);

  FormPrm added;
  // A value other than the default 0 marks the record, so it can be recognised after the merge has
  // put it between "bag" and "trade".
  added.escapeLevel = 2;
  f.formsAdded.push_back({"mail", added});
  const std::string text = writeText(f);
  EXPECT_TRUE(f.formsAdded.empty());
  ASSERT_EQ(f.forms.size(), 3u);
  EXPECT_EQ(f.forms[1].first, TString<char>("mail"));
  EXPECT_EQ(f.forms[1].second->escapeLevel, 2);
  EXPECT_LT(text.find("\"bag\""), text.find("\"mail\""));
  EXPECT_LT(text.find("\"mail\""), text.find("\"trade\""));
}

}  // namespace

namespace {

// Records held in blocks of their own write exactly as plain records.
TEST(FormsPrm, HeldRecordsWriteAsPlainRecords) {
  FormPrm record;
  record.savePos = true;
  record.button = "bagButton";
  // The reference list has the same pair without the holder, so equal texts mean that the holder
  // adds nothing.
  std::vector<std::pair<TString<char>, FormPrm>> plain{{"bag", record}};
  FormsPrm::FormList held;
  held.push_back({"bag", record});
  refl::TextOArchive plainText(80), heldText(80);
  plainText(plain, "forms", "forms");
  heldText(held, "forms", "forms");
  EXPECT_EQ(heldText.str(), plainText.str());
  // The binary form names each structure's type: the record still writes as a FormPrm.
  refl::BinaryOArchive heldBinary;
  heldBinary(held, "forms", "forms");
  EXPECT_NE(heldBinary.bytes().find("second\aFormPrm"), std::string::npos);
}

// A key the text lacks leaves its field; records already read keep their place when the
// list is read again.
TEST(FormsPrm, MissingKeysAndRecordsInPlace) {
  FormsPrm f;
  f.forms.push_back({"bag", FormPrm{}});
  // The text has no escapeLevel, so the 3 survives if reading fills the existing record; a fresh
  // one would give 0.
  f.forms[0].second->escapeLevel = 3;
  FormPrm* bag = f.forms[0].second.get();
  const std::string in = "forms = [ { first = \"bag\" second = { savePos = true } } ]";
  refl::TextIArchive ar;
  ASSERT_TRUE(ar.open(in.size(), in.c_str(), false));
  f.serialize(ar);
  ASSERT_EQ(f.forms.size(), 1u);
  EXPECT_EQ(f.forms[0].second.get(), bag);
  EXPECT_TRUE(bag->savePos);
  EXPECT_EQ(bag->escapeLevel, 3);

  // A window without an entry: the shared default, recorded once in formsAdded.
  EXPECT_EQ(f.GetFormPrm("mail"), &f.defaultForm);
  // The second call finds the "mail" entry and overwrites it, which keeps the size of formsAdded
  // at 1.
  EXPECT_EQ(f.GetFormPrm("mail"), &f.defaultForm);
  EXPECT_EQ(f.GetFormPrm("bag"), bag);
  ASSERT_EQ(f.formsAdded.size(), 1u);
  EXPECT_EQ(f.formsAdded[0].first.view(), "mail");
}

}  // namespace
