// Checks of records received from outside; each gives the first failing check's sentence.
#pragma once

#include <expected>
#include <string>

#include "state/print_profile.h"
#include "state/print_request.h"
#include "state/settings.h"

namespace state {

std::expected<void, std::string> validate_print_request(const PrintRequest& request);
std::expected<void, std::string> validate_print_profile(const PrintProfile& profile);
std::expected<void, std::string> validate_settings_update(const Settings& settings);

}  // namespace state
