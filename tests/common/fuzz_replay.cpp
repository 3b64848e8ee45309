// Replays saved fuzz inputs through a fuzz target without a fuzzing engine
// (shared by the fuzz targets of several modules): every file named on the
// command line, or every file in a named directory.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    struct stat st;
    if (stat(argv[i], &st) != 0) {
      fprintf(stderr, "fuzz_replay: %s: missing\n", argv[i]);
      return 2;
    }
    if (!S_ISDIR(st.st_mode)) {
      files.push_back(argv[i]);
      continue;
    }
    DIR* d = opendir(argv[i]);
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name[0] == '.' || name == "README.md" || (name.size() > 3 && name.substr(name.size() - 3) == ".py"))
        continue;
      files.push_back(std::string(argv[i]) + "/" + name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());  // a fault aborts
  }
  printf("fuzz_replay: %zu passed, 0 failed\n", files.size());
  return files.empty() ? 1 : 0;
}
