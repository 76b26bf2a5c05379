#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <string>

// Test fixture base: switches LC_ALL to a Turkish single-byte locale (as a
// host may do before loading the plug-in) for one test and restores the
// previous setting afterwards. In it the C library's tolower maps 'I' to the
// dotless i (0xFD) and the dotted capital I (0xDD) to 'i'. Skips the test
// when no such locale is installed.
class TurkishLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = std::setlocale(LC_ALL, nullptr);
        if (!std::setlocale(LC_ALL, "tr_TR.ISO-8859-9") && !std::setlocale(LC_ALL, "tr_TR.iso88599"))
            GTEST_SKIP() << "no Turkish single-byte locale installed";
        // volatile: the compiler may otherwise fold tolower of a constant as in the "C" locale.
        volatile int capitalI = 'I';
        ASSERT_EQ(std::tolower(capitalI), 0xFD);
    }
    void TearDown() override { std::setlocale(LC_ALL, saved.c_str()); }

  private:
    std::string saved;
};
