// Creating a log drain on an app that may not have its log channel yet: the
// platform then refuses the drain with a known message for a short while, and
// the create is repeated on the retry helper's schedule until it goes through.
#pragma once

#include <chrono>
#include <string>

#include "apiclient/stratova.h"
#include "base/clock.h"
#include "base/error.h"

namespace stratova {

// The platform's refusal while the app has no log channel.
inline constexpr char kLogChannelPendingMessage[] =
    "App hasn't yet been assigned a log channel. Please try again momentarily.";

// How long the create keeps retrying on that refusal.
inline constexpr std::chrono::minutes kDrainCreateTimeout{2};

// Whether `err`'s text holds the log-channel refusal anywhere (case matters).
bool isLogChannelPending(const base::Error& err);

// LogDrainCreate for `app`, retried while the platform answers with the
// log-channel refusal and until kDrainCreateTimeout has passed on `clock`.
// Any other error ends it at once and is returned unchanged; at the time-out
// the last refusal is returned.
base::Result<apiclient::LogDrain> createLogDrain(const apiclient::Service& client,
                                                 const std::string& app,
                                                 const apiclient::LogDrainCreateOpts& opts,
                                                 base::Clock& clock);

}  // namespace stratova
