// Records the library's consistency reports instead of showing the dialog.
#pragma once
#include <string>
#include <vector>

#include "refl/Assert.h"

struct RecordedReport {
  std::string condition;
  std::string extra;
  std::string function;
};

// Replaces the process-wide handler for its lifetime and then puts the previous one back, so
// nested recorders must end in reverse order, as scopes do. The handler captures this, which is
// why copying is deleted.
class AssertRecorder {
 public:
  explicit AssertRecorder(refl::AssertAnswer answer = refl::AssertAnswer::Continue) {
    previous_ = refl::setAssertionHandler([this, answer](const refl::AssertReport& r) {
      // extra may be null, and a std::string must not be built from null.
      reports.push_back({r.condition, r.extra ? r.extra : "", r.function});
      return answer;
    });
  }
  ~AssertRecorder() { refl::setAssertionHandler(std::move(previous_)); }
  AssertRecorder(const AssertRecorder&) = delete;
  AssertRecorder& operator=(const AssertRecorder&) = delete;

  std::vector<std::string> conditions() const {
    std::vector<std::string> out;
    for (const auto& r : reports) out.push_back(r.condition);
    return out;
  }

  std::vector<RecordedReport> reports;

 private:
  refl::AssertionHandler previous_;
};
