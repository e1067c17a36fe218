#pragma once

#include <httplib.h>

#include <QTemporaryDir>
#include <memory>
#include <string>
#include <thread>

namespace update_testing {

// An HTTPS server on 127.0.0.1 with a certificate made for this run. The client trusts it only
// through caFile(). Register handlers with server() before the first request; they run on the
// server's own threads.
class HttpsTestServer {
public:
  HttpsTestServer();
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  httplib::Server& server() { return *server_; }
  std::string url(const std::string& path) const; // https://127.0.0.1:PORT/path
  std::string caFile() const;

private:
  QTemporaryDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
};

// A plain-HTTP server, to check that nothing is fetched over it.
class PlainHttpServer {
public:
  PlainHttpServer();
  ~PlainHttpServer();
  PlainHttpServer(const PlainHttpServer&) = delete;
  PlainHttpServer& operator=(const PlainHttpServer&) = delete;

  httplib::Server& server() { return server_; }
  std::string url(const std::string& path) const;

private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

} // namespace update_testing
