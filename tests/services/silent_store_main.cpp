// SPDX-License-Identifier: Apache-2.0
// chaum_test_silent_store: the silent store (silent_store.hpp) as a process
// of its own, for the load script:
//   chaum_test_silent_store --server URL
// passes connections through to the PostgreSQL server at URL (the tests'
// postgresql:///DB?host=FOLDER form) until SIGUSR1, then passes nothing;
// SIGTERM or SIGINT closes every connection and ends it. It prints
//   silent_store: listening on 127.0.0.1:PORT url=URL
// once it listens, URL reaching the server through it.
#include <csignal>
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "silent_store.hpp"

int main(int argc, char **argv) {
    std::string server;
    CLI::App app{"A PostgreSQL server that goes silent on SIGUSR1", "chaum_test_silent_store"};
    app.add_option("--server", server, "the server's URL")->required();
    CLI11_PARSE(app, argc, argv);
    sigset_t signals;
    sigemptyset(&signals);
    for (const int s : {SIGUSR1, SIGTERM, SIGINT})
        sigaddset(&signals, s);
    // Blocked before the thread starts, so that only sigwait sees them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    chaum_test::silent_store store(server);
    if (!store.ok()) {
        std::fprintf(stderr, "chaum_test_silent_store: cannot listen\n");
        return 1;
    }
    std::printf("silent_store: listening on 127.0.0.1:%u url=%s\n", store.port(),
                store.url("").c_str());
    std::fflush(stdout);
    for (;;) {
        int got = 0;
        if (sigwait(&signals, &got) != 0 || got != SIGUSR1)
            return 0;
        store.silence();
        std::printf("silent_store: silent\n");
        std::fflush(stdout);
    }
}
