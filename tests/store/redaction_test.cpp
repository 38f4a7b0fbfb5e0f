// SPDX-License-Identifier: Apache-2.0
// No password of a location ever shows: not in what the store prints of the
// location, nor in the back end's explanation of a failure to open it. The
// cases are URLs that libpq reads as carrying a password, spelt every way it
// reads one, and URLs a reader would take for one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <chaum/store.h>
#include <chaum/store.hpp>

namespace {

struct redaction {
    const char *name;
    const char *location;
    const char *shown;
    std::vector<const char *> secrets;
};

// A server that is not there: every open fails, after libpq has read the URL.
#define NOWHERE "/postgres?host=/nonexistent"

const redaction cases[] = {
    // The URLs that libpq reads as carrying a password.
    {"user information",
     "postgresql://chaum:hunter2@" NOWHERE,
     "postgresql://chaum:***@" NOWHERE,
     {"hunter2"}},
    {"password parameter",
     "postgresql://" NOWHERE "&password=hunter2",
     "postgresql://" NOWHERE "&password=***",
     {"hunter2"}},
    {"question mark in the password",
     "postgresql://chaum:hun?ter2@" NOWHERE,
     "postgresql://chaum:***@" NOWHERE,
     {"hun?ter2", "ter2"}},
    {"percent-encoded parameter name",
     "postgresql://" NOWHERE "&%70assword=hunter2",
     "postgresql://" NOWHERE "&%70assword=***",
     {"hunter2"}},
    {"sslpassword",
     "postgresql://" NOWHERE "&sslpassword=hunter2",
     "postgresql://" NOWHERE "&sslpassword=***",
     {"hunter2"}},
    {"invalid escape, which libpq's error echoes",
     "postgresql://chaum:hunter2%zz@" NOWHERE,
     "postgresql://chaum:***@" NOWHERE,
     {"hunter2"}},
    {"percent-encoded password",
     "postgresql://" NOWHERE "&password=%68unter2",
     "postgresql://" NOWHERE "&password=***",
     {"%68unter2", "unter2"}},
    {"at sign in the password",
     "postgres://v:hunt@er2@" NOWHERE,
     "postgres://v:***@" NOWHERE,
     {"hunt", "er2@"}},
    // URLs whose secret libpq reads otherwise, or refuses.
    {"slash in the password",
     "postgresql://chaum:hun/ter2@" NOWHERE,
     "postgresql://chaum:***@" NOWHERE,
     {"hun/ter2", "hun"}},
    {"encoded sslpassword name",
     "postgresql://" NOWHERE "&ssl%70assword=hunter2",
     "postgresql://" NOWHERE "&ssl%70assword=***",
     {"hunter2"}},
    {"mistyped parameter",
     "postgresql://" NOWHERE "&pasword=hunter2",
     "postgresql://" NOWHERE "&pasword=***",
     {"hunter2"}},
    {"invalid escape in a name",
     "postgresql://" NOWHERE "&pass%zzword=hunter2",
     "postgresql://" NOWHERE "&pass%zzword=***",
     {"hunter2"}},
    {"invalid escape in the password",
     "postgresql://" NOWHERE "&password=hunter2%zz",
     "postgresql://" NOWHERE "&password=***",
     {"hunter2"}},
    {"both places",
     "postgresql://v:hunter2@db/t?password=hunter3",
     "postgresql://v:***@db/t?password=***",
     {"hunter2", "hunter3"}},
    {"the store's own options",
     "postgresql://v:hunter2@" NOWHERE "&durability=normal&timeout=5",
     "postgresql://v:***@" NOWHERE "&durability=normal&timeout=5",
     {"hunter2"}},
    // Nothing to hide.
    {"path", "/var/lib/spent.db?durability=normal", "/var/lib/spent.db?durability=normal", {}},
    {"user alone",
     "postgresql://verifier@db/tokens?sslmode=verify-full",
     "postgresql://verifier@db/tokens?sslmode=verify-full",
     {}},
    {"no authority", "postgresql:///tokens?host=/run/pg", "postgresql:///tokens?host=/run/pg", {}},
    {"at sign in a value", "postgresql://db/t?user=a@b", "postgresql://db/t?user=a@b", {}},
};

bool holds(const std::string &text, const std::vector<const char *> &secrets) {
    for (const char *secret : secrets)
        if (text.find(secret) != std::string::npos)
            return true;
    return false;
}

TEST(StoreRedaction, ShowsNoPasswordOfAnySpelling) {
    for (const redaction &c : cases) {
        char out[256];
        const int len = chaum_store_redact_location(c.location, out, sizeof out);
        EXPECT_STREQ(out, c.shown) << c.name;
        EXPECT_EQ(len, static_cast<int>(std::strlen(c.shown))) << c.name;
        EXPECT_EQ(chaum::store::redacted(c.location), c.shown) << c.name;
        if (c.secrets.empty())
            continue;
        EXPECT_FALSE(holds(out, c.secrets)) << c.name << ": " << out;
        // Open it: whatever libpq or the server says stays without it.
        chaum_store *s = nullptr;
        EXPECT_LT(chaum_store_open(&s, c.location, CHAUM_STORE_OPEN_CREATE), 0) << c.name;
        EXPECT_EQ(s, nullptr);
        EXPECT_FALSE(holds(chaum_store_detail(), c.secrets))
            << c.name << ": " << chaum_store_detail();
        chaum::result<chaum::store> opened = chaum::store::open(c.location);
        ASSERT_FALSE(opened) << c.name;
        EXPECT_FALSE(holds(opened.error().message, c.secrets))
            << c.name << ": " << opened.error().message;
    }
}

// libpq's own words for a URL it cannot read are not repeated: the store's
// are, and they name an unknown parameter only by its name.
TEST(StoreRedaction, RefusesAnUnreadableUrlInItsOwnWords) {
    struct unreadable {
        const char *location;
        const char *detail;
    };
    const unreadable cases[] = {
        {"postgresql://chaum:hunter2%zz@" NOWHERE, "a '%' that is not followed by two hex digits"},
        {"postgresql://" NOWHERE "&no_such_parameter=1", "a parameter it does not know: "
                                                         "no_such_parameter"},
        {"postgresql://" NOWHERE "&hunter2", "a parameter without '='"},
    };
    for (const unreadable &c : cases) {
        chaum_store *s = nullptr;
        EXPECT_EQ(chaum_store_open(&s, c.location, 0), CHAUM_STORE_ERR_LOCATION) << c.location;
        const std::string detail = chaum_store_detail();
        EXPECT_EQ(detail, std::string("libpq cannot read the URL: ") + c.detail);
    }
}

TEST(StoreRedaction, CutsToFitAndMeasures) {
    char small[12];
    EXPECT_EQ(chaum_store_redact_location("postgresql://v:p@db/t", small, sizeof small), 23);
    EXPECT_STREQ(small, "postgresql:");
    EXPECT_EQ(chaum_store_redact_location("abc", nullptr, 0), 3);
    EXPECT_EQ(chaum_store_redact_location(nullptr, small, sizeof small), TESSERA_ERR_NULL);
    EXPECT_EQ(chaum_store_redact_location("abc", nullptr, 4), TESSERA_ERR_NULL);
}

} // namespace
