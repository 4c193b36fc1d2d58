// The reference for extraction cost: the plain libzip loop a program would write without
// further thought - for each entry, create its folder, open the entry, read it through libzip
// in 64 KiB pieces and write it to a new file. No name checks, no limits.
// Usage: libzip_loop_extract <archive> <destination>

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <archive> <destination>\n", argv[0]);
        return 2;
    }
    int error = 0;
    zip_t* zip = zip_open(argv[1], ZIP_RDONLY, &error);
    if (zip == nullptr) {
        return 1;
    }
    const std::filesystem::path destination = argv[2];
    std::vector<char> buffer(65536);
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const std::string name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
        const std::filesystem::path target = destination / name;
        if (name.back() == '/') {
            std::filesystem::create_directories(target);
            continue;
        }
        std::filesystem::create_directories(target.parent_path());
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (file == nullptr || fd < 0) {
            return 1;
        }
        zip_int64_t got;
        while ((got = zip_fread(file, buffer.data(), buffer.size())) > 0) {
            if (::write(fd, buffer.data(), static_cast<size_t>(got)) != got) {
                return 1;
            }
        }
        ::close(fd);
        zip_fclose(file);
        if (got < 0) {
            return 1;
        }
    }
    zip_discard(zip);
    return 0;
}
