// SPDX-License-Identifier: Apache-2.0
// Record files as chaum-token and a service exchange them: what each reader
// refuses, what each writer writes back, and the token ids of each scheme
// against digests computed apart.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "privacypass.h"
#include "records.hpp"
#include "support/bytes.hpp"

namespace {

namespace rec = chaum::records;
using test_support::bytes;
using test_support::hex;

// Checks how record files, headers and tokens are read and written, against bytes and digests set
// out in the tests. Cases that differ only in their data sit in tables run by one loop, which
// prints the case's name on a failure, and sample_header supplies the headers that are read back
// or damaged. A result carries a value or an error code, and the value of next or read_header may
// itself be empty, so there are two levels to test. Expected token ids come from OpenSSL through
// digest, not from token_id itself.
struct framing_case {
    const char *name;
    bytes file;
    rec::encoding encoding;
    std::size_t records; // read before the end or the refusal
    int code;            // 0: read to the end
};

TEST(Records, ReadersRefuseCutEmptyAndMalformedRecords) {
    // A binary record follows its 4-byte big-endian length, so 00000002 bbcc holds two bytes. A
    // text record is a line of base64 without padding: "qg" is 101010 100000, which gives 0xaa and
    // four zero bits left over, and "u8w" gives bbcc. "qh" leaves the bits 0001 instead, and is
    // refused.
    const framing_case cases[] = {
        {"two records", hex("00000001 aa 00000002 bbcc"), rec::encoding::binary, 2, 0},
        {"cut length", hex("00000001 aa 0000"), rec::encoding::binary, 1, TESSERA_ERR_TOO_SMALL},
        {"cut record", hex("00000003 aabb"), rec::encoding::binary, 0, TESSERA_ERR_TOO_SMALL},
        {"empty record", hex("00000001 aa 00000000"), rec::encoding::binary, 1,
         TESSERA_ERR_CORRUPT},
        {"lines", bytes{'q', 'g', '\n', 'u', '8', 'w', '\r', '\n'}, rec::encoding::base64, 2, 0},
        {"last line without newline", bytes{'q', 'g'}, rec::encoding::base64, 1, 0},
        {"empty line", bytes{'q', 'g', '\n', '\n', 'q', 'g'}, rec::encoding::base64, 1,
         TESSERA_ERR_CORRUPT},
        {"padding", bytes{'q', 'g', '=', '=', '\n'}, rec::encoding::base64, 0, TESSERA_ERR_CORRUPT},
        {"leftover bits", bytes{'q', 'h', '\n'}, rec::encoding::base64, 0, TESSERA_ERR_CORRUPT},
        {"4k + 1 characters", bytes{'q', 'g', 'q', 'g', 'q'}, rec::encoding::base64, 0,
         TESSERA_ERR_CORRUPT},
        {"one character", bytes{'q', '\n'}, rec::encoding::base64, 0, TESSERA_ERR_CORRUPT},
    };
    for (const framing_case &c : cases) {
        rec::reader<bytes> r(c.file, c.encoding);
        int code = 0;
        for (;;) {
            auto next = r.next();
            if (!next) {
                code = next.error().code;
                break;
            }
            // Success with nothing in it is the end of the file, and code stays 0.
            if (!next.value())
                break;
        }
        EXPECT_EQ(code, c.code) << c.name;
        // A refused record is not counted: "empty record" counts the one before it.
        EXPECT_EQ(r.count(), c.records) << c.name;
    }
}

TEST(Records, WritersGiveBackWhatReadersRead) {
    // The length 300 is 0000012c, so the last record needs more than the lowest byte of the length
    // field.
    const std::vector<bytes> records = {hex("aa"), hex("bbcc"), bytes(300, 0x5a)};
    for (rec::encoding e : {rec::encoding::binary, rec::encoding::base64}) {
        auto file = rec::write<bytes>(nullptr, records, e);
        ASSERT_TRUE(file);
        rec::reader<bytes> r(file.value(), e);
        std::vector<bytes> read;
        // A refusal ends this loop just as the end does; if it comes midway, the list read is
        // shorter than records and the comparison fails.
        for (auto next = r.next(); next && next.value(); next = r.next())
            read.push_back(*next.value());
        EXPECT_EQ(read, records);
    }
    // The writer refuses an empty record with the code the reader gives for one.
    EXPECT_EQ(rec::write<bytes>(nullptr, {bytes{}}, rec::encoding::binary).error().code,
              TESSERA_ERR_CORRUPT);
}

rec::header sample_header(const std::string &scheme, bytes info) {
    rec::header h{rec::kind::tokens, scheme, {}, std::move(info)};
    // Counting up from 0 gives neighbouring bytes different values, so a key read back shifted or
    // reordered does not compare equal.
    for (std::size_t i = 0; i < h.key.size(); i++)
        h.key[i] = static_cast<unsigned char>(i);
    return h;
}

TEST(Records, HeaderRoundTripsAndIsToldFromRecords) {
    for (const rec::header &h :
         {sample_header("RSABSSA-SHA384-PSS-Randomized", {}),
          sample_header("RSAPBSSA-SHA384-PSS-Deterministic", {'e', 'p', 'o', 'c', 'h'})}) {
        auto record = rec::header_record(h);
        ASSERT_TRUE(record);
        auto back = rec::read_header(record.value());
        // The first condition rules out a refusal, the second a record that was taken for
        // something other than a header.
        ASSERT_TRUE(back && back.value());
        EXPECT_EQ(back.value()->kind, h.kind);
        EXPECT_EQ(back.value()->scheme, h.scheme);
        EXPECT_EQ(back.value()->key, h.key);
        EXPECT_EQ(back.value()->info, h.info);
    }
    // A request of a file without a header is no header.
    auto none = rec::read_header(hex("0102 aabb"));
    // Finding no header is a success with an empty value, which keeps it apart from the errors
    // that damaged headers give.
    ASSERT_TRUE(none);
    EXPECT_FALSE(none.value());
}

TEST(Records, DamagedHeadersAreRefused) {
    const bytes good =
        rec::header_record(sample_header("RSAPBSSA-SHA384-PSS-Randomized", {'x'})).value();
    struct damage {
        const char *name;
        bytes record;
        int code;
    };
    bytes other_version = good;
    // Index 27 passes a 4-byte length, a 19-byte part and a second length, and lands on the
    // version character. The lengths stay as they were, so only the version is wrong.
    other_version[4 + 19 + 4] = '2';
    bytes other_digest = good;
    // XOR with 1 changes the byte whatever it held, where storing a fixed value could leave it the
    // same.
    other_digest[other_digest.size() - 6] ^= 1;
    bytes unknown_kind = good;
    // One version byte and another 4-byte length further on, index 32 is the first character of
    // the kind.
    unknown_kind[4 + 19 + 4 + 1 + 4] = 'T';
    const damage cases[] = {
        {"a later version", other_version, TESSERA_ERR_UNIMPLEMENTED},
        {"a digest that is not the metadata's", other_digest, TESSERA_ERR_CORRUPT},
        {"an unknown kind", unknown_kind, TESSERA_ERR_CORRUPT},
        {"cut", bytes(good.begin(), good.end() - 1), TESSERA_ERR_CORRUPT},
        {"extended", test_support::cat({good, hex("00")}), TESSERA_ERR_CORRUPT},
    };
    for (const damage &c : cases) {
        auto read = rec::read_header(c.record);
        // This must stop the test, since error is read next and a header that was accepted has
        // none.
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error().code, c.code) << c.name;
    }
}

