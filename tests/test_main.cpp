// The main() of every test program: a program that reads files through reader processes
// starts copies of itself as readers, and a copy started so serves as one instead of testing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" void velmorandi_serve_if_reader(int argc, char** argv) __attribute__((weak));

int main(int argc, char** argv) {
  if (velmorandi_serve_if_reader != nullptr) velmorandi_serve_if_reader(argc, argv);
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
