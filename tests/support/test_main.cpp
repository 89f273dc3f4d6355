#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
  // Fixed locale, so that nothing a test compares depends on the machine's.
  std::setlocale(LC_ALL, "C");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