bytes digest(const bytes &data, const EVP_MD *md) {
    // The buffer takes its size from the digest, 48 bytes for SHA-384 and 32 for SHA-256, because
    // EVP_Digest writes that many without being told the room.
    bytes out(EVP_MD_get_size(md));
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr), 1);
    return out;
}

bytes sha384(const bytes &data) {
    return digest(data, EVP_sha384());
}

TEST(Records, TokenIdsOfEachScheme) {
    const bytes prepared = hex("0102030405");
    const bytes meta = {'e', '7'};
    // This scheme's id is the prepared message itself, not a digest of it.
    EXPECT_EQ(rec::token_id("chaum", {}, prepared).value(), prepared);
    // The metadata passed here leaves no trace in the id, since the scheme hashes the prepared
    // message alone.
    EXPECT_EQ(rec::token_id("RSABSSA-SHA384-PSS-Randomized", meta, prepared).value(),
              sha384(prepared));
    // Here the metadata counts: the hash runs over 00000002, the two bytes of "e7" and the five
    // prepared bytes, 11 in all.
    EXPECT_EQ(rec::token_id("RSAPBSSA-SHA384-PSSZERO-Deterministic", meta, prepared).value(),
              sha384(test_support::cat({hex("00000002"), meta, prepared})));
    EXPECT_EQ(rec::token_id("RSABSSA-SHA384-PSS-Deterministic", {}, {}).value(), sha384({}));
    EXPECT_EQ(rec::token_id("privacypass-other", {}, prepared).error().code,
              TESSERA_ERR_UNIMPLEMENTED);
    // An empty message is refused here but hashed just above, as this id would itself be empty.
    EXPECT_EQ(rec::token_id("chaum", {}, {}).error().code, TESSERA_ERR_TOO_SMALL);
}

