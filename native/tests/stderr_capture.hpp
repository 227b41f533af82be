#pragma once
// Captures everything written to file descriptor 2 (by any thread) into a temporary file
// while the object lives; text() stops the capture and answers what was written.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

class StderrCapture {
 public:
  StderrCapture() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "coffernook-stderr-XXXXXX").string();
    fd_ = ::mkstemp(tmpl.data());
    if (fd_ < 0) std::abort();
    path_ = tmpl;
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd_, STDERR_FILENO);
  }
  ~StderrCapture() {
    stop();
    ::close(fd_);
    std::filesystem::remove(path_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() {
    stop();
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void stop() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  int fd_ = -1;
  int saved_ = -1;
  std::filesystem::path path_;
};

}  // namespace testing_support
