/*
 * Turns a code into Code 128 bars in two steps: its characters become symbol values, then each
 * value becomes a run of bar and space modules. The caller brings the split between sets B and C,
 * as code128_set_b_count gives it, and the encoder checks that split again. The check symbol and
 * the stop are added after the whole code has been accepted.
 */
#include "printing/code128.h"

#include <algorithm>
#include <array>

namespace printing {
namespace {

// Bar and space widths of the symbol values 0–106, starting with a bar; 106 is the stop.
constexpr std::array<const char*, 107> kPatterns = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};

constexpr int kCodeC = 99;
constexpr int kStartB = 104;
constexpr int kStartC = 105;
constexpr int kStop = 106;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::expected<std::vector<int>, std::string> symbol_values(std::string_view code,
                                                           std::size_t set_b_count) {
  // The count is compared with the size before the subtraction, which is unsigned and would wrap.
  if (code.empty() || set_b_count > code.size() || (code.size() - set_b_count) % 2 != 0) {
    return std::unexpected("Length");
  }
  std::vector<int> values{set_b_count > 0 ? kStartB : kStartC};
  for (char c : code.substr(0, set_b_count)) {
    if (c < ' ' || c > '~') return std::unexpected("Character");
    values.push_back(c - ' ');
  }
  // The switch is needed only between two non-empty parts: "12345" with one character in B gives
  // 104, 17, 99, 23, 45.
  if (set_b_count > 0 && set_b_count < code.size()) values.push_back(kCodeC);
  for (std::size_t i = set_b_count; i < code.size(); i += 2) {
    if (!is_digit(code[i]) || !is_digit(code[i + 1])) return std::unexpected("Character");
    values.push_back((code[i] - '0') * 10 + (code[i + 1] - '0'));
  }
  return values;
}

}  // namespace

std::size_t code128_set_b_count(std::string_view code) {
  if (code.size() < 4 || !std::all_of(code.begin(), code.end(), is_digit)) return code.size();
  return code.size() % 2;
}

std::expected<std::vector<bool>, std::string> encode_code128(std::string_view code,
                                                             std::size_t set_b_count) {
  auto values = symbol_values(code, set_b_count);
  if (!values) return std::unexpected(values.error());
  int check = values->front();
  // The start value counts once, each later one times its position: 104 + 17 + 2 × 99 + 3 × 23 + 4
  // × 45 = 568, so "12345" gets the check value 568 % 103 = 53.
  for (std::size_t i = 1; i < values->size(); ++i) check += static_cast<int>(i) * (*values)[i];
  values->push_back(check % 103);
  values->push_back(kStop);
  std::vector<bool> modules;
  for (int value : *values) {
    bool bar = true;
    // Each digit is a run length. Values before the stop have six runs and so end in a space; the
    // stop has a seventh, which closes the symbol with a bar.
    for (const char* width = kPatterns[value]; *width != '\0'; ++width, bar = !bar) {
      modules.insert(modules.end(), *width - '0', bar);
    }
  }
  return modules;
}

}  // namespace printing
