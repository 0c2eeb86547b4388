// The stations of the kernel host: plain (frames recorded only), modelled
// (the test peers' supplicant answers by itself) and ports (a real
// interface served by a raw packet socket).  What a station sends enters the
// kns hooks of its radio's interface like a frame from the air; what the
// agent sends to it with DRV_EAPOL_TX_REQ reaches it here.
#include <cstring>

#include "khost.h"

namespace khost {

using hvxpeer::Bytes;

// Keeps the host's stations and moves their frames. Frames from a station are queued in
// fromStations by staAnswer or onPort, and flushStations later injects them into the station's
// device; frames from the agent arrive in eapolToStation, which acts by station kind. staCommand
// creates, inspects and drives the stations from text commands. The map is keyed by the
// lower-case, colon-separated text made here, so lookups must go through this function.
std::string macText(const uint8_t* m) {
  char t[18];
  std::snprintf(t, sizeof(t), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return t;
}

static const char* stateName(hvxpeer::StaState s) {
  switch (s) {
    case hvxpeer::StaState::WaitMsg1: return "WaitMsg1";
    case hvxpeer::StaState::WaitMsg3: return "WaitMsg3";
    case hvxpeer::StaState::Done: return "Done";
  }
  // Reached only for a value outside the enumerators; having no default case lets the compiler
  // warn when a new state is not handled.
  return "?";
}

void Host::record(const uint8_t* frame, size_t len) {
  // Once full, the capture keeps its oldest frames and ignores new ones.
  if (capture.size() < 100000) capture.emplace_back(frame, frame + len);
}

void Host::staEvent(Station& st, const std::string& text) {
  st.events.push_back(text);
  // Trims in blocks: the 2001st event removes the oldest 1000 and leaves 1001, so the costly front
  // erase is rare.
  if (st.events.size() > 2000) st.events.erase(st.events.begin(), st.events.begin() + 1000);
  trace("sta " + macText(st.mac.data()) + " " + text);
}

// A frame from the station to its AP, queued for the radio's hooks.
void Host::staAnswer(Station& st, Bytes frame) {
  // The length test keeps index 95 below in range. A shorter frame goes out unchanged and does not
  // use up the badMic count.
  if (st.badMic > 0 && frame.size() >= 18 + 93) {
    st.badMic--;
    frame[18 + 77] ^= 0x01;  // first byte of the Key MIC
    staEvent(st, "MIC spoiled");
  }
  // Must precede the move below, which empties frame. The copy is taken after any spoiling, so a
  // resend starts from the bytes that were actually sent.
  st.lastAnswer = frame;
  st.tx++;
  staEvent(st, "TX " + hexOf(frame.data(), frame.size()));
  fromStations.emplace_back(st.dev, std::move(frame));
}

void Host::flushStations() {
  while (!fromStations.empty()) {
    // Injecting a frame may lead to new answers being queued. Taking the whole batch out first
    // keeps this iteration valid, and the outer loop picks up whatever was added. clear() is
    // needed because a moved-from container has no guaranteed content.
    auto batch = std::move(fromStations);
    fromStations.clear();
    for (auto& [dev, frame] : batch) {
      // The queue holds device names rather than pointers, so a device removed since queuing is
      // noticed here and its frame dropped.
      net_device* d = device(dev);
      if (!d) {
        trace("station frame for vanished device " + dev + " dropped");
        continue;
      }
      record(frame.data(), frame.size());
      inject(d, frame);
    }
  }
}

void Host::eapolToStation(uint32_t devIndex, const uint8_t* frame, size_t len) {
  record(frame, len);
  // The destination address is the frame's first six bytes, so the caller must pass at least that
  // many. The frame is already in the capture by now, even if the station turns out to be unknown.
  std::string to = macText(frame);
  trace("eapol tx radio=" + std::to_string(devIndex) + " to=" + to + " " + hexOf(frame, len));
  auto it = stations.find(to);
  if (it == stations.end()) {
    trace("eapol to unknown station " + to + " dropped");
    return;
  }
  Station& st = it->second;
  // Counted before the kind is looked at, so frames ignored by a silent station or lost in a
  // failed port send are included.
  st.rx++;
  if (st.kind == Station::Port) {
    if (!st.link->send(Bytes(frame, frame + len))) staEvent(st, "port send failed");
    return;
  }
  if (st.kind == Station::Plain) {
    if (st.inbox.size() < 1000) st.inbox.emplace_back(frame, frame + len);
    return;
  }
  // The frame never reaches the model, so its handshake state does not move while the station is
  // silent.
  if (st.silent) {
    staEvent(st, "SILENT");
    return;
  }
  Bytes reply;
  // Taken before onFrame so that the comparisons below show whether this very frame installed a
  // key; the result code is not used for that.
  int ptk = st.model->ptkInstalls(), gtk = st.model->gtkInstalls();
  hvxpeer::StaResult r = st.model->onFrame(frame, len, &reply);
  if (r == hvxpeer::StaResult::Dropped) {
    st.drops++;
    staEvent(st, "DROP " + st.model->lastError());
  } else if (r == hvxpeer::StaResult::IeMismatch) {
    // A supplicant deauthenticates with reason 17 here; the host has no
    // deauthentication path to the MAC yet, so it is recorded only.
    st.refused = true;
    staEvent(st, "REFUSE 17 " + st.model->lastError());
  }
  if (st.model->ptkInstalls() != ptk) {
    const hvxpeer::StaModel& m = *st.model;
    staEvent(st, "PTK " + hvxpeer::hex(m.ptk()));
    staEvent(st, "TK " + hvxpeer::hex(m.tk()));
  }
  if (st.model->gtkInstalls() != gtk)
    staEvent(st, "GTK " + std::to_string(st.model->gtkIndex()) + " " + hvxpeer::hex(st.model->gtk()));
  // Last on purpose: the key events are logged before the TX event of the reply.
  if (r == hvxpeer::StaResult::Reply) staAnswer(st, std::move(reply));
}

// Frames the real station sent on its port enter the radio's hooks.
void Host::onPort(Station& st) {
  Bytes f;
  // Takes at most one frame per call. Unlike staAnswer, this path leaves lastAnswer and badMic
  // alone, so the resend command has nothing to repeat for a port station.
  if (!st.link->recv(&f, 0)) return;
  // Fourteen bytes is an Ethernet header; anything shorter is not counted in tx.
  if (f.size() < 14) {
    staEvent(st, "runt frame from port dropped");
    return;
  }
  st.tx++;
  staEvent(st, "TX " + hexOf(f.data(), f.size()));
  fromStations.emplace_back(st.dev, std::move(f));
}

// Command words hold no blanks: "%20" (any %XX) stands for a byte.
static bool unescape(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); i++) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    std::vector<uint8_t> b;
    // Both hex digits must exist: "a%20b" becomes "a b", while "a%2" fails. On failure out holds
    // the part decoded so far, so callers must not use it.
    if (i + 2 >= in.size() || !parseHex(in.substr(i + 1, 2), b) || b.size() != 1) return false;
    out += char(b[0]);
    i += 2;
  }
  return true;
}

