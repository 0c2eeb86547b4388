// Tiny "--name value" / "--flag" command-line reader for the peer tools.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "sta_model.h"

namespace hvxpeer {

// Turns the command line into a map from option name to text, once, in the constructor; the
// accessors look names up there and convert on each call. A malformed argument, MAC address, hex
// text or cipher name ends the process through die(), with status 2.
class Args {
 public:
  Args(int argc, char** argv, int first, const std::set<std::string>& flags) {
    for (int i = first; i < argc; ++i) {
      std::string a = argv[i];
      if (a.rfind("--", 0) != 0) die("unexpected argument " + a);
      a = a.substr(2);
      if (flags.count(a)) {
        v_[a] = "1";
      } else if (i + 1 < argc) {
        // Takes the next argument whatever it looks like: "--a --b" stores "--b" under a. A
        // repeated name keeps its last value.
        v_[a] = argv[++i];
      } else {
        die("--" + a + " needs a value");
      }
    }
  }
  bool has(const std::string& k) const { return v_.count(k) != 0; }
  std::string str(const std::string& k, const std::string& def = "") const {
    auto it = v_.find(k);
    return it == v_.end() ? def : it->second;
  }
  std::string need(const std::string& k) const {
    if (!has(k)) die("missing --" + k);
    return str(k);
  }
  Mac mac(const std::string& k) const {
    auto m = parseMac(need(k));
    if (!m) die("--" + k + " is not a MAC address");
    return *m;
  }
  Bytes bytes(const std::string& k) const {
    auto b = unhex(str(k));
    if (!b) die("--" + k + " is not hex");
    return *b;
  }
  // An empty value counts as absent and gives def; mixed case such as "Ccmp" is refused.
  Cipher cipher(const std::string& k, Cipher def) const {
    std::string s = str(k);
    if (s.empty()) return def;
    if (s == "ccmp" || s == "CCMP") return Cipher::Ccmp;
    if (s == "tkip" || s == "TKIP") return Cipher::Tkip;
    die("--" + k + " must be ccmp or tkip");
    return def;
  }
  // def is for an absent option only; atoi reads leading digits, so "12ms" gives 12.
  int num(const std::string& k, int def) const { return has(k) ? std::atoi(str(k).c_str()) : def; }
  [[noreturn]] static void die(const std::string& why) {
    std::fprintf(stderr, "error: %s\n", why.c_str());
    std::exit(2);
  }

 private:
  std::map<std::string, std::string> v_;
};

}  // namespace hvxpeer
