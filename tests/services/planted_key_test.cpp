// SPDX-License-Identifier: Apache-2.0
// chaum-issuer and keys planted in its --key-dir: a key file of a mode that
// others can read, the folder made sticky and world-writable with a key
// that user nobody drops there, then that key alone in a folder of root's
// again. Each SIGHUP refuses the new set, logs the path and why, and the
// issuer serves the key it had, signing nothing with the planted one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>

#include "http_client.hpp"
#include "service_fixture.hpp"
#include "token_maker.hpp"

namespace chaum_test {

namespace {

using namespace std::chrono_literals;

const std::string directory_target = "/.well-known/private-token-issuer-directory";

// The status of a token request on |maker|'s key.
int request_status(const std::string &address, token_maker &maker) {
    const auto answer = fetch(address, token_request_post(maker.request().request));
    return answer ? answer->status : 0;
}

TEST(PlantedKey, IsRefusedAtSighupAndTheIssuerKeepsItsKeys) {
    if (::geteuid() != 0 || ::getpwnam("nobody") == nullptr ||
        std::system("setpriv --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "planting a key as another user needs root, a user nobody and setpriv";
    const temp_folder folder;
    // nobody reaches the key folder and the key it plants.
    ::chmod(folder.path().c_str(), 0755);
    const test_keys keys = write_test_keys(folder.path());
    const std::string dir = folder.path() + "/keys";
    std::filesystem::create_directory(dir);
    ::chmod(dir.c_str(), 0700);
    std::filesystem::copy_file(keys.blind, dir + "/1-blind.pem");
    daemon_process d = issuer_process();
    ASSERT_TRUE(d.start({"--threads", "2", "--key-dir", dir})) << d.log();
    token_maker blind(keys.blind, {});
    token_maker planted(keys.other, {});
    const std::string served = fetch(d.address(), get_request(directory_target))->body;
    const auto refused_on_sighup = [&](const std::string &logged) {
        d.signal(SIGHUP);
        EXPECT_TRUE(d.wait_log("keys not loaded: " + logged, 3s)) << d.log();
        EXPECT_EQ(fetch(d.address(), get_request(directory_target))->body, served);
        EXPECT_EQ(request_status(d.address(), blind), 200);
        EXPECT_EQ(request_status(d.address(), planted), 400);
    };

    const std::string readable = dir + "/2-readable.pem";
    std::filesystem::copy_file(keys.other, readable);
    ::chmod(readable.c_str(), 0644);
    refused_on_sighup(readable + ": mode 0644: a private key others can read (chmod o-rwx)");
    std::filesystem::remove(readable);

    // A readable copy for nobody to drop.
    const std::string source = folder.path() + "/other-copy.pem";
    std::filesystem::copy_file(keys.other, source);
    ::chmod(source.c_str(), 0644);
    ::chmod(dir.c_str(), 01777);
    const std::string dropped = dir + "/2-dropped.pem";
    const std::string plant = "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c 'umask "
                              "077 && cat " +
                              source + " > " + dropped + "'";
    ASSERT_EQ(std::system(plant.c_str()), 0);
    refused_on_sighup(dir + ": mode 1777: a key folder others can write, sticky or not");

    ::chmod(dir.c_str(), 0700);
    refused_on_sighup(dropped + ": owned by uid 65534, neither this service's user (uid 0) nor "
                                "root");

    // Without it the set loads again: the refusals were the planted key's.
    std::filesystem::remove(dropped);
    d.signal(SIGHUP);
    EXPECT_TRUE(d.wait_log("reloaded", 3s)) << d.log();
    EXPECT_EQ(request_status(d.address(), blind), 200);
}

} // namespace

} // namespace chaum_test
