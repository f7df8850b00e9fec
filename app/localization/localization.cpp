/*
 * Fills one key-to-text table from the files of a language folder and answers lookups from it.
 * LoadLocalization empties the table, asks the installed list function for names, then reads,
 * checks and parses each file in turn, so a later file overrides an earlier one. Localize hashes a
 * source text into a key, and LocalizeKey passes a key through a replaceable hook, turning a null
 * answer into visible markup. The table, the file functions and the hook are shared process-wide
 * state.
 */
#include "app/localization/localization.h"

#include <algorithm>
#include <cstring>

#include "app/config/build_prm.h"
#include "core/strings/murmur.h"
#include "core/strings/static_object.h"
#include "core/util/roots.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "refl/DamagedInput.h"

namespace {

struct localization_tag {};

localization_lookup_fn g_lookup = nullptr;
localization_files_s g_files{};

// The data root (UTF-8, "/" separators) followed by a relative path.
std::string data_path(std::string_view relative) {
  std::string path = plat::utf16ToUtf8(servlib::data_root().view());
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  path.append(relative);
  return path;
}

// The folder must end in "/", because the pattern and the names are made by plain appending; the
// names keep the folder prefix so that default_read can take them as they are.
std::vector<std::string> default_list(std::string_view folder) {
  std::vector<std::string> names;
  for (const plat::DirEntry& e : plat::listDirectory(data_path(folder) + "*"))
    if (!e.isDirectory) names.push_back(std::string(folder) + e.name);
  return names;
}

bool default_read(std::string_view path, std::vector<std::uint8_t>& out) {
  return plat::readWholeFile(data_path(path), out);
}

// Compacts in place: a break reads four units and writes one, so out never passes i. "a<br>b" has
// 6 units and shrinks to 3. A cut "<br" at the end does not match and stays.
void replace_breaks(std::u16string& text) {
  static constexpr std::u16string_view br = u"<br>";
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, br.size(), br) == 0) {
      text[out++] = u'\n';
      i += br.size();
    } else {
      text[out++] = text[i++];
    }
  }
  text.resize(out);
}

void add_line(std::u16string_view line) {
  if (line.size() >= 2 && line[0] == u'/' && line[1] == u'/') return;
  const std::size_t eq = line.find(u'=');
  if (eq == std::u16string_view::npos) return;
  std::string key(eq, '\0');
  for (std::size_t i = 0; i < eq; ++i) key[i] = line[i] <= 127 ? char(line[i]) : '?';
  std::u16string text(line.substr(eq + 1));
  replace_breaks(text);
  localization_table().findOrInsert(AString(key.data(), int(key.size())))->value =
      WideString(text.data(), int(text.size()));
}

}  // namespace

localization_table_t& localization_table() { return staticObject<localization_tag, localization_table_t>(); }

void set_localization_files(const localization_files_s& files) { g_files = files; }

localization_files_s localization_files() {
  return {g_files.list ? g_files.list : default_list, g_files.read ? g_files.read : default_read};
}

void LoadLocalization(std::string_view language) {
  localization_table().clear();
  const localization_files_s files = localization_files();
  std::string folder = "localization/";
  folder.append(language);
  folder += '/';
  std::vector<std::uint8_t> bytes;
  const std::vector<std::string> names = files.list(folder);
  if (names.empty()) refl::reportDamagedInput(folder.c_str(), "no localization table, texts show their keys");
  for (const std::string& name : names) {
    bytes.clear();
    // Faults reported while this scope lives are named by the file, whatever place the report
    // itself gives.
    refl::DamagedFileScope damage(name);
    if (!files.read(name, bytes)) {
      refl::reportDamagedInput("localization", "cannot be read");
      continue;
    }
    // The check only reports; parsing goes ahead whatever it finds.
    CheckLocalizationFile(bytes.data(), bytes.size());
    if (!bytes.empty()) ParseLocalizationFile(bytes.data(), bytes.size());
  }
}

void CheckLocalizationFile(const void* data, std::size_t size) {
  const auto* b = static_cast<const std::uint8_t*>(data);
  if (size == 0) {
    refl::reportDamagedInput("localization", "empty file");
    return;
  }
  if (size < 2 || b[0] != 0xFF || b[1] != 0xFE) refl::reportDamagedInput("localization", "no byte-order mark, not a UTF-16 table");
  if (size % 2) refl::reportDamagedInput("localization", "an odd number of bytes (cut short?)");
  // Rounds down to complete units: 13 bytes give 12, so bytes 10 and 11 are tested for the line
  // feed. A file holding just the mark is below 4 and is not reported here.
  const std::size_t whole = size - size % 2;
  if (whole >= 4 && (b[whole - 2] != '\n' || b[whole - 1] != 0))
    refl::reportDamagedInput("localization", "the last line has no line end (cut short?)");
}

void LoadLocalization() { LoadLocalization(buildPrm().language.view()); }

void ParseLocalizationFile(const void* data, std::size_t size) {
  // Needed before the subtraction below, which would wrap around for 0 or 1 byte.
  if (size < 2) return;
  // Units after the first; an odd last byte is no unit. Copied: the bytes need not be
  // aligned for char16_t.
  const std::size_t units = size / 2 - 1;
  std::u16string text(units, u'\0');
  std::memcpy(text.data(), static_cast<const std::uint8_t*>(data) + 2, units * 2);

  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(u'\n', start);
    // Without a final line feed the rest is the last line; start then becomes size + 1 and ends
    // the loop.
    if (end == std::u16string::npos) end = text.size();
    std::u16string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    if (!line.empty()) add_line(line);
    start = end + 1;
  }
}

// The pointer leads into the table, so it must not be kept across a LoadLocalization call, which
// clears it.
const WideString* LookupLocalization(const AString& key) {
  const auto* node = localization_table().find(key);
  return node ? &node->value : nullptr;
}

void set_localization_lookup(localization_lookup_fn fn) { g_lookup = fn; }

localization_lookup_fn localization_lookup() { return g_lookup ? g_lookup : LookupLocalization; }

WideString LocalizeKey(const AString& key) {
  if (const WideString* text = localization_lookup()(key)) return *text;
  WideString out(u"<color=255,0,0><|=");
  // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9; a signed char would widen to
  // 0xFFE9.
  for (int i = 0; i < key.length(); ++i) out.append(char16_t(static_cast<unsigned char>(key[i])));
  out.append(u"></color>");
  return out;
}

AString LocalizationKey(std::u16string_view text) {
  const std::uint32_t hash = MurmurHash2(text.data(), int(text.size() * sizeof(char16_t)), 0);
  // Shifting fixes the byte order on any host: 0x12345678 gives the key "78563412".
  const unsigned char bytes[4] = {static_cast<unsigned char>(hash), static_cast<unsigned char>(hash >> 8),
                                  static_cast<unsigned char>(hash >> 16), static_cast<unsigned char>(hash >> 24)};
  AString key;
  key.appendHex(bytes, 4);
  return key;
}

WideString Localize(std::u16string_view text) { return LocalizeKey(LocalizationKey(text)); }
