// The wait for a build: the platform reports it "pending" until it has
// "succeeded" or "failed".
#pragma once

#include <string>

#include "apiclient/stratova.h"
#include "base/clock.h"
#include "base/error.h"
#include "framework/waiter.h"

namespace stratova {

// One BuildInfo per call: "pending" and any other status are handed to the
// waiter with the record; "failed" is the error
// "Build failed (%s:%s) see logs: curl \"%s\"" (app, build, output stream URL).
// `client` must outlive the function.
framework::StateRefreshFunc BuildStateRefreshFunc(const apiclient::Service& client,
                                                  const std::string& app, const std::string& id);

// Waits until the build has succeeded, for at most 26 hours on `clock`, and
// returns the record of its last poll; the waiter's error unchanged otherwise.
base::Result<apiclient::Build> waitForBuild(const apiclient::Service& client,
                                            const std::string& app, const std::string& id,
                                            base::Clock& clock);

}  // namespace stratova
