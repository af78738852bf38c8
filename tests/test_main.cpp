// The main() of every test program: a program that reads files through reader processes
// starts copies of itself as readers, and a copy started so serves as one instead of testing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace textextract::wire {
struct request;
}

extern "C" void velmorandi_serve_if_reader(int argc, char** argv, void (*hook)(int, const textextract::wire::request&))
    __attribute__((weak));
// A test program that defines this runs it in its readers' children before each file, as a
// reader taken over by its file would (textextract::ReaderHook).
extern "C" void velmorandi_test_reader_hook(int socket, const textextract::wire::request& req) __attribute__((weak));

int main(int argc, char** argv) {
  if (velmorandi_serve_if_reader != nullptr) velmorandi_serve_if_reader(argc, argv, velmorandi_test_reader_hook);
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
