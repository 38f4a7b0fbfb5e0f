#include "store_places.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <openssl/rand.h>
#include <unistd.h>

namespace store_test {
namespace {

std::string env(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

[[noreturn]] void give_up(const char *why) {
    std::fprintf(stderr, "store tests: %s\n", why);
    std::abort();
}

} // namespace

std::vector<std::string> backends() {
#ifdef CHAUM_TEST_POSTGRESQL
    return {"sqlite", "postgresql"};
#else
    return {"sqlite"};
#endif
}

std::string server_url() {
    if (std::string url = env("CHAUM_TEST_PG_URL"); !url.empty())
        return url;
    const std::string dir = env("CHAUM_TEST_DIR");
    if (dir.empty())
        give_up("no test server: run through ctest, which starts one (CHAUM_TEST_DIR)");
    std::ifstream file(dir + "/postgresql/url");
    std::string url;
    if (!std::getline(file, url) || url.empty())
        give_up("the test server's URL file is missing; did its start fail?");
    return url;
}

std::string scratch_dir() {
    const std::string dir = env("CHAUM_TEST_DIR");
    return dir.empty() ? std::string("/tmp") : dir + "/tmp";
}

std::string fresh_location(const std::string &backend, const std::string &name) {
    if (backend == "postgresql")
        return server_url();
    static std::atomic<int> serial{0};
    const std::string path = scratch_dir() + "/" + name + "-" + std::to_string(getpid()) + "-" +
                             std::to_string(serial++) + ".db";
    for (const char *suffix : {"", "-wal", "-shm"})
        std::remove((path + suffix).c_str());
    return path;
}

bytes random_bytes(std::size_t n) {
    bytes out(n);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1)
        give_up("no random bytes");
    return out;
}

} // namespace store_test
