// The two director names that address groups of directors rather than one director.
#pragma once

#include <string_view>

// Addresses the main directors: those that do not start by themselves.
inline constexpr std::string_view kMainDirectorsName = "";
// Addresses every director of a scene.
inline constexpr std::string_view kAllDirectorsName = "*";
