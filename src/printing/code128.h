// Code 128 barcodes with the character sets chosen by the caller.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace printing {

// How many leading characters go in character set B; the rest are digit pairs in set C.
// Codes shorter than 4 characters or holding anything but digits: all in B. Four or more
// digits: all in C when their count is even, else the first digit in B.
std::size_t code128_set_b_count(std::string_view code);

// The symbol from the start pattern to the stop pattern, check symbol included, one entry a
// module (true a bar). Fails with "Character" for a character its set cannot hold and "Length"
// for an empty code or a set C part of odd length.
std::expected<std::vector<bool>, std::string> encode_code128(std::string_view code,
                                                             std::size_t set_b_count);

}  // namespace printing
