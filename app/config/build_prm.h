// Deployment parameters, read once from "config/buildPrm": the interface language, the
// login servers and three kept service values.
#pragma once
#include <vector>

#include "core/strings/tstring.h"
#include "refl/Archive.h"

struct BuildPrm {
  struct Address {
    TString<char> address;
    int port = 0;
    void serialize(refl::Archive& ar);
  };

  BuildPrm();
  void set_defaults();
  void serialize(refl::Archive& ar);
  // Reads "config/buildPrm"; without the file (or with one that does not parse) the
  // defaults stay.
  bool load(const char* fileName = "config/buildPrm");

  TString<char> language;
  std::vector<Address> logins;
  TString<char> editService;
  TString<char> user;
  TString<char16_t> addCashUrl;
  // The game servers' public key ("0x" and the modulus in hexadecimal), supplied with the
  // deployment; the default is the key built into the program.
  TString<char> serverPublicKey;
};

BuildPrm& buildPrm();
