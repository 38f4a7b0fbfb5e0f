// key-id: the key's id, SHA-256 of its DER SubjectPublicKeyInfo, in hex.
#include <cstdio>

#include "commands.hpp"

namespace chaum_token {
namespace {

status run_key_id(const std::string &path) {
    pkey_ptr key;
    if (const status rc = read_key(path, key); rc != status::ok)
        return rc;
    const bytes id = key_id(key.get());
    if (id.empty())
        return report(status::software, path, "has no key id");
    std::printf("%s\n", to_hex(id).c_str());
    return status::ok;
}

} // namespace

command add_key_id(CLI::App &program) {
    auto path = std::make_shared<std::string>();
    CLI::App *app = program.add_subcommand("key-id", "print a key's id in hex");
    app->add_option("--key", *path, "a key file, private or public")->required();
    return {app, [path] { return run_key_id(*path); }};
}

} // namespace chaum_token
