/*
 * Gives each download test a fresh engine whose messages are gathered in one string, plus helpers
 * that reach the machine's files by their Windows paths. Host() maps such a path to the real file.
 * SetUp() connects the engine's log callback to the string, and Log(), Logged() and ClearLog()
 * work on it under the same mutex, since the engine may log while a test reads.
 */
#include "download/download_fixture.h"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace download_test {

void DownloadTest::SetUp() {
  MachineTest::SetUp();
  engine_ = std::make_unique<kavro::Kavro>();
  engine_->options().log_callback = [this](const std::string& text) {
    std::lock_guard lock(log_mutex_);
    log_ += text;
  };
}

void DownloadTest::TearDown() {
  // The log callback holds this, so the engine goes before the string it writes to.
  engine_.reset();
  MachineTest::TearDown();
}

kavro::Result DownloadTest::Download(const std::string& url, const std::string& target) {
  return engine_->start(url, target).get();
}

std::string DownloadTest::ReadFile(const std::string& windows_path) {
  // A missing file and an empty one read the same here; Exists() tells them apart.
  std::ifstream in(Host(windows_path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool DownloadTest::Exists(const std::string& windows_path) {
  return std::filesystem::exists(Host(windows_path));
}

void DownloadTest::WriteFile(const std::string& windows_path, const std::string& data) {
  std::filesystem::path host = Host(windows_path);
  std::filesystem::create_directories(host.parent_path());
  std::ofstream(host, std::ios::binary) << data;
}

void DownloadTest::RemoveDownloadFiles(const std::string& target) {
  for (const char* suffix : {"", ".kavro", ".efdindex"}) {
    std::filesystem::remove(Host(target + suffix));
  }
}

std::string DownloadTest::Md5Of(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: 0x9a becomes "9a".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string DownloadTest::Log() {
  std::lock_guard lock(log_mutex_);
  return log_;
}

bool DownloadTest::Logged(const std::string& text) { return Log().find(text) != std::string::npos; }

void DownloadTest::ClearLog() {
  std::lock_guard lock(log_mutex_);
  log_.clear();
}

}  // namespace download_test
