#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <string>

// Test fixture base: switches LC_ALL to a comma-decimal locale (as a host may
// do before loading the plug-in) for one test and restores the previous
// setting afterwards. Skips the test when no such locale is installed.
class CommaDecimalLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = std::setlocale(LC_ALL, nullptr);
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
            GTEST_SKIP() << "no comma-decimal locale installed";
        ASSERT_EQ(*std::localeconv()->decimal_point, ',');
    }
    void TearDown() override { std::setlocale(LC_ALL, saved.c_str()); }

  private:
    std::string saved;
};
