// SPDX-License-Identifier: Apache-2.0
// chaum_test_tokens: tokens for the services' shell tests and load runs.
//   chaum_test_tokens --key FILE [--issuer-name N] [--origin-info O]
//                     [--context-value V] --count N [--threads T]
//       prints N Authorization values, one a line, signed locally;
//   chaum_test_tokens --key FILE --request-out FILE [--extensions-hex HEX]
//       writes one token request (binary), for a POST body; a 0xDA7A
//       request under the Extensions list HEX instead of the maker's own.
#include <cstdio>
#include <fstream>
#include <string>

#include <CLI/CLI.hpp>

#include "token_maker.hpp"

int main(int argc, char **argv) {
    std::string key_file, request_out, context, extensions_hex;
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
    app.add_option("--extensions-hex", extensions_hex, "the 0xDA7A request's Extensions list");
    CLI11_PARSE(app, argc, argv);
    if (app.count("--context-value") > 0)
        fields.context_value = context;
    if (!request_out.empty()) {
        chaum_test::token_maker maker(key_file, fields);
        if (!extensions_hex.empty()) {
            chaum::bytes list;
            for (std::size_t i = 0; i + 1 < extensions_hex.size(); i += 2)
                list.push_back(static_cast<unsigned char>(
                    std::stoi(extensions_hex.substr(i, 2), nullptr, 16)));
            maker.set_extensions(list);
        }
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