std::string Host::addModel(const std::string& key, const std::vector<uint8_t>& mac, const std::string& dev,
                           const std::vector<std::string>& opts) {
  hvxpeer::StaConfig c;
  // Relies on staCommand having checked that mac has six bytes and that the device exists. The AP
  // address starts as the device's own and a bssid option replaces it.
  std::memcpy(c.spa.data(), mac.data(), 6);
  std::memcpy(c.aa.data(), device(dev)->dev_addr, 6);
  bool groupSet = false;
  for (const std::string& o : opts) {
    // Splits at the first equals sign, so a value may itself contain one.
    size_t eq = o.find('=');
    if (eq == std::string::npos) return "ERR option without value: " + o;
    std::string k = o.substr(0, eq), v = o.substr(eq + 1);
    Bytes b;
    auto cipher = [&](hvxpeer::Cipher& out) {
      if (v != "ccmp" && v != "tkip") return false;
      out = v == "ccmp" ? hvxpeer::Cipher::Ccmp : hvxpeer::Cipher::Tkip;
      return true;
    };
    // The conversions happen inside the conditions, hence the empty branches. A known key with a
    // bad value fails its test, falls through the chain and ends as a bad option.
    if (k == "passphrase" && unescape(v, c.passphrase)) {
    } else if (k == "ssid" && unescape(v, c.ssid)) {
    } else if (k == "psk" && parseHex(v, b) && b.size() == 32) {
      c.pmk = b;
    } else if (k == "bssid" && parseHex(v, b) && b.size() == 6) {
      std::memcpy(c.aa.data(), b.data(), 6);
    } else if (k == "proto" && (v == "wpa" || v == "wpa2")) {
      c.wpa2 = v == "wpa2";
    } else if (k == "cipher" && cipher(c.pairwise)) {
      // The group cipher follows the pairwise one unless it was given explicitly, so "group=tkip
      // cipher=ccmp" means the same in either order.
      if (!groupSet) c.group = c.pairwise;
    } else if (k == "group" && cipher(c.group)) {
      groupSet = true;
    } else if (k == "ie" && parseHex(v, b)) {
      c.ie = b;
    } else if (k == "apie" && parseHex(v, b)) {
      c.apIe = b;
    } else if (k == "snonce" && parseHex(v, b) && b.size() == 32) {
      c.snonce = b;
    } else {
      return "ERR bad option " + o;
    }
  }
  if (c.ssid.empty() || (c.passphrase.empty() && c.pmk.empty())) return "ERR needs ssid and passphrase or psk";
  // Checked only when a passphrase is given; a psk alone passes.
  if (!c.passphrase.empty() && (c.passphrase.size() < 8 || c.passphrase.size() > 63))
    return "ERR passphrase of 8 to 63 characters";
  // Nothing is replaced until all options have passed, so a faulty command leaves an existing
  // station intact. Erasing first gives the new one fresh counters and events.
  stations.erase(key);
  Station& st = stations[key];
  st.kind = Station::Model;
  st.mac = mac;
  st.dev = dev;
  st.modelCfg = c;
  st.ssid = c.ssid;
  st.assocIe = c.ie.empty() ? hvxpeer::stationIe(c.wpa2, c.pairwise, c.group) : c.ie;
  st.model = std::make_unique<hvxpeer::StaModel>(c);
  return "";
}

