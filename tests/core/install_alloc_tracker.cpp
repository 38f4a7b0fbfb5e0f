// SPDX-License-Identifier: Apache-2.0
// The core's suite counts and fails the dependency's allocations: the tracker
// goes in before main, before the dependency's first allocation.
#include "support/alloc_tracker.hpp"

[[maybe_unused]] const bool alloc_tracker_installed = test_support::alloc_tracker::install();