// A Privacy Pass token's id is SHA-256 of its token input, the first 98
// bytes, whatever its authenticator and the metadata beside it.
TEST(Records, PrivacyPassTokenIdsCoverTheTokenInput) {
    const bytes input = test_support::cat({hex("0002"), bytes(PRIVACYPASS_TOKEN_INPUT_LEN - 2, 7)});
    const bytes token = test_support::cat({input, bytes(PRIVACYPASS_NK, 9)});
    // Same input, different authenticator: both tokens must get one id, or a second signature
    // would make a spent token look new.
    const bytes other_sig = test_support::cat({input, bytes(PRIVACYPASS_NK, 8)});
    for (const char *name : {CHAUM_RECORDS_PRIVACYPASS, CHAUM_RECORDS_PRIVACYPASS_ZERO}) {
        EXPECT_EQ(rec::token_id(name, {}, token).value(), digest(input, EVP_sha256())) << name;
        EXPECT_EQ(rec::token_id(name, {}, other_sig).value(), digest(input, EVP_sha256())) << name;
    }
    // The type becomes 0xda7a, high byte first, in place of 0x0002, for the scheme with metadata.
    bytes extended = token;
    extended[1] = 0x7a;
    extended[0] = 0xda;
    const bytes meta = hex("0000");
    EXPECT_EQ(rec::token_id(CHAUM_RECORDS_PRIVACYPASS_METADATA, meta, extended).value(),
              rec::token_id(CHAUM_RECORDS_PRIVACYPASS_METADATA, {}, extended).value());
    // One byte short in the authenticator is still refused, although the id does not cover that
    // part.
    EXPECT_EQ(rec::token_id(CHAUM_RECORDS_PRIVACYPASS, {}, bytes(token.begin(), token.end() - 1))
                  .error()
                  .code,
              TESSERA_ERR_CORRUPT);
    EXPECT_EQ(rec::token_id(CHAUM_RECORDS_PRIVACYPASS, {}, {}).error().code, TESSERA_ERR_CORRUPT);
}

TEST(Records, BlindRsaTokenRecordsSplitBack) {
    const bytes prefix(BLINDRSA_PREFIX_LEN, 0x11);
    const bytes message = hex("cafe");
    const bytes sig(256, 0x22);
    const bytes prepared = test_support::cat({prefix, message});
    auto record = rec::blindrsa_token(true, prepared, sig).value();
    // The record puts the message before the prefix, while the prepared message has the prefix
    // first. Each part follows its length: 2, then 32 (0x20), then 256 (0x100), so the record
    // takes 4+2+4+32+4+256 = 302 bytes.
    EXPECT_EQ(record, test_support::cat({hex("00000002"), message, hex("00000020"), prefix,
                                         hex("00000100"), sig}));
    auto parts = rec::split_blindrsa_token(true, record);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts.value().prepared, prepared);
    EXPECT_EQ(bytes(parts.value().message.begin(), parts.value().message.end()), message);
    // The flag must match the one used in writing: without a prefix, a record has two parts, not
    // three.
    EXPECT_FALSE(rec::split_blindrsa_token(false, record));
    // The empty message of a Deterministic variant is an empty part.
    auto empty = rec::split_blindrsa_token(false, rec::blindrsa_token(false, {}, sig).value());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty.value().prepared.empty());
}

} // namespace
