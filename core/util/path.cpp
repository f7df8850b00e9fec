/*
 * Turns paths into full or canonical backslash form, creates folder chains and picks names out of
 * paths. full_path anchors a path at the current directory without resolving "." or "..";
 * canonical_path and create_directories build on it and resolve those through normalised_pieces.
 * The pieces are views, so the string they were cut from must outlive them.
 */
#include "core/util/path.h"

#include <string>
#include <vector>

#include "core/util/text_convert.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace servlib {
namespace {

using piece_list = std::vector<std::u16string_view>;

// Splits at "\\"; the first piece (the root, empty for a rooted path) always stays,
// empty names after it go, "." goes, ".." takes the name before it with it but never
// the first piece.
piece_list normalised_pieces(std::u16string_view path) {
  piece_list out;
  if (path.empty()) return out;
  size_t start = 0;
  bool first = true;
  for (;;) {
    const size_t sep = path.find(u'\\', start);
    const std::u16string_view piece =
        path.substr(start, sep == std::u16string_view::npos ? std::u16string_view::npos : sep - start);
    if (first) {
      out.push_back(piece);
      first = false;
    } else if (piece == u"..") {
      // A ".." with only the root left is dropped: "\a\..\..\b" gives the empty root and "b".
      if (out.size() > 1) out.pop_back();
    } else if (!piece.empty() && piece != u".") {
      out.push_back(piece);
    }
    if (sep == std::u16string_view::npos) break;
    start = sep + 1;
  }
  return out;
}

// Takes off one separator at most. A lone "\" becomes empty and yields no pieces, which both
// callers handle.
std::u16string_view without_trailing_separator(std::u16string_view s) {
  if (!s.empty() && s.back() == u'\\') s.remove_suffix(1);
  return s;
}

// Changes the encoding only; backslashes stay as they are.
std::string to_fs(std::u16string_view s) {
  std::string out;
  plat::utf16ToUtf8(s, out);
  return out;
}

}  // namespace

wstring_c full_path(const wstring_c& path, bool lower) {
  wstring_c p = path;
  slashes_to_backslashes(p);
  wstring_c result;
  // Only a leading separator counts as rooted. With the current directory "/srv/app", "data/x"
  // becomes "\srv\app\data\x".
  if (p.length() > 0 && p[0] == u'\\') {
    result = p;
  } else {
    std::u16string folder = plat::utf8ToUtf16(plat::currentDirectory());
    for (char16_t& c : folder)
      if (c == u'/') c = u'\\';
    if (folder.empty() || folder.back() != u'\\') folder += u'\\';
    folder.append(p.c_str(), static_cast<size_t>(p.length()));
    result = wstring_c(folder.data(), static_cast<int>(folder.size()));
  }
  if (lower) make_lower(result);
  return result;
}

wstring_c canonical_path(const wstring_c& path) {
  const wstring_c full = full_path(path, false);
  const piece_list pieces = normalised_pieces(without_trailing_separator(full.view()));
  // A path that resolves to the bare root, such as "\..", leaves one empty piece; joining it would
  // give an empty text instead of "\".
  if (pieces.empty() || (pieces.size() == 1 && pieces[0].empty())) return wstring_c(u"\\");
  std::u16string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += u'\\';
    out += pieces[i];
  }
  return wstring_c(out.data(), static_cast<int>(out.size()));
}

void create_directories(const wstring_c& path) {
  const wstring_c full = full_path(path, true);
  const piece_list pieces = normalised_pieces(without_trailing_separator(full.view()));
  if (pieces.empty()) return;
  std::u16string cur(pieces[0]);
  for (size_t i = 1; i < pieces.size(); ++i) {
    cur += u'\\';
    cur += pieces[i];
    const std::string fs = to_fs(cur);
    // An existing file passes as well as a folder, and the walk goes on to the next level.
    if (plat::directoryExists(fs) || plat::fileExists(fs)) continue;
    // A failure ends the walk without a report, and folders made so far stay.
    if (!plat::createDirectories(fs)) return;
  }
}

int last_separator(const string_c& path) {
  const char* d = path.c_str();
  for (int i = path.length(); i-- > 0;)
    if (d[i] == '/' || d[i] == '\\') return i;
  return -1;
}

string_c path_base_name(const string_c& path) {
  // Without a separator the result is -1, so the name starts at 0.
  const int start = last_separator(path) + 1;
  int end = path.length();
  const char* d = path.c_str();
  // Searches backwards and not past start, so dots in folder names do not count: "a.b/c.tar.gz"
  // gives "c.tar", and ".cfg" gives an empty name.
  for (int i = path.length(); i-- > start;) {
    if (d[i] == '.') {
      end = i;
      break;
    }
  }
  return string_c(d + start, end - start);
}

}  // namespace servlib
