// A local Stratova platform for the demo: the test suite's in-memory fake
// platform served on 127.0.0.1. Prints its base URL as the first line of
// standard output and serves until standard input is closed.
//
//   stratova-emulator [PORT]
#include <cstdlib>
#include <iostream>

#include "platform/process.h"
#include "support/fake_platform.h"

int main(int argc, char** argv) {
  fake::FakePlatformOptions options;
  if (argc > 1) options.port = std::atoi(argv[1]);
  fake::FakePlatform emulator(options);
  std::cout << emulator.URL() << std::endl;
  platform::WaitForStdinClosed();
  return 0;
}
