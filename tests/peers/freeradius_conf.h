// The radiusd.conf of a FreeRADIUS of a test's own (Debian's freeradius 3):
// the directory holds the configuration, the users file, the logs and the run
// files; one client, 127.0.0.1, with the shared secret and Message-Authenticator
// required; the modules, thread pool and servers come in `body`. Start it as
//   freeradius -X -f -d DIR -n radiusd      (or without -X, quiet)
#pragma once

#include <string>

namespace hvxpeer {

inline std::string freeRadiusConf(const std::string& dir, const std::string& secret, const std::string& body,
                                  int cleanupDelay = 0) {
  return "prefix = /usr\nexec_prefix = /usr\nsysconfdir = /etc\nlocalstatedir = /var\nsbindir = /usr/sbin\n"
         "logdir = " + dir + "\nraddbdir = " + dir + "\nradacctdir = " + dir +
         "\nname = freeradius\nconfdir = ${raddbdir}\nrun_dir = ${raddbdir}\nlibdir = /usr/lib/freeradius\n"
         "pidfile = ${run_dir}/radiusd.pid\nmax_request_time = 30\ncleanup_delay = " + std::to_string(cleanupDelay) +
         "\nmax_requests = 65536\nhostname_lookups = no\nlog {\n  destination = stderr\n}\nsecurity {\n"
         "  allow_core_dumps = no\n  max_attributes = 200\n  reject_delay = 0\n  status_server = no\n}\n"
         "client local {\n  ipaddr = 127.0.0.1\n  secret = " + secret +
         "\n  require_message_authenticator = yes\n}\n" + body;
}

// The `listen` section of an authentication server on 127.0.0.1; recvBuf
// (bytes, 0: the system's default) for bursts of requests.
inline std::string freeRadiusListen(int port, int recvBuf = 0) {
  return "  listen {\n    type = auth\n    ipaddr = 127.0.0.1\n    port = " + std::to_string(port) + "\n" +
         (recvBuf ? "    recv_buff = " + std::to_string(recvBuf) + "\n" : "") + "  }\n";
}

// The post-auth section of a server that signs every Access-Accept and
// Access-Reject with a Message-Authenticator, those without EAP too (EAP
// answers it signs on its own).
inline std::string freeRadiusSignedPostAuth() {
  return "  post-auth {\n    update reply {\n      Message-Authenticator := 0x00\n    }\n"
         "    Post-Auth-Type REJECT {\n      update reply {\n        Message-Authenticator := 0x00\n      }\n    }\n"
         "  }\n";
}

// The PEAP inner server: MSCHAPv2 against the users file.
inline std::string freeRadiusInnerTunnel() {
  return "server inner-tunnel {\n  authorize {\n    files\n    mschap\n    eap {\n      ok = return\n    }\n  }\n"
         "  authenticate {\n    Auth-Type MS-CHAP {\n      mschap\n    }\n    eap\n  }\n  post-auth {\n  }\n}\n";
}

}  // namespace hvxpeer
