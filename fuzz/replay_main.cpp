// Runs a fuzz harness's LLVMFuzzerTestOneInput once over every file of the folders (or files)
// it is given, without libFuzzer: the seed corpus is replayed by any compiler's build, so a
// harness that no longer compiles, or an input that now crashes it, fails the test suite.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = curatrix::fs;

bool ReadInput(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The files a path stands for: itself, or every regular file below it, in name order so
// that a failing run is repeated input by input.
bool CollectInputs(const fs::path& path, std::vector<fs::path>& inputs) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        if (ec || !fs::is_regular_file(path, ec)) {
            std::fprintf(stderr, "%s: not a readable file or folder: %s\n", path.c_str(),
                         ec ? ec.message().c_str() : "not a regular file");
            return false;
        }
        inputs.push_back(path);
        return true;
    }
    std::vector<fs::path> found;
    fs::recursive_directory_iterator it(path, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_regular_file(type_ec)) {
            found.push_back(it->path());
        }
    }
    if (ec) {
        std::fprintf(stderr, "%s: cannot be listed: %s\n", path.c_str(), ec.message().c_str());
        return false;
    }
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS-FOLDER-OR-FILE...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!CollectInputs(argv[i], inputs)) {
            return 1;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs found: an empty corpus proves nothing\n");
        return 1;
    }
    std::string bytes;
    for (const fs::path& input : inputs) {
        if (!ReadInput(input, bytes)) {
            std::fprintf(stderr, "%s: cannot be read\n", input.c_str());
            return 1;
        }
        std::printf("%s (%zu bytes)\n", input.c_str(), bytes.size());
        std::fflush(stdout);  // names the input that was running should the harness crash
        // libFuzzer ignores the harness's result too: anything but 0 is reserved.
        (void)LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size());
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
