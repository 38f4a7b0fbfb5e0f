// SPDX-License-Identifier: Apache-2.0
// chaum_test_tokens: tokens for the services' shell tests and load runs.
//   chaum_test_tokens --key FILE [--issuer-name N] [--origin-info O]
//                     [--context-value V] --count N [--threads T]
//       prints N Authorization values, one a line, signed locally;
//   chaum_test_tokens --key FILE --request-out FILE
//       writes one token request (binary), for a POST body.
#include <cstdio>
#include <fstream>

#include <CLI/CLI.hpp>

#include "token_maker.hpp"

int main(int argc, char **argv) {
    std::string key_file, request_out, context;
    chaum_test::challenge_fields fields;
    std::size_t count = 0;
    unsigned threads = 1;
    CLI::App app{"Tokens for the services' tests", "chaum_test_tokens"};
    app.add_option("--key", key_file, "a key file of the daemons' form")->required();
    app.add_option("--issuer-name", fields.issuer_name, "the challenge's issuer name");
    app.add_option("--origin-info", fields.origin_info, "the challenge's origin info");
    app.add_option("--context-value", context, "the header value whose SHA-256 is the context");
    app.add_option("--count", count, "tokens to print");
    app.add_option("--threads", threads, "threads that sign");
    app.add_option("--request-out", request_out, "write one token request here instead");
    CLI11_PARSE(app, argc, argv);
    if (app.count("--context-value") > 0)
        fields.context_value = context;
    if (!request_out.empty()) {
        chaum_test::token_maker maker(key_file, fields);
        const chaum::bytes request = maker.request().request;
        std::ofstream out(request_out, std::ios::binary);
        out.write(reinterpret_cast<const char *>(request.data()),
                  static_cast<std::streamsize>(request.size()));
        return out ? 0 : 1;
    }
    for (const std::string &line : chaum_test::mint_many(key_file, fields, count, threads))
        std::printf("%s\n", line.c_str());
    return 0;
}
