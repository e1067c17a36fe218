#include "update/support/https_test_server.h"

#include <gtest/gtest.h>

#include "platform/process.h"

namespace update_testing {
namespace {

// A self-signed certificate for 127.0.0.1, valid for a day: made by the openssl tool so that
// nothing about it is fixed in the repository.
void makeCertificate(const std::string& dir) {
  const auto result = platform::RunProcess(
      "openssl",
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", dir + "/key.pem", "-out", dir + "/cert.pem", "-days", "1", "-subj",
       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"},
      30000);
  ASSERT_TRUE(result.started && result.exitCode == 0) << result.startError << result.standardError;
}

void waitUntilRunning(httplib::Server& server) {
  for (int i = 0; i < 500 && !server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

} // namespace

HttpsTestServer::HttpsTestServer() {
  const std::string dir = dir_.path().toStdString();
  makeCertificate(dir);
  server_ =
      std::make_unique<httplib::SSLServer>((dir + "/cert.pem").c_str(), (dir + "/key.pem").c_str());
  EXPECT_TRUE(server_->is_valid());
  // Stalled-server tests hold an answer back for a while; the client's limit ends them.
  server_->set_write_timeout(30, 0);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  waitUntilRunning(*server_);
}

HttpsTestServer::~HttpsTestServer() {
  server_->stop();
  thread_.join();
}

std::string HttpsTestServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::string HttpsTestServer::caFile() const {
  return dir_.path().toStdString() + "/cert.pem";
}

PlainHttpServer::PlainHttpServer() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  waitUntilRunning(server_);
}

PlainHttpServer::~PlainHttpServer() {
  server_.stop();
  thread_.join();
}

std::string PlainHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

} // namespace update_testing
