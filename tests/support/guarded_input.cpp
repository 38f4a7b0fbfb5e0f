// SPDX-License-Identifier: Apache-2.0
#include "support/guarded_input.hpp"

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "support/require.hpp"

namespace test_support {

// Maps whole pages, makes the last one inaccessible and copies the input so that it ends where
// that page begins; the destructor unmaps them all together.
guarded_input::guarded_input(const bytes &content, std::size_t len) : size_(len) {
    require(len <= content.size(), "a guarded input within its content");
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // The extra page gives even an empty input a valid address. With 4096-byte pages, 100 bytes
    // take one data page and start at offset 3996.
    const std::size_t data_pages = size_ / page + 1;
    total_ = (data_pages + 1) * page;
    void *base = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    require(base != MAP_FAILED, "mmap");
    base_ = static_cast<unsigned char *>(base);
    require(mprotect(base_ + data_pages * page, page, PROT_NONE) == 0, "mprotect");
    data_ = base_ + data_pages * page - size_;
    // An empty vector may have a null data(), which memcpy must not be given.
    if (size_ > 0)
        std::memcpy(data_, content.data(), size_);
}

guarded_input::~guarded_input() {
    munmap(base_, total_);
}

} // namespace test_support
