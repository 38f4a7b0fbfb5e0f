// SPDX-License-Identifier: Apache-2.0
#include "support/record.hpp"

#include "tessera.h"

namespace test_support {

void clear_location() {
    tessera_err_file = nullptr;
    tessera_err_line = 0;
    tessera_clear_thread_error();
}

bool location_recorded() {
    return tessera_err_file != nullptr && tessera_err_line > 0;
}

std::string recorded_file() {
    // A std::string cannot be built from a null pointer, so a record without a file is answered
    // with empty text.
    return tessera_err_file != nullptr ? tessera_err_file : "";
}

int recorded_line() {
    return tessera_err_line;
}

} // namespace test_support