std::string Host::addPort(const std::string& key, const std::vector<uint8_t>& mac, const std::string& dev,
                          const std::string& ifname) {
  auto link = std::make_unique<hvxpeer::RawLink>();
  std::string err;
  // Opened before the old entry is erased, so a failed open keeps the existing station.
  if (!link->open(ifname, &err)) return "ERR " + err;
  stations.erase(key);
  Station& st = stations[key];
  st.kind = Station::Port;
  st.mac = mac;
  st.dev = dev;
  st.port = ifname;
  st.link = std::move(link);
  return "";
}

std::string Host::staShow(const Station& st) {
  std::string t = std::string("kind ") + (st.kind == Station::Model ? "model" : st.kind == Station::Port ? "port" : "plain") +
                  "\ndev " + st.dev + "\nrx " + std::to_string(st.rx) + "\ntx " + std::to_string(st.tx) + "\ndrops " +
                  std::to_string(st.drops) + "\nrefused " + (st.refused ? "17" : "0") + "\n";
  if (st.kind == Station::Port) t += "port " + st.port + "\n";
  t += sim.staShow(st);
  // Only modelled stations have handshake state to show; the other kinds end here.
  if (!st.model) return t;
  const hvxpeer::StaModel& m = *st.model;
  t += std::string("state ") + stateName(m.state()) + "\n";
  t += "ptk_installs " + std::to_string(m.ptkInstalls()) + "\ngtk_installs " + std::to_string(m.gtkInstalls()) + "\n";
  t += "pmk " + hvxpeer::hex(m.pmk()) + "\nptk " + hvxpeer::hex(m.ptk()) + "\nkck " + hvxpeer::hex(m.kck()) + "\nkek " +
       hvxpeer::hex(m.kek()) + "\ntk " + hvxpeer::hex(m.tk()) + "\ngtk " + std::to_string(m.gtkIndex()) + " " +
       hvxpeer::hex(m.gtk()) + "\nanonce " + hvxpeer::hex(m.anonce()) + "\nsnonce " + hvxpeer::hex(m.snonce()) +
       "\nie " + hvxpeer::hex(m.ie()) + "\nlast_error " + m.lastError() + "\n";
  return t;
}

