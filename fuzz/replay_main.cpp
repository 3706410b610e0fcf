// Runs the fuzz target over saved inputs, so that it builds and replays
// without libFuzzer (with GCC, for one).
//
//   trelvane_fuzz FILE_OR_DIRECTORY...
//
// A directory stands for the regular files in it, in name order. The target
// aborts on any disagreement; this names the input it was running.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::string current;

extern "C" void name_input(int)
{
    std::fprintf(stderr, "while running %s\n", current.c_str());
    std::signal(SIGABRT, SIG_DFL);
}

} // namespace

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg = argv[i];
        if (fs::is_directory(arg)) {
            std::vector<fs::path> in_dir;
            for (const auto &entry : fs::directory_iterator(arg))
                if (entry.is_regular_file())
                    in_dir.push_back(entry.path());
            std::sort(in_dir.begin(), in_dir.end());
            files.insert(files.end(), in_dir.begin(), in_dir.end());
        } else if (fs::is_regular_file(arg)) {
            files.push_back(arg);
        } else {
            std::fprintf(stderr, "%s: no such file or directory\n", argv[i]);
            return 1;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s FILE_OR_DIRECTORY... (with at least one input)\n", argv[0]);
        return 2;
    }

    std::signal(SIGABRT, name_input);
    for (const auto &path : files) {
        current = path.string();
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot open %s\n", current.c_str());
            return 1;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    std::printf("replayed %zu inputs\n", files.size());
    return 0;
}
