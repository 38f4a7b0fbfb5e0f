// SPDX-License-Identifier: Apache-2.0
// The failure records as the tests see them: the process-wide first-error
// record (tessera_err_file, tessera_err_line) and the calling thread's.
#ifndef TEST_SUPPORT_RECORD_HPP
#define TEST_SUPPORT_RECORD_HPP

#include <string>

namespace test_support {

// Forgets the process-wide record and the calling thread's, so that the next
// failure is recorded as the first. Only tests may do this; the library never
// clears the process-wide record.
void clear_location();

// Whether the process-wide record holds a whole location, file and line.
bool location_recorded();

// The recorded file ("" when none) and line (0 when none).
std::string recorded_file();
int recorded_line();

} // namespace test_support

#endif
