// The file dialog through a recording stand-in for the user of the common dialogs.
#include "widgets/file_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/filedialog.h"
#include "widgets/tests/test_support.h"
#include "widgets/windowed.h"

namespace {

// Records every request and gives the scripted answer.
class FileDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    // The handler captures this fixture, so TearDown must put the previous one back before the
    // fixture goes away. It returns answer as it stands at the time of the call, which lets a test
    // change the script between dialogs.
    previous_ = plat::setFileDialogHandler([this](const plat::FileDialogRequest& r) {
      requests.push_back(r);
      return answer;
    });
  }
  void TearDown() override { plat::setFileDialogHandler(previous_); }
  static plat::FileDialogAnswer one(const char16_t* path) { return {plat::FileDialogAnswer::OnePath, path, {}}; }

  std::vector<plat::FileDialogRequest> requests;
  // Left as constructed, it stands for a cancelled dialog.
  plat::FileDialogAnswer answer;

 private:
  plat::FileDialogHandler previous_;
};

// Pairs of a display name and a pattern, ended by a null pointer.
const char* kFilters[] = {"Text", "*.txt", "All", "*.*", nullptr};

TEST_F(FileDialogTest, SaveNeverSelectsSeveralNorAsksThePathToExistAndShowsTheNameWithBackslashes) {
  const std::filesystem::path before = std::filesystem::current_path();
  answer = one(u"C:\\maps\\town\\plan.txt");
  ww::FileDialog dialog(nullptr, true, kFilters, "maps", "maps/town/plan.txt", true);
  // The slashes are already converted when the dialog is constructed, before it is shown.
  EXPECT_EQ(dialog.initialFileName(), "maps\\town\\plan.txt");
  ASSERT_TRUE(dialog.show());
  ASSERT_EQ(requests.size(), 1u);
  const plat::FileDialogRequest& r = requests[0];
  EXPECT_TRUE(r.save);
  // The dialog was constructed with multiselect on, yet a save request carries neither that flag
  // nor the one that demands an existing path.
  EXPECT_EQ(r.flags, plat::OFN_NOCHANGEDIR);
  EXPECT_EQ(r.title, u"Save File");
  EXPECT_EQ(r.initialFile, u"maps\\town\\plan.txt");
  EXPECT_EQ(r.initialDir, u"maps");
  EXPECT_EQ(r.owner, nullptr);
  // Filter indices count from 1, so this is the first pair.
  EXPECT_EQ(r.filterIndex, 1u);
  EXPECT_EQ(r.filters, (std::vector<std::pair<std::u16string, std::u16string>>{{u"Text", u"*.txt"}, {u"All", u"*.*"}}));
  EXPECT_EQ(dialog.fileName(), "C:\\maps\\town\\plan.txt");
  EXPECT_EQ(dialog.fileNames(), (std::vector<std::string>{"C:\\maps\\town\\plan.txt"}));
  EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST_F(FileDialogTest, OpenWithMultiselectTakesOnePathIntoBothResultsAndSeveralIntoTheListOnly) {
  answer = one(u"C:\\data\\one.txt");
  ww::FileDialog single(nullptr, false, kFilters, nullptr, nullptr, true);
  ASSERT_TRUE(single.show());
  EXPECT_EQ(requests.back().flags,
            plat::OFN_NOCHANGEDIR | plat::OFN_PATHMUSTEXIST | plat::OFN_ALLOWMULTISELECT | plat::OFN_EXPLORER);
  EXPECT_EQ(requests.back().title, u"Open File");
  EXPECT_EQ(requests.back().initialFile, u"");
  EXPECT_EQ(single.fileName(), "C:\\data\\one.txt");
  EXPECT_EQ(single.fileNames(), (std::vector<std::string>{"C:\\data\\one.txt"}));
  // A path shorter than the initial name it overwrites is still one path, not a folder
  // followed by the initial name's tail.
  answer = one(u"C:\\x");
  ww::FileDialog overwritten(nullptr, false, kFilters, nullptr, "a-longer-initial-name.txt", true);
  ASSERT_TRUE(overwritten.show());
  EXPECT_EQ(overwritten.fileNames(), (std::vector<std::string>{"C:\\x"}));

  answer = {plat::FileDialogAnswer::Several, u"C:\\data", {u"a.txt", u"b.txt"}};
  ww::FileDialog several(nullptr, false, kFilters, nullptr, nullptr, true);
  ASSERT_TRUE(several.show());
  // With several files there is no single name to give, so this stays empty and the list holds the
  // folder joined to each name.
  EXPECT_EQ(several.fileName(), "");
  EXPECT_EQ(several.fileNames(), (std::vector<std::string>{"C:\\data\\a.txt", "C:\\data\\b.txt"}));

  // Without multiselect the dialog asks for one path only.
  ww::FileDialog plain(nullptr, false, kFilters, nullptr, nullptr, false);
  // The scripted answer still holds several files, which a dialog for one path does not accept, so
  // show fails and the list stays empty.
  EXPECT_FALSE(plain.show());
  EXPECT_EQ(requests.back().flags, plat::OFN_NOCHANGEDIR | plat::OFN_PATHMUSTEXIST);
  EXPECT_TRUE(plain.fileNames().empty());

  answer = plat::FileDialogAnswer{};
  ww::FileDialog cancelled(nullptr, false, kFilters, nullptr, nullptr, true);
  EXPECT_FALSE(cancelled.show());
  EXPECT_TRUE(cancelled.fileNames().empty());
  EXPECT_EQ(cancelled.fileName(), "");
}

TEST_F(FileDialogTest, InputsAndChoicesBeyondTheBuffersAreRefusedAndThoseThatFitPass) {
  answer = one(u"C:\\x");
  // As long as the whole buffer, which leaves no room for the closing zero. One character less, as
  // in fitting below, is the longest name that passes.
  const std::string longName(ww::FileDialog::kFileBufferSize, 'n');
  EXPECT_FALSE(ww::FileDialog(nullptr, false, nullptr, nullptr, longName.c_str(), false).show());
  EXPECT_TRUE(requests.empty()) << "refused before the dialog";
  const std::string fitting(ww::FileDialog::kFileBufferSize - 1, 'n');
  EXPECT_TRUE(ww::FileDialog(nullptr, false, nullptr, nullptr, fitting.c_str(), false).show());
  EXPECT_EQ(requests.back().initialFile.size(), fitting.size());

  // 510 characters of filter strings with their zeros fit; one more does not.
  const std::string name(250, 'f'), pattern(258, 'p');
  const char* fits[] = {name.c_str(), pattern.c_str(), nullptr};
  requests.clear();
  EXPECT_TRUE(ww::FileDialog(nullptr, false, fits, nullptr, nullptr, false).show());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].filters.size(), 1u);
  const std::string longer(259, 'p');
  const char* tooMany[] = {name.c_str(), longer.c_str(), nullptr};
  EXPECT_FALSE(ww::FileDialog(nullptr, false, tooMany, nullptr, nullptr, false).show());
  // Still the one request from the filters that fit, so the longer ones were refused before the
  // dialog was opened.
  EXPECT_EQ(requests.size(), 1u);

  // A folder and a name joined within 259 characters, and beyond.
  const std::u16string folder(200, u'd');
  // Folder, backslash and name come to 200 + 1 + 58 = 259 characters, exactly the limit.
  answer = {plat::FileDialogAnswer::Several, folder, {std::u16string(58, u'a'), u"b"}};
  ww::FileDialog joined(nullptr, false, nullptr, nullptr, nullptr, true);
  ASSERT_TRUE(joined.show());
  EXPECT_EQ(joined.fileNames().front().size(), 259u);
  // The short name comes first and would fit, while the second makes 200 + 1 + 59 = 260. The order
  // matters: a list filled name by name would still hold the first one after the failure.
  answer.names = {u"b", std::u16string(59, u'a')};
  ww::FileDialog beyond(nullptr, false, nullptr, nullptr, nullptr, true);
  EXPECT_FALSE(beyond.show());
  EXPECT_TRUE(beyond.fileNames().empty()) << "nothing half-taken";
}

// Hosting gives the parent widget a real top-level window, which the other fixture does without.
class FileDialogOwnerTest : public ww_test::HostedWidgetTest {};

TEST_F(FileDialogOwnerTest, TheOwnerIsTheTopLevelWindowAboveTheParentWidget) {
  refl::SharedPtr<ww::HLine> line(new ww::HLine(0));
  host(line.get());
  // The dialog is never shown here, since owner() can be asked without it.
  const ww::FileDialog dialog(line.get(), false, nullptr, nullptr, nullptr, false);
  EXPECT_EQ(dialog.owner(), window->_window()->handle());
  // Without a parent widget there is no window to look for, and the owner is null.
  EXPECT_EQ(ww::FileDialog(nullptr, false, nullptr, nullptr, nullptr, false).owner(), nullptr);
}

}  // namespace
