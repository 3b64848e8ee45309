// Fixture for tests that run the real quillfold tool (QUILLFOLD_TOOL, set by
// the build): a scratch directory per test, file helpers, and one run of the
// tool with its exit status and output (through the emulator in a cross
// build).
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tooltest {

struct Result {
  int status;  // exit code, -1 when the tool did not exit normally
  std::string out;
  std::string err;
};

class ToolDir : public testing::Test {
 protected:
  using Bytes = std::vector<uint8_t>;

  void SetUp() override {
    char tmpl[] = "/tmp/quillfold-tool-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string at(const std::string& p) const { return dir_ + "/" + p; }

  static void put(const std::string& path, const Bytes& b) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  }
  static Bytes get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  Result run(const std::string& args) {
    const char* wrapper = getenv("SIM_EXEC_WRAPPER");
    std::string cmd = (wrapper ? std::string(wrapper) + " " : std::string()) + QUILLFOLD_TOOL +
                      " " + args + " >" + at("stdout") + " 2>" + at("stderr");
    int rc = system(cmd.c_str());
    Bytes out = get(at("stdout")), err = get(at("stderr"));
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, std::string(out.begin(), out.end()),
            std::string(err.begin(), err.end())};
  }

  std::string dir_;
};

}  // namespace tooltest
