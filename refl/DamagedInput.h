// Damaged input in the binary readers. Their input comes from peers and data files, so
// a check that fails there is not an internal error: the read yields false and one
// warning line goes to the diagnostic stream (standard error); no dialog is shown.
//
// A reader of one outside file (a data file of the client's folder) opens a
// DamagedFileScope around its reading: while it lives, the failed checks of that thread
// (which would each open the assertion dialog) and the damage the binary readers report
// are collected instead, and when it ends one warning names the file and the first
// damaged place, with the number of reports after it.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace refl {

using DamagedInputSink = std::function<void(const char* where, const char* what)>;

// Replaces where the warnings go (an empty sink restores standard error); returns the
// previous sink.
DamagedInputSink setDamagedInputSink(DamagedInputSink sink);

// Every report is passed on in one form: the place (a data file named relative to the
// data folder, "/" between its parts) and what is wrong there and what the game does
// instead, as printable text (printableText).
void reportDamagedInput(const char* where, const char* what);

// The text with what a terminal or a box cannot show escaped: control bytes and bytes
// that are not well-formed UTF-8 become "\xNN"; printable UTF-8 (Cyrillic names among
// it) is kept.
std::string printableText(const std::string& text);

// Names a damaged or missing data file once a process: a file that is read again and
// again (a window's layout at each opening, a texture that many models name) is named
// at its first report only. True when this report was the one passed on. The report
// names a file of its own, so a scope open for another file does not collect it.
bool reportDamagedFileOnce(const std::string& file, const char* what);
// Forgets which files were named, so that each is named again at its next report, and
// that a file ended the game (tests).
void forgetNamedDamagedFiles();

// The player's notice: the files the warnings named (a file's report, a scope's end, or a
// warning whose place is a path: it holds a '/'), each once a process, in the order they
// were first named. Takes the files not handed out before, once the last of them was
// named at least `quiet` ago (so that the files a burst of reading names come together);
// empty otherwise. Whichever sink is installed.
std::vector<std::string> takeUntoldDamagedFiles(std::chrono::milliseconds quiet);
// Forgets the files named and handed out (tests).
void forgetUntoldDamagedFiles();

// A data file the game cannot go on without (the game tables, the interface font, the
// windows of the way in, ...) is missing or damaged: it is named once as above, an
// error box says "Cannot load <file>: <what>; the game cannot go on", and the process
// ends with a failure status: the main window, when there is one, is asked to close and
// endedByDamagedData() answers true from then on. The caller stops what it was doing.
// Only the first such file of a process is boxed. A heading, when given, is the box's
// first line, above that text (the archive set's own words for its failure).
void reportFatalDataFile(const std::string& file, const char* what, const char* heading = nullptr);
bool endedByDamagedData();

class DamagedFileScope {
 public:
  // EachRead names the file each time a reading of it finds damage; Once names it at
  // the first such reading of the process only (reportDamagedFileOnce). `next`, when
  // given, says what the game does instead of what it could not read ("the game goes on
  // with the defaults ..."); the warning ends with it. The reports collected are named by
  // their place in the file; one whose place is a reader's function (a failed check of
  // a reader) by its text alone.
  enum class Naming { EachRead, Once };
  explicit DamagedFileScope(std::string file, Naming naming = Naming::EachRead, const char* next = nullptr);
  ~DamagedFileScope();
  DamagedFileScope(const DamagedFileScope&) = delete;
  DamagedFileScope& operator=(const DamagedFileScope&) = delete;

  bool damaged() const { return reports_ > 0; }
  int reports() const { return reports_; }

  // Hands one report to the innermost scope open on this thread; false when none is.
  static bool collect(const char* where, const char* what);

 private:
  std::string file_;
  std::string first_;  // "<where>: <what>" of the first report
  int reports_ = 0;
  Naming naming_;
  const char* next_;
  DamagedFileScope* outer_;
};

}  // namespace refl
