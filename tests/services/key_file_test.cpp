// SPDX-License-Identifier: Apache-2.0
// Key files that cannot be planted: a table of file modes, folder modes,
// owners and sticky folders, each read as --key FILE or --key-dir DIR would
// read it, with the refusal it must give (the mode or owner named) or none.
// The owner cases need a second user: `nobody`, whose files root makes and
// as whom a child process reads.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/key_file.hpp"
#include "daemon_process.hpp"
#include "service_fixture.hpp"

namespace {

namespace svc = chaum_service;
using namespace chaum_test;

enum class who { root, nobody };

struct access_case {
    const char *name;
    bool as_folder; // read_key_folder of the folder, else read_key_file of the file
    mode_t folder_mode;
    mode_t file_mode;
    svc::key_kind kind;
    who folder_owner;
    who file_owner;
    who reader;
    const char *refusal;    // a part of the refusal, nullptr: the key reads
    bool of_folder = false; // the refusal names the folder, not the file
};

constexpr auto priv = svc::key_kind::private_key;
constexpr auto pub = svc::key_kind::public_key;
constexpr auto root = who::root;
constexpr auto nobody = who::nobody;

const access_case access_cases[] = {
    {"a private key 0600", false, 0700, 0600, priv, root, root, root, nullptr},
    {"a private key 0640: its group reads it", false, 0755, 0640, priv, root, root, root, nullptr},
    {"a private key 0644", false, 0755, 0644, priv, root, root, root,
     "mode 0644: a private key others can read"},
    {"a private key 0604", false, 0755, 0604, priv, root, root, root,
     "mode 0604: a private key others can read"},
    {"a private key 0620", false, 0755, 0620, priv, root, root, root,
     "mode 0620: a key file others can write"},
    {"a public key 0644", false, 0755, 0644, pub, root, root, root, nullptr},
    {"a public key 0646", false, 0755, 0646, pub, root, root, root,
     "mode 0646: a key file others can write"},
    {"a key folder 0755", true, 0755, 0600, priv, root, root, root, nullptr},
    {"a key folder 0770", true, 0770, 0600, priv, root, root, root,
     "mode 0770: a key folder others can write", true},
    {"a key folder 0777", true, 0777, 0600, priv, root, root, root,
     "mode 0777: a key folder others can write", true},
    {"a sticky key folder 1777", true, 01777, 0600, priv, root, root, root,
     "mode 1777: a key folder others can write, sticky or not", true},
    {"a key folder of 0600 files with one 0644", true, 0700, 0644, priv, root, root, root,
     "mode 0644: a private key others can read"},
    {"a key file in a folder 0777", false, 0777, 0600, priv, root, root, root,
     "mode 0777: a key folder others can write", true},
    {"a key file of its own in a sticky folder 1777", false, 01777, 0600, priv, root, root, root,
     nullptr},
    {"a key file of nobody, read by root", false, 0755, 0600, priv, root, nobody, root,
     "owned by uid 65534, neither this service's user (uid 0) nor root"},
    {"a key file of nobody in a sticky folder", false, 01777, 0600, priv, root, nobody, root,
     "owned by uid 65534"},
    {"a key folder of nobody, read by root", true, 0755, 0600, priv, nobody, root, root,
     "owned by uid 65534", true},
    {"nobody's own key, read by nobody", false, 0755, 0600, priv, root, nobody, nobody, nullptr},
    {"root's key 0640 of nobody's group, read by nobody", true, 0755, 0640, priv, root, root,
     nobody, nullptr},
    {"a key folder of nobody, read by nobody", true, 0700, 0600, priv, nobody, nobody, nobody,
     nullptr},
};

struct nobody_ids {
    uid_t uid;
    gid_t gid;
};

std::optional<nobody_ids> find_nobody() {
    const passwd *user = ::getpwnam("nobody");
    if (user == nullptr)
        return std::nullopt;
    return nobody_ids{user->pw_uid, user->pw_gid};
}

// What reading |c|'s key gives: empty when it reads, else the refusal; as
// nobody in a child process of its own.
std::string read_as(const access_case &c, const std::string &folder, const std::string &file,
                    const nobody_ids &ids) {
    const auto attempt = [&] {
        std::string why;
        const bool read = c.as_folder ? svc::read_key_folder(folder, c.kind, why).has_value()
                                      : svc::read_key_file(file, c.kind, why).has_value();
        return read ? std::string() : "refused: " + why;
    };
    if (c.reader == root)
        return attempt();
    int out[2];
    if (::pipe(out) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string answer = "cannot become nobody";
        if (::setgroups(0, nullptr) == 0 && ::setgid(ids.gid) == 0 && ::setuid(ids.uid) == 0)
            answer = attempt();
        const ssize_t written = ::write(out[1], answer.data(), answer.size());
        ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    ::close(out[1]);
    std::string answer;
    char chunk[512];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
        answer.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return answer;
}

TEST(KeyFileAccess, RefusesWhatOthersCanWriteOrReadAndWhatOthersOwn) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the owner cases need root, to give files to nobody";
    const std::optional<nobody_ids> ids = find_nobody();
    if (!ids)
        GTEST_SKIP() << "no user nobody to own files and read them";
    const temp_folder base;
    // nobody reads below it.
    ::chmod(base.path().c_str(), 0755);
    int n = 0;
    for (const access_case &c : access_cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = base.path() + "/case" + std::to_string(n++);
        std::filesystem::create_directory(folder);
        const std::string file = write_key_file(folder, "key.pem", "keys/rsa-2048.pem", "");
        const auto uid_of = [&](who w) { return w == root ? uid_t{0} : ids->uid; };
        // The group is nobody's, so that a reader of that group reads 0640.
        ASSERT_EQ(::chown(file.c_str(), uid_of(c.file_owner), ids->gid), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
        ASSERT_EQ(::chown(folder.c_str(), uid_of(c.folder_owner), ids->gid), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        const std::string answer = read_as(c, folder, file, *ids);
        if (c.refusal == nullptr) {
            EXPECT_EQ(answer, "");
            continue;
        }
        EXPECT_NE(answer.find(c.refusal), std::string::npos) << answer;
        // The refusal starts with the path it is about.
        const std::string path = c.of_folder ? folder : file;
        EXPECT_EQ(answer.rfind("refused: " + path + ": ", 0), 0u) << answer;
    }
}

TEST(KeyFileAccess, FollowsNoLinkInAStickyFolderAndSkipsWhatIsNoFile) {
    const temp_folder base;
    const std::string sticky = base.path() + "/tmp";
    std::filesystem::create_directory(sticky);
    const std::string target = write_key_file(base.path(), "real.pem", "keys/rsa-2048.pem", "");
    std::filesystem::create_symlink(target, sticky + "/key.pem");
    std::string why;
    // In a folder of its owner's alone, a link is the owner's choice.
    EXPECT_TRUE(svc::read_key_file(sticky + "/key.pem", priv, why)) << why;
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    EXPECT_FALSE(svc::read_key_file(sticky + "/key.pem", priv, why));
    EXPECT_EQ(why, sticky + "/key.pem: a symbolic link in a folder others can write");

    // A FIFO named like a key in a key folder is skipped, not waited on.
    const std::string dir = base.path() + "/keys";
    std::filesystem::create_directory(dir);
    write_key_file(dir, "1.pem", "keys/rsa-2048.pem", "");
    ASSERT_EQ(::mkfifo((dir + "/2.pem").c_str(), 0600), 0);
    std::filesystem::create_directory(dir + "/3.pem");
    const auto keys = svc::read_key_folder(dir, priv, why);
    ASSERT_TRUE(keys) << why;
    ASSERT_EQ(keys->size(), 1u);
    EXPECT_EQ(keys->front().path, dir + "/1.pem");
    EXPECT_FALSE(svc::read_key_file(dir + "/2.pem", priv, why));
    EXPECT_EQ(why, dir + "/2.pem: not a regular file");
}

} // namespace
