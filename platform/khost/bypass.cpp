// The driver's bypass files (see bypass.h).  A real driver answers reads of
// its /proc file from the word it holds and takes a write as the new top
// byte; here the file is an ordinary one, so the host watches its directory
// and, after each write, takes the byte in and puts the two lines back.
#include "bypass.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "khost.h"

namespace khost {

namespace {

// The driver's word at start: a few bits set besides the mapping flag, so a
// writer that keeps the rest of the top byte can be told from one that does not.
constexpr uint32_t kInitialWord = 0x0C00001F;

bool makeDirs(const std::string& path) {
  for (size_t at = 1; at <= path.size(); at++) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool readAll(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream s;
  s << f.rdbuf();
  *out = s.str();
  return true;
}

std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

}  // namespace

BypassFiles::~BypassFiles() {
  if (watchFd >= 0) close(watchFd);
}

bool BypassFiles::start(const std::string& root, const std::vector<std::string>& names, std::string* why) {
  watchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watchFd < 0) {
    *why = std::string("inotify: ") + std::strerror(errno);
    return false;
  }
  for (const std::string& n : names) {
    Radio r;
    r.dir = root + "/proc/net/drivers/" + n;
    r.path = r.dir + "/bypass";
    r.word = kInitialWord;
    if (!makeDirs(r.dir) || !publish(r)) {
      *why = "cannot create " + r.path + ": " + std::strerror(errno);
      return false;
    }
    r.watch = inotify_add_watch(watchFd, r.dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    if (r.watch < 0) {
      *why = "cannot watch " + r.dir + ": " + std::strerror(errno);
      return false;
    }
    radios[n] = r;
  }
  return true;
}

// The file's two lines for the word, replaced whole so that a reader never
// sees half of them.
bool BypassFiles::publish(Radio& r) {
  std::string tmp = r.dir + "/.bypass.new";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    std::string text = render(r.dir.substr(r.dir.rfind('/') + 1), r.word);
    f.write(text.data(), std::streamsize(text.size()));
    if (!f.flush()) return false;
  }
  if (rename(tmp.c_str(), r.path.c_str()) != 0) return false;
  r.raw = false;
  return true;
}

void BypassFiles::take(Host& h, const std::string& name, Radio& r) {
  std::string text;
  if (!readAll(r.path, &text)) return;
  if (text == render(name, r.word)) return;  // our own lines
  if (r.raw && text == r.rawText) return;    // test bytes put there on purpose
  uint8_t top = 0;
  if (!parseWrite(text, &top)) {
    r.refused++;
    h.trace("bypass " + name + " refused: not a hexadecimal byte: " + hexOf(reinterpret_cast<const uint8_t*>(text.data()),
                                                                             std::min<size_t>(text.size(), 32)));
  } else {
    r.writes++;
    r.lastWrite = text;
    r.word = (r.word & 0x00FFFFFFu) | uint32_t(top) << 24;
    h.trace("bypass " + name + " word " + hex8(r.word));
  }
  if (!publish(r)) h.trace("bypass " + name + " cannot rewrite " + r.path + ": " + std::strerror(errno));
}

void BypassFiles::onWritten(Host& h) {
  if (watchFd < 0) return;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = read(watchFd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += ssize_t(sizeof(inotify_event) + e->len);
      if (at > n || e->len == 0 || std::strcmp(e->name, "bypass") != 0) continue;
      for (auto& [name, r] : radios)
        if (r.watch == e->wd) take(h, name, r);
    }
  }
}

std::string BypassFiles::command(Host& h, const std::vector<std::string>& w, bool& ok) {
  ok = true;
  auto fail = [&](const std::string& why) {
    ok = false;
    return why;
  };
  onWritten(h);  // a write not yet polled counts before the answer
  if (w.size() <= 2) {
    std::string t;
    for (auto& [name, r] : radios) {
      if (w.size() == 2 && w[1] != name) continue;
      t += name + " word " + hex8(r.word) + " dscp2tcid " + ((r.word >> 24) & 0x20 ? "1" : "0") + " writes " +
           std::to_string(r.writes) + " refused " + std::to_string(r.refused) + " last " +
           (r.lastWrite.empty() ? "-" : r.lastWrite) + "\n";
    }
    if (t.empty()) return fail("no such radio");
    return t;
  }
  auto it = radios.find(w[2]);
  if (it == radios.end()) return fail("no such radio");
  Radio& r = it->second;
  if (w[1] == "set" && w.size() == 4) {
    char* end = nullptr;
    unsigned long v = std::strtoul(w[3].c_str(), &end, 16);
    if (w[3].empty() || *end != '\0' || v > 0xFFFFFFFFul) return fail("bad word");
    r.word = uint32_t(v);
    if (!publish(r)) return fail("cannot write " + r.path);
    return "";
  }
  if (w[1] == "raw" && w.size() == 4) {
    std::vector<uint8_t> bytes;
    if (!parseHex(w[3], bytes)) return fail("bad hex");
    std::ofstream f(r.path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f.flush()) return fail("cannot write " + r.path);
    r.raw = true;
    r.rawText.assign(bytes.begin(), bytes.end());
    return "";
  }
  return fail("usage: bypass [IF] | bypass set IF WORD | bypass raw IF HEX");
}

}  // namespace khost
