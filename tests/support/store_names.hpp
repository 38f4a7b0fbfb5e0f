// SPDX-License-Identifier: Apache-2.0
// The names the spent-token store gives its tables, computed apart from the
// store as its header documents them, for the tests and benchmarks that look
// into a store's database themselves.
#ifndef TEST_SUPPORT_STORE_NAMES_HPP
#define TEST_SUPPORT_STORE_NAMES_HPP

#include <string>

#include "support/bytes.hpp"

namespace test_support {

// "spent_" and |key_id| in lowercase RFC 4648 base32 without padding.
std::string store_table_name(const bytes &key_id);

// The schema of the store's tables on PostgreSQL.
inline constexpr const char *store_schema = "chaum_store";

} // namespace test_support

#endif
