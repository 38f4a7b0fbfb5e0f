// SPDX-License-Identifier: Apache-2.0
// Key files and daemons for the services' tests.
#include "service_fixture.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#ifdef CHAUM_TEST_ORIGIN
#include <chaum/store.hpp>
#endif

#include "http_client.hpp"
#include "support/keys.hpp"
#include "token_maker.hpp"

namespace chaum_test {

// Builds key files as attribute lines followed by PEM text, and the raw requests and daemon
// objects that tests combine with them. write_test_keys() makes its files through
// write_key_file(), and write_public_key_file() can read such a file back, relying on the
// attributes standing before the PEM marker. The process helpers set only the listening address
// and issuance flags, so key files have to be handed to a daemon separately.
std::string write_key_file(const std::string &folder, const std::string &name,
                           const std::string &source, const std::string &attributes) {
    const std::string path = folder + "/" + name;
    const test_support::bytes pem = test_support::read_data_file(source);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the mode is changed.
    std::ofstream(path, std::ios::trunc) << attributes << std::string(pem.begin(), pem.end());
    // The daemons refuse a private key others can read.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write);
    return path;
}

test_keys write_test_keys(const std::string &folder) {
    const std::string not_before = "not-before: " + std::to_string(test_not_before) + "\n";
    // The entries follow the member order of test_keys; swapping two would compile, as all are
    // strings, but hand tests the wrong key.
    return {write_key_file(folder, "blind.pem", "keys/rsa-2048.pem", not_before),
            write_key_file(folder, "metadata.pem", "keys/pbrsa-2048.pem",
                           "# the partially blind key\ntoken-type: 0xDA7A\n" + not_before),
            write_key_file(folder, "other.pem", "services/rsa-2048-next.pem", not_before),
            write_key_file(folder, "voprf-p384.pem", "keys/voprf-p384.pem",
                           "token-type: 0x0001\n" + not_before),
            write_key_file(folder, "voprf-ristretto255.pem", "keys/voprf-ristretto255.pem",
                           "token-type: 5\n" + not_before)};
}

void write_public_key_file(const std::string &private_file, const std::string &path) {
    std::ifstream in(private_file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps everything before the PEM, such as the token-type and not-before lines. Without a
    // marker find() gives npos and the whole text is kept.
    const std::string attributes = text.substr(0, text.find("-----BEGIN"));
    const token_maker maker(private_file, {});
    const chaum::result<chaum::bytes> pem = maker.key().public_pem();
    // ASSERT_TRUE returns from this function only, which must therefore return void. The target is
    // opened afterwards, so a failed export leaves an existing file as it was.
    ASSERT_TRUE(pem);
    std::ofstream(path, std::ios::trunc)
        << attributes << std::string(pem.value().begin(), pem.value().end());
}

#ifdef CHAUM_TEST_ORIGIN
void create_store(const std::string &location) {
    const auto made = chaum::store::open(location, chaum::open_mode::create_new);
    ASSERT_TRUE(made) << made.error().message << ": " << chaum_store_detail();
}
#endif

std::string token_request_post(const chaum::bytes &body, std::string_view content_type,
                               std::string_view extra) {
    // The extra headers come first and must end in CRLF themselves, or Content-Type would run on
    // from their last line.
    std::string headers(extra);
    if (!content_type.empty())
        headers += "Content-Type: " + std::string(content_type) + "\r\n";
    return post_request("/token-request", std::string(body.begin(), body.end()), headers);
}

daemon_process issuer_process() {
    return daemon_process(CHAUM_TEST_ISSUER,
                          {"--listen", "127.0.0.1:0", "--open-issuance", "--any-metadata"});
}

daemon_process gated_issuer_process(const std::string &listen) {
    return daemon_process(CHAUM_TEST_ISSUER, {"--listen", listen});
}

#ifdef CHAUM_TEST_ORIGIN
daemon_process origin_process() {
    return daemon_process(CHAUM_TEST_ORIGIN, {"--listen", "127.0.0.1:0"});
}
#endif

} // namespace chaum_test
