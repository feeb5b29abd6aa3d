// A local Stratova platform for the demo: the test suite's in-memory fake
// platform served on 127.0.0.1. Prints its base URL as the first line of
// standard output and serves until standard input is closed.
//
//   stratova-emulator [PORT]
//
// Besides what the provider creates through the API, it holds what only an
// outside party can make, so that the examples of the types needing it run:
// the private space "emulator-space" of the team "emulator-team", allocated,
// with the member "member@example.com" (no space permissions yet) and a
// pending peering connection "pcx-0123456789abcdef0".
#include <cstdlib>
#include <iostream>

#include "platform/process.h"
#include "support/fake_platform.h"

namespace {

constexpr char kSpace[] = "emulator-space";

void Seed(fake::FakePlatform& emulator) {
  emulator.CreateSpace(kSpace, "emulator-team");
  emulator.AddSpaceMember(kSpace, "member@example.com");
  emulator.AddPeering(kSpace, "pcx-0123456789abcdef0");
}

}  // namespace

int main(int argc, char** argv) {
  fake::FakePlatformOptions options;
  if (argc > 1) options.port = std::atoi(argv[1]);
  fake::FakePlatform emulator(options);
  Seed(emulator);
  std::cout << emulator.URL() << std::endl;
  platform::WaitForStdinClosed();
  return 0;
}
