// Lists a directory of 100,000 files (and the same number spread over 100 folders,
// recursively) with CQXFileMng::OpenDir and prints the time each listing takes.
#include "common/CQXFileMng.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Creates count files named prefix, index and ".dat" in dir; file i holds i % 10 bytes, so
// file_7.dat has 7 bytes and file_10.dat none. Returns false at the first open or write that
// fails.
bool makeFiles(const fs::path& dir, int count, const char* prefix)
{
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        const std::string name = (dir / (std::string(prefix) + std::to_string(i) + ".dat")).string();
        const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        // A few bytes so that sizes add up to something.
        if (::write(fd, "0123456789", static_cast<size_t>(i % 10)) < 0) {
            ::close(fd);
            return false;
        }
        ::close(fd);
    }
    return true;
}

struct Figure {
    double best = 0;
    double median = 0;
    uint64_t entries = 0;
};

// Lists path rounds times, each into a new document, and keeps the times sorted: best is the
// first, median the element at size / 2 (index 2 of 5 rounds). Entries are files plus subfolders
// as the last round counted them.
Figure measure(const std::string& path, bool recursive, int rounds)
{
    std::vector<double> ms;
    Figure f;
    for (int r = 0; r < rounds; ++r) {
        rapidjson::Document doc;
        const auto start = std::chrono::steady_clock::now();
        CQXFileMng::GetInstance().OpenDir(QXString(path), doc, recursive);
        const auto end = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        f.entries = doc["filecnt"].GetUint64() + doc["subdircnt"].GetUint64();
    }
    std::sort(ms.begin(), ms.end());
    f.best = ms.front();
    f.median = ms[ms.size() / 2];
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    // A count of 0, a negative count or text that is not a number becomes 1; with no argument
    // 100,000 files are made.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int rounds = 5;
    // mkdtemp replaces the trailing XXXXXX of templ in place, so templ names the new folder
    // afterwards.
    std::string templ = (fs::temp_directory_path() / "qx_opendir_bench_XXXXXX").string();
    if (!::mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root(templ);
    int rc = 0;
    const fs::path flat = root / "flat";
    const fs::path tree = root / "tree";
    bool ok = makeFiles(flat, count, "file_");
    // The tree holds count / 100 files in each of 100 folders: 150 gives one file a folder, a
    // count below 100 gives empty folders.
    for (int d = 0; ok && d < 100; ++d)
        ok = makeFiles(tree / ("folder_" + std::to_string(d)), count / 100, "f_");
    if (!ok) {
        std::perror("creating the test files");
        rc = 1;
    } else {
        const Figure a = measure(flat.string(), false, rounds);
        const Figure b = measure(tree.string(), true, rounds);
        std::printf("OpenDir, %llu entries in one folder: best %.1f ms, median %.1f ms (%d rounds)\n",
                    static_cast<unsigned long long>(a.entries), a.best, a.median, rounds);
        std::printf("OpenDir recursive, %llu entries in 100 folders: best %.1f ms, median %.1f ms (%d rounds)\n",
                    static_cast<unsigned long long>(b.entries), b.best, b.median, rounds);
    }
    // The error_code overload keeps a failed cleanup from throwing, so rc is still returned.
    std::error_code ec;
    fs::remove_all(root, ec);
    return rc;
}
