// SPDX-License-Identifier: Apache-2.0
#include "tessera.h"

#include <mutex>

extern "C" {

const char *const tessera_error_strings[TESSERA_ERROR_COUNT + 1] = {
    nullptr,
    "unknown_error",
    "out of memory",
    "unimplemented",
    "RNG not seeded",
    "math lib error",
    "null pointer",
    "argument too small",
    "argument too large",
    "key too small",
    "message inconsistent",
    "bad padding",
    "illegal call sequence",
    "nothing to save",
    "loaded data corrupt",
    "IO inconsistency",
    "chaum credential serial number too small",
    "chaum credential serial number mismatch",
    "brands attribute index out of range",
    "brands attribute too large",
    "brands too many attributes",
};

const char *tessera_err_file = nullptr;
int tessera_err_line = 0;
int tessera_verbose = 0;

} // extern "C"

namespace {

// Failures are rare, so one lock is cheap; it keeps the test-then-store of the
// two globals whole when threads fail at once, and lets readers see both.
std::mutex record_lock;

// The first failure on this thread since it last cleared its record.
struct failure_site {
    const char *file;
    int line;
};
thread_local failure_site thread_site = {nullptr, 0};

} // namespace

extern "C" {

void tessera_set_error(const char *file, int line) {
    if (thread_site.file == nullptr && thread_site.line == 0)
        thread_site = {file, line};
    std::lock_guard<std::mutex> hold(record_lock);
    if (tessera_err_file != nullptr || tessera_err_line != 0)
        return;
    tessera_err_line = line;
    tessera_err_file = file;
}

int tessera_error_location(const char **file, int *line) {
    std::lock_guard<std::mutex> hold(record_lock);
    if (file != nullptr)
        *file = tessera_err_file;
    if (line != nullptr)
        *line = tessera_err_line;
    return tessera_err_file != nullptr || tessera_err_line != 0 ? 1 : 0;
}

void tessera_clear_thread_error(void) {
    thread_site = {nullptr, 0};
}

int tessera_thread_error(const char **file, int *line) {
    const bool recorded = thread_site.file != nullptr || thread_site.line != 0;
    if (file != nullptr)
        *file = recorded ? thread_site.file : nullptr;
    if (line != nullptr)
        *line = recorded ? thread_site.line : 0;
    return recorded ? 1 : 0;
}

} // extern "C"
