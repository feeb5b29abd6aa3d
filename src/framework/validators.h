// The stock validation rules that attribute declarations use, with the exact
// messages users meet. Each factory returns a ValidateFunc (framework/schema.h):
// given the configured value and the attribute's key it returns warnings and
// errors. The rules never warn. Values that are null or unknown are not judged
// (the framework validates them once known).
//
// The returned functions keep their own copies of the arguments and are safe
// to call from several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/schema.h"

namespace framework {

// An integer of at least `min`.
// "expected %s to be at least (%d), got %d"; "expected type of %s to be integer".
ValidateFunc IntAtLeast(int64_t min);

// A string whose length in bytes lies in [min, max].
// "expected length of %s to be in the range (%d - %d), got %s";
// "expected type of %s to be string".
ValidateFunc StringLenBetween(int64_t min, int64_t max);

// A string in which the RE2 pattern finds a match (not anchored unless the
// pattern says so). With a message: "invalid value for %s (%s)"; without:
// "expected value of %s to match regular expression %q, got %v".
ValidateFunc StringMatch(const std::string& pattern, std::string message = "");

// A string equal to one of `valid`, optionally ignoring ASCII letter case.
// "expected %s to be one of %v, got %s".
ValidateFunc StringInSlice(std::vector<std::string> valid, bool ignore_case);

// An IPv4 or IPv6 network in CIDR notation, written exactly in its canonical
// network form (no host bits set), whose prefix length lies in [min, max].
// "expected %s to contain a valid Value, got: %s with err: %s";
// "expected %s to contain a valid network Value, expected %s, got %s";
// "expected %q to contain a network Value with between %d and %d significant
// bits, got: %d" (the last two may come together).
ValidateFunc CIDRNetwork(int min, int max);

// Runs every rule in order and gathers all their warnings and errors.
ValidateFunc All(std::vector<ValidateFunc> rules);

}  // namespace framework
