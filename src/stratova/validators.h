// Validation rules of the provider's own, beside the framework's stock rules.
#pragma once

#include "framework/schema.h"

namespace stratova {

// A string holding a UUID: 32 hexadecimal digits, the hyphenated 8-4-4-4-12
// form, that form behind "urn:uuid:" (any letter case), or that form with one
// enclosing character on each side ("{...}"); digits in either case. Errors:
// "%q is an invalid UUID: %s" with one of "invalid UUID length: %d",
// "invalid urn prefix: %q" or "invalid UUID format"; a value that is not text:
// "%q is an invalid UUID: unable to assert %q to string". Never warns.
framework::ValidationResult validateUUID(const framework::Value& value, const std::string& key);

}  // namespace stratova
