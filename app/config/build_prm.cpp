/*
 * Keeps the deployment parameters in one record, built with defaults on the first call of buildPrm
 * and then overlaid from a text file by load. The defaults must be in place before reading, since
 * they are what remains when the file cannot be read. Only the server key is checked after
 * reading; the other values are taken as they come.
 */
#include "app/config/build_prm.h"

#include <string>

#include "app/config/param_file.h"
#include "core/file/file_access.h"
#include "core/strings/byte_buffer.h"
#include "net/link/rsa.h"
#include "refl/Serializer.h"
#include "refl/StringAdapters.h"
#include "refl/DamagedInput.h"
#include "refl/TextIArchive.h"

BuildPrm& buildPrm() {
  static BuildPrm record;
  return record;
}

void BuildPrm::Address::serialize(refl::Archive& ar) {
  ar(address, "address", "^address");
  ar(port, "port", "^port");
}

BuildPrm::BuildPrm() { set_defaults(); }

void BuildPrm::set_defaults() {
  language = "ru";
  logins.clear();
  editService = "editsrv:6144";
  user = "";
  addCashUrl = u"https://pay.orvessa.net/ru/payment/?game_id=14&user_id=<i>";
  serverPublicKey = kDefaultServerPublicKeyText;
}

void BuildPrm::serialize(refl::Archive& ar) {
  ar(language, "language", nullptr);
  ar(logins, "logins", "Login servers");
  ar(editService, "editService", "editService");
  ar(user, "user", "user");
  ar(addCashUrl, "addCashUrl", "addCashUrl");
  ar(serverPublicKey, "serverPublicKey", "serverPublicKey");
}

// Returns false for an empty file as well as for one that cannot be loaded, so load treats both as
// no file. The bytes are copied into out before the buffer is freed.
bool ReadParameterFile(const char* name, std::string& out) {
  servlib::byte_buffer bytes{};
  if (!servlib::load_file(name, bytes)) return false;
  out.assign(reinterpret_cast<const char*>(bytes.data), bytes.size);
  if (bytes.data) servlib::byte_buffer_free(bytes);
  return !out.empty();
}

bool BuildPrm::load(const char* fileName) {
  std::string text;
  if (!ReadParameterFile(fileName, text)) return false;
  // The scope must be open before parsing and until the key check, so that damage found in either
  // is reported under this file's name.
  refl::DamagedFileScope damage(fileName, refl::DamagedFileScope::Naming::EachRead,
                                "the game goes on with the defaults for what could not be read");
  refl::TextIArchive ar;
  if (!ar.open(text.size(), text.c_str(), false)) return false;
  serialize(ar);
  // The servers' key is a setting of the file: a value that is no key (cut short,
  // damaged) is damage of the file, named with it; the default stays.
  if (!isServerPublicKeyText(serverPublicKey.view())) {
    refl::reportDamagedInput("serverPublicKey", "not a key (\"0x\" and hexadecimal digits), the built-in one is used");
    serverPublicKey = kDefaultServerPublicKeyText;
  }
  return true;
}