// sta add MAC [DEV] | sta model MAC DEV key=value... | sta port MAC DEV IFNAME |
// sta del MAC | sta list | sta show MAC | sta log MAC | sta inbox MAC |
// sta request MAC pairwise|group [error] | sta resend MAC | sta set MAC silent 0|1 |
// sta set MAC badmic N | sta assoc MAC [key=value...] | sta leave MAC [code=N] [aid=N] |
// sta micfail MAC [multicast=0|1] [keyid=N]
std::string Host::staCommand(const std::vector<std::string>& w, bool& ok) {
  auto fail = [&](const std::string& why) {
    // ok is only ever cleared here, never set, so the caller must pass it in as true.
    ok = false;
    return why;
  };
  // Handled before the length check because it is the one command without an address.
  if (w.size() == 2 && w[1] == "list") {
    std::string t;
    for (auto& [k, s] : stations)
      t += k + " " + s.dev + " " + (s.kind == Station::Model ? "model" : s.kind == Station::Port ? "port" : "plain") + "\n";
    return t;
  }
  if (w.size() < 3) return fail("usage: sta add|model|port|del|show|log|inbox|request|resend|set MAC ...");
  const std::string& sub = w[1];
  std::vector<uint8_t> mac;
  if (!parseHex(w[2], mac) || mac.size() != 6) return fail("bad address");
  // Rebuilding the text from the bytes gives one key for every spelling parseHex accepts.
  std::string key = macText(mac.data());
  if (sub == "add" || sub == "model" || sub == "port") {
    std::string dev = w.size() > 3 ? w[3] : devices.empty() ? "" : devices[0]->name;
    if (!device(dev)) return fail("no such device");
    std::string r;
    if (sub == "add" && w.size() <= 4) {
      stations.erase(key);
      Station& st = stations[key];
      st.mac = mac;
      st.dev = dev;
    } else if (sub == "model") {
      // min keeps the start inside w when the device word was left out and w has only three words.
      r = addModel(key, mac, dev, std::vector<std::string>(w.begin() + std::min<size_t>(4, w.size()), w.end()));
    } else if (sub == "port" && w.size() == 5) {
      r = addPort(key, mac, dev, w[4]);
    } else {
      r = "ERR wrong arguments";
    }
    // The helpers return "" or a text starting with "ERR "; substr(4) strips that prefix, so their
    // errors must keep it.
    return r.empty() ? r : fail(r.substr(4));
  }
  auto it = stations.find(key);
  if (it == stations.end()) return fail("no such station");
  Station& st = it->second;
  if (sub == "del" && w.size() == 3) {
    // st refers into the erased entry, so nothing may touch it after this.
    stations.erase(it);
    return "";
  }
  if (sub == "show" && w.size() == 3) return staShow(st);
  // The MAC announces the station (assoc), its leaving, a TKIP MIC failure.
  std::vector<std::string> rest(w.begin() + 3, w.end());
  if (sub == "assoc") return sim.staAssoc(*this, st, rest, ok);
  if (sub == "leave") return sim.staLeave(*this, st, rest, ok);
  if (sub == "micfail") return sim.staMicFailure(*this, st, rest, ok);
  if (sub == "log" && w.size() == 3) {
    std::string t;
    for (const std::string& e : st.events) t += e + "\n";
    return t;
  }
  if (sub == "inbox" && w.size() == 3) {
    std::string t;
    for (const Bytes& f : st.inbox) t += hexOf(f.data(), f.size()) + "\n";
    return t;
  }
  if (sub == "resend" && w.size() == 3) {
    if (st.lastAnswer.empty()) return fail("nothing sent yet");
    // The parameter is passed by value, so staAnswer works on its own copy while it overwrites
    // lastAnswer. The repeat counts in tx and waits in the queue like any other answer.
    staAnswer(st, st.lastAnswer);
    return "";
  }
  if (sub == "set" && w.size() == 5 && (w[3] == "silent" || w[3] == "badmic")) {
    char* end = nullptr;
    long v = std::strtol(w[4].c_str(), &end, 10);
    // Trailing characters are refused, so "5x" fails. For badmic the number is how many coming
    // answers to spoil; for silent any nonzero value turns it on.
    if (*end || v < 0 || v > 1000) return fail("bad number");
    (w[3] == "silent" ? st.silent = v != 0 : st.badMic = int(v));
    return "";
  }
  // Only request remains below, so for the other kinds a misspelt subcommand also ends with this
  // message.
  if (!st.model) return fail("not a modelled station");
  if (sub == "request" && (w.size() == 4 || (w.size() == 5 && w[4] == "error")) &&
      (w[3] == "pairwise" || w[3] == "group")) {
    // A key request is refused until the model holds a pairwise key from a handshake.
    if (st.model->ptk().empty()) return fail("no pairwise key yet");
    staAnswer(st, st.model->keyRequest(w[3] == "pairwise", w.size() == 5));
    return "";
  }
  return fail("unknown station command");
}

}  // namespace khost
