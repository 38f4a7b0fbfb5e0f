// SPDX-License-Identifier: Apache-2.0
// The seeds of the record harnesses: a file of each kind and encoding as
// chaum-token writes it, its header alone, a state file; and those of the
// tool's Authorization lines and issuer directories.
#include <cstdio>
#include <filesystem>
#include <string>

#include "records.hpp"
#include "seed_files.hpp"

namespace {

namespace rec = chaum::records;
using test_support::bytes;

rec::header sample(const char *scheme, bytes info) {
    rec::header h{rec::kind::tokens, scheme, {}, std::move(info)};
    h.key.fill(0x42);
    return h;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_records_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const rec::header plain = sample("RSABSSA-SHA384-PSS-Randomized", {});
    const rec::header with_info = sample("RSAPBSSA-SHA384-PSS-Deterministic", {'e', '7'});
    const std::vector<bytes> records = {bytes(256, 0x11), bytes(20, 0x22)};
    const bytes binary = rec::write(&plain, records, rec::encoding::binary).value();
    const bytes base64 = rec::write(&with_info, records, rec::encoding::base64).value();
    // A state file: its format, the scheme, the key id, empty metadata, a state.
    const std::vector<bytes> state = {bytes{'c', 'h', 'a', 'u', 'm', '-', 't', 'o', 'k', 'e', 'n',
                                            ' ', 's', 't', 'a', 't', 'e', ' ', '1'},
                                      bytes{'c', 'h', 'a', 'u', 'm'}, bytes(32, 0x42), bytes{'x'},
                                      bytes(40, 0x33)};
    const bytes state_file = rec::write<bytes>(nullptr, state, rec::encoding::binary).value();
    // An Authorization line of a token of 354 bytes under an Extensions
    // list, and an issuer directory.
    const std::string token(472, 'A');
    const std::string auth = "Authorization: PrivateToken token=\"" + token +
                             "\", extensions=\"AAcAAQADAQID\"\nPrivateToken token=" + token +
                             ", extensions=AAcAAQADAQID\n";
    const std::string directory =
        R"({"issuer-request-uri":"/token-request","token-keys":[{"token-type":2,)"
        R"("token-key":"MIIBUjA9BgkqhkiG9w0BAQo=","not-before":1700000000}]})";
    const bool ok =
        fuzz::write_all(root, "authorization_text", {bytes(auth.begin(), auth.end())}) &&
        fuzz::write_all(root, "fetch_directory", {bytes(directory.begin(), directory.end())}) &&
        fuzz::write_all(root, "record_file", {binary}) &&
        fuzz::write_all(root, "base64_lines", {base64}) &&
        fuzz::write_all(
            root, "header",
            {rec::header_record(plain).value(), rec::header_record(with_info).value()}) &&
        fuzz::write_all(root, "state_file", {state_file});
    return ok ? 0 : 1;
}
