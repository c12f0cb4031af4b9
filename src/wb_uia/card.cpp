// The acceptance card: the cell from the card group's name, the one barcode among its texts.
#include <algorithm>

#include "json/utf8.h"
#include "wb_uia/wb_uia.h"

namespace wb_uia {
namespace {

// Turns the texts read from an acceptance card into a cell and a barcode, or into the sentence
// that refuses the card. parse_wb_card takes the cell from the second line of the group's name,
// then needs exactly one distinct barcode among the texts. Nothing here touches the window or
// keeps state.
bool is_ascii_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// One or two parts joined by "-", each of 1 to 4 digits and not zero.
bool is_cell_number(std::string_view cell) {
  const std::size_t dash = cell.find('-');
  const std::string_view parts[] = {cell.substr(0, dash),
                                    dash == std::string_view::npos ? "1" : cell.substr(dash + 1)};
  return std::ranges::all_of(parts, [](std::string_view part) {
    return !part.empty() && part.size() <= 4 && is_ascii_digits(part) &&
           part.find_first_not_of('0') != std::string_view::npos;
  });
}

}  // namespace

std::string_view name_line(std::string_view name, std::size_t index) {
  for (; index > 0; --index) {
    const std::size_t feed = name.find('\n');
    if (feed == std::string_view::npos) return {};
    name.remove_prefix(feed + 1);
  }
  std::string_view line = name.substr(0, name.find('\n'));
  // The line is shorter than the rest of the name only when a line feed ended it.
  if (line.size() < name.size() && line.ends_with('\r')) line.remove_suffix(1);
  return utf8::trim(line);
}

std::vector<std::string> barcode_candidates(std::span<const std::string> texts) {
  std::vector<std::string> candidates;
  for (const std::string& text : texts) {
    // White space inside counts for nothing: "4600 1234 5678" becomes a candidate of 12 digits.
    std::string digits = utf8::remove_white_space(text);
    if (digits.size() >= 8 && digits.size() <= 24 && is_ascii_digits(digits)) {
      candidates.push_back(std::move(digits));
    }
  }
  return candidates;
}

std::expected<WbCard, std::string> parse_wb_card(std::string_view name,
                                                 std::span<const std::string> texts) {
  if (name_line(name, 0) != "Ячейка") return std::unexpected("Это не карточка приёмки.");
  const std::string_view cell = name_line(name, 1);
  if (!is_cell_number(cell)) return std::unexpected("Номер ячейки в карточке WB не распознан.");
  std::vector<std::string> barcodes = barcode_candidates(texts);
  // std::unique drops only neighbouring equals, so sorting comes first. One barcode shown in two
  // texts then counts once, while two different ones refuse the card.
  std::ranges::sort(barcodes);
  barcodes.erase(std::unique(barcodes.begin(), barcodes.end()), barcodes.end());
  if (barcodes.size() != 1) {
    return std::unexpected("В карточке WB нет однозначного штрихкода товара. Печать пропущена.");
  }
  return WbCard{.cell = std::string(cell), .barcode = std::move(barcodes.front())};
}

}  // namespace wb_uia
