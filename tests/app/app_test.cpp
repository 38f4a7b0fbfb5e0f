// SPDX-License-Identifier: Apache-2.0
// The chaum program as a user runs it: its options, its messages on standard
// error, its result line on standard output, and its exit status.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/output.hpp"

extern char **environ;

namespace {

using test_support::contents;
using test_support::lines_of;

constexpr int usage_status = 1;
constexpr int ran_status = 0;

const std::string usage = "usage:\tchaum [-v|-t|-k <bits>]\n";
const std::string short_usage = "short usage:\n\n" + usage;

struct run_result {
    std::string out;
    std::string err;
    int status = -1;
};

// Runs the program with |args| and the extra environment entries |env|, its
// standard output and error going to files of their own.
run_result run_chaum(const std::vector<std::string> &args,
                     const std::vector<std::string> &env = {}) {
    run_result result;
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    if (out == nullptr || err == nullptr)
        std::abort();
    std::vector<std::string> owned = {CHAUM_APP_PATH};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &arg : owned)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> owned_env = env;
    std::vector<char *> envp;
    for (std::string &entry : owned_env)
        envp.push_back(entry.data());
    for (char **entry = environ; *entry != nullptr; entry++)
        envp.push_back(*entry);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fileno(out), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fileno(err), STDERR_FILENO);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, CHAUM_APP_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int wait_status = 0;
    if (spawned == 0 && waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status))
        result.status = WEXITSTATUS(wait_status);
    result.out = contents(out);
    result.err = contents(err);
    std::fclose(out);
    std::fclose(err);
    return result;
}

using args = std::vector<std::string>;

struct app_case {
    const char *name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

const app_case app_cases[] = {
    {"no_arguments", args(), "", short_usage, usage_status},
    {"verbose_without_t", args{"-v"}, "", short_usage, usage_status},
    {"key_size_without_t", args{"-k", "1024"}, "", short_usage, usage_status},
    {"t_alone_runs_at_768", args{"-t"}, "chaum_test( 768 ) = ok\n", "", ran_status},
    {"key_size_337_is_refused", args{"-t", "-k", "337"}, "",
     "key size 337 too small, must be >= 338\n" + usage, usage_status},
    {"key_size_338_runs", args{"-t", "-k", "338"}, "chaum_test( 338 ) = ok\n", "", ran_status},
    {"non_numeric_key_size_is_0", args{"-t", "-k", "abc"}, "",
     "key size 0 too small, must be >= 338\n" + usage, usage_status},
    {"negative_key_size", args{"-t", "-k", "-5"}, "",
     "key size -5 too small, must be >= 338\n" + usage, usage_status},
    {"the_last_k_wins", args{"-k", "512", "-k", "1024", "-t"}, "chaum_test( 1024 ) = ok\n", "",
     ran_status},
    {"k_joined_to_its_number_and_grouped_after_t", args{"-tk338"}, "chaum_test( 338 ) = ok\n", "",
     ran_status},
    {"unknown_option_before_t", args{"-x", "-t"}, "", "error: unrecognized option -x\n\n" + usage,
     usage_status},
    {"the_first_error_ends_option_reading", args{"-t", "-q", "-k"}, "",
     "error: unrecognized option -q\n\n" + usage, usage_status},
    {"k_without_its_argument", args{"-t", "-k"}, "",
     "error: option -k missing argument\n\n" + usage, usage_status},
    {"k_takes_t_as_its_argument", args{"-k", "-t"}, "", short_usage, usage_status},
};

TEST(App, OptionsMessagesAndStatus) {
    for (const app_case &c : app_cases) {
        SCOPED_TRACE(c.name);
        const run_result r = run_chaum(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// 3 key lines, 9 of the request, 2 each of signing and unblinding, 2 for each
// of the three checks, then the result line.
// A failed self-test's result: status 0, nothing on standard error, and one
// line that starts with |prefix| and ends in a line number.
void expect_failure_line(const run_result &r, const std::string &prefix) {
    EXPECT_EQ(r.status, ran_status);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
    const std::string line = r.out.substr(prefix.size());
    EXPECT_GT(std::atoi(line.c_str()), 0) << r.out;
    EXPECT_EQ(line.find_first_not_of("0123456789"), line.size() - 1) << r.out;
    EXPECT_EQ(line.back(), '\n') << r.out;
}

// A size above the largest key is the self-test's to refuse, at once.
TEST(App, AKeySizeAboveTheLargestIsReportedInTheResultLine) {
    expect_failure_line(run_chaum({"-t", "-k", "100000"}),
                        "chaum_test( 100000 ) = argument too large at chaum/selftest.cpp:");
}

TEST(App, GroupedTvPrintsTheTraceBeforeTheResultLine) {
    constexpr std::size_t trace_lines = 3 + 9 + 2 + 2 + 3 * 2;
    const run_result r = run_chaum({"-tv"});
    EXPECT_EQ(r.status, ran_status);
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), trace_lines + 1) << r.out;
    EXPECT_EQ(lines[0], "e = 10001");
    EXPECT_EQ(lines[1].rfind("d = ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("n = ", 0), 0u);
    EXPECT_EQ(lines[3], "# s = msg = pad || serial || h(serial)");
    EXPECT_EQ(lines.back(), "chaum_test( 768 ) = ok");
}

// A dependency configured to offer no algorithms makes key generation fail:
// the result line names the error and its site, and the status is still 0.
TEST(App, AFailedSelfTestIsReportedInTheResultLine) {
    char path[] = "/tmp/chaum-app-test-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    static const char config[] = "openssl_conf = init\n"
                                 "[init]\n"
                                 "providers = providers\n"
                                 "[providers]\n"
                                 "null = null\n"
                                 "[null]\n"
                                 "activate = 1\n";
    ASSERT_EQ(write(fd, config, sizeof config - 1), static_cast<ssize_t>(sizeof config - 1));
    close(fd);
    const run_result r = run_chaum({"-t"}, {std::string("OPENSSL_CONF=") + path});
    unlink(path);
    expect_failure_line(r, "chaum_test( 768 ) = math lib error at chaum/selftest.cpp:");
}

} // namespace
