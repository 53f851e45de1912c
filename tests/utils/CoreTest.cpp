/*
 * Tests three basic utilities through their public calls: conversion of UUIDs between bytes and
 * text, a vector whose capacity is set once, and reading a file up to a size limit. Failures are
 * checked by exact message or error code, so a change of wording in the utilities has to be made
 * here too.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "quelto/utils/core/FixedVector.hpp"
#include "quelto/utils/core/ReadFile.hpp"
#include "quelto/utils/core/Uuid.hpp"

namespace {

using quelto::utils::core::FixedVector;
using quelto::utils::core::Uuid;
using quelto::utils::core::readWholeFile;

TEST(Uuid, TextRoundTrip) {
    constexpr std::uint8_t raw[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                      0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};
    // Being constexpr, this also requires that the conversion from raw bytes works at compile
    // time.
    constexpr Uuid fixed = Uuid::fromRawData(raw);
    EXPECT_EQ(fixed.toString(), "01234567-89ab-cdef-1032-547698badcfe");
    // Upper-case digits are accepted on input, while toString writes lower case.
    EXPECT_EQ(Uuid::fromString("01234567-89AB-CDEF-1032-547698BADCFE"), fixed);

    Uuid a = Uuid::create(), b = Uuid::create();
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a.toString().size(), 36u);
    EXPECT_EQ(a.rawData()[6] >> 4, 4);           // version 4
    EXPECT_EQ(a.rawData()[8] & 0xC0, 0x80);      // variant 1
    EXPECT_EQ(Uuid::fromString(a.toString().view()), a);

    // In order: empty, one digit short, a wrong separator, a digit that is not hexadecimal, and
    // one digit too many.
    for (const char* bad : {"", "01234567-89ab-cdef-1032-547698badcf", "01234567x89ab-cdef-1032-547698badcfe",
                            "0123456g-89ab-cdef-1032-547698badcfe", "01234567-89ab-cdef-1032-547698badcfe0"})
        EXPECT_FALSE(Uuid::fromString(bad)) << bad;
}

TEST(FixedVector, GrowthZeroFillsAndCapacityIsFixed) {
    FixedVector<std::uint8_t> v(4);
    ASSERT_NE(v.data(), nullptr);  // mappable while empty
    v.resize(2);
    v[0] = 0xAA;
    v[1] = 0xBB;
    // Shrinking to 1 leaves the old 0xBB behind the end. Growing to 4 must bring that slot back as
    // 0, not with its former value.
    v.resize(1);
    v.resize(4);
    EXPECT_EQ(std::vector<std::uint8_t>(v.begin(), v.end()), (std::vector<std::uint8_t>{0xAA, 0, 0, 0}));
    try {
        v.resize(5);
        FAIL() << "grew beyond capacity";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "quelto::utils::core::FixedVector: size 5 exceeds capacity of 4");
    }
    // The refused resize leaves the size as it was.
    EXPECT_EQ(v.size(), 4u);
}

// Up to the limit a file reads whole; one byte more, or a device without
// end, is refused; what cannot be opened keeps its errno.
TEST(ReadWholeFile, ReadsUpToTheLimitAndRefusesMore) {
    const std::string path = testing::TempDir() + "read-whole-file.bin";
    const std::string content(200000, 'x');
    std::ofstream(path, std::ios::binary) << content;
    EXPECT_EQ(readWholeFile(path), content);
    EXPECT_EQ(readWholeFile(path, content.size()), content);
    EXPECT_EQ(readWholeFile("/dev/null"), "");
    // The limit appears in the largest unit that fits these cases: 199999 stays in bytes, 1024 is
    // 1 KiB and 3 << 20 is 3 MiB.
    struct Case {
        std::string path;
        std::size_t limit;
        std::string message;
    } tooLarge[] = {
        {path, content.size() - 1, "larger than 199999 bytes"},
        {"/dev/zero", 1024, "larger than 1 KiB"},
        {"/dev/zero", std::size_t{3} << 20, "larger than 3 MiB"},
    };
    for (const auto& c : tooLarge) {
        SCOPED_TRACE(c.path);
        try {
            // /dev/zero never reports an end, so the call can only return if the limit is enforced
            // while reading.
            readWholeFile(c.path, c.limit);
            ADD_FAILURE() << "read";
        } catch (const quelto::utils::core::FileTooLarge& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // The file must be gone before the next loop, which expects ENOENT for the same path. The
    // directory in the second pair gives EISDIR.
    std::remove(path.c_str());
    for (const auto& [file, error] : {std::pair{path, ENOENT}, std::pair{testing::TempDir(), EISDIR}}) {
        try {
            readWholeFile(file);
            ADD_FAILURE() << file;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), error) << file;
        }
    }
}

}  // namespace
