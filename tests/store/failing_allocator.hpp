// SPDX-License-Identifier: Apache-2.0
// An allocator for the store's sweep that fails one chosen allocation: it
// replaces operator new for the whole program and SQLite's allocator (before
// SQLite's first use), so a program that links it is a sweep of its own.
#ifndef STORE_TEST_FAILING_ALLOCATOR_HPP
#define STORE_TEST_FAILING_ALLOCATOR_HPP

namespace store_test {

// The |n|th allocation from now on fails (1: the next one); 0: none.
void arm_allocation(long n);
// Stops failing, and tells whether the armed allocation was reached.
bool disarm_allocation();
// Whether SQLite took the allocator.
bool sqlite_allocator_hooked();

} // namespace store_test

#endif
