// The registry key wrapper against Wine's registry.
#include "registry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "xlib.h"

namespace {

const char kKey[] = "SOFTWARE\\Halvorn\\LumettaRegistryTest";

class Registry : public testing::Test {
protected:
    // Cleaning before as well as after keeps a key left by an aborted run from turning "created"
    // into "opened existing".
    void SetUp() override { Remove(); }
    void TearDown() override { Remove(); }
    static void Remove() {
        // The subkey goes first, since Windows NT systems refuse to delete a key that still has
        // subkeys. Results are ignored because either key may be absent.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kKey) + "\\Sub").c_str());
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey);
    }
    static uint32_t Create(CxRegistryKey& key, const char* path = kKey) {
        return key.Create(CxRegRoot(kCxHkeyLocalMachine), path, nullptr, kCxRegOptionNonVolatile,
                          kCxKeyAllAccess, nullptr);
    }
    // The code of the registry exception `op` throws; 0 when it throws none.
    static uint32_t ThrownCode(const std::function<void()>& op) {
        // Raising a CxException prints its message, so output is captured to keep it out of the
        // test log. Both return paths end the capture, as gtest allows one at a time; an exception
        // of another type would leave it running.
        testing::internal::CaptureStdout();
        try {
            op();
        } catch (const CxException& e) {
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(e.flags, kCxRegistryError);
            return e.code;
        }
        testing::internal::GetCapturedStdout();
        return 0;
    }
};

TEST_F(Registry, CreateThenReopenAndRoundTrip) {
    CxRegistryKey key;
    EXPECT_EQ(Create(key), kCxRegCreatedNewKey);
    EXPECT_EQ(key.SetDword("VideoQuality", 0x12345678), 0u);
    EXPECT_EQ(Create(key), kCxRegOpenedExistingKey); // closes the first handle first
    ASSERT_NE(key.Handle(), nullptr);
    uint32_t value = 0;
    EXPECT_EQ(key.QueryDword("VideoQuality", &value), 0u);
    EXPECT_EQ(value, 0x12345678u);
    key.Close(1);
    EXPECT_EQ(key.Handle(), nullptr);

    // A second object reads the value back, which shows it came from the registry and not from
    // state kept in the first.
    CxRegistryKey reader;
    EXPECT_EQ(reader.Open(CxRegRoot(kCxHkeyLocalMachine), kKey, kCxKeyAllAccess), 0u);
    value = 0;
    reader.QueryDword("VideoQuality", &value);
    EXPECT_EQ(value, 0x12345678u);
    // Destruction closes the key: Wine can then delete it.
}

TEST_F(Registry, FailuresThrowTheWin32Result) {
    CxRegistryKey key;
    Create(key);
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    key.SetValue("Long", kCxRegBinary, eight, sizeof eight);
    uint32_t value = 0;
    EXPECT_EQ(ThrownCode([&] { key.QueryDword("Missing", &value); }),
              uint32_t(ERROR_FILE_NOT_FOUND));
    // Eight stored bytes do not fit the four of a DWORD, so the system's own error comes through
    // instead of a truncated value.
    EXPECT_EQ(ThrownCode([&] { key.QueryDword("Long", &value); }), uint32_t(ERROR_MORE_DATA));

    // A failed Open leaves the object closed, the key it held closed first.
    EXPECT_EQ(ThrownCode([&] {
                  key.Open(CxRegRoot(kCxHkeyLocalMachine), "SOFTWARE\\Halvorn\\NoSuchKey",
                           kCxKeyRead);
              }),
              uint32_t(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(key.Handle(), nullptr);
    // Closing a closed key passes the null handle to the system.
    EXPECT_EQ(ThrownCode([&] { key.Close(0); }), uint32_t(ERROR_INVALID_HANDLE));
}

TEST_F(Registry, DwordFromFourRawBytes) {
    CxRegistryKey key;
    Create(key);
    // Least significant byte first: 78 56 34 12 reads as 0x12345678. QueryDword accepts the value
    // by its size, even though its type is binary.
    const uint8_t bytes[4] = {0x78, 0x56, 0x34, 0x12};
    key.SetValue("Raw", kCxRegBinary, bytes, sizeof bytes);
    uint32_t value = 0;
    EXPECT_EQ(key.QueryDword("Raw", &value), 0u);
    EXPECT_EQ(value, 0x12345678u);

    // size carries the buffer's capacity in and the number of bytes stored out.
    uint32_t type = 0, read = 0, size = sizeof read;
    key.QueryValue("Raw", &type, &read, &size);
    EXPECT_EQ(type, uint32_t(REG_BINARY));
    EXPECT_EQ(size, 4u);
}

TEST_F(Registry, OpenOnAnOpenObjectSwitchesKeys) {
    CxRegistryKey key;
    Create(key);
    key.SetDword("Where", 1);
    CxRegistryKey sub;
    Create(sub, (std::string(kKey) + "\\Sub").c_str());
    sub.SetDword("Where", 2);
    sub.Close(0);

    key.Open(CxRegRoot(kCxHkeyLocalMachine), (std::string(kKey) + "\\Sub").c_str(),
             kCxKeyAllAccess);
    uint32_t value = 0;
    key.QueryDword("Where", &value);
    // The parent key holds 1 under the same name, so 2 proves that the object now refers to the
    // subkey.
    EXPECT_EQ(value, 2u);
}

} // namespace
