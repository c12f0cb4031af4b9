// The acceptance card's cell and barcode, and the sentences that refuse a card.
#include <gtest/gtest.h>

#include "wb_uia/wb_uia.h"

namespace wb_uia {
namespace {

// The tests feed a card's name and its texts to parse_wb_card and compare the whole result: a cell
// with a barcode, or the one sentence that refuses the card. The order of refusal is fixed by the
// cases: first the heading, then the cell, then the barcode. A separate test calls
// barcode_candidates directly to pin down which texts count as barcodes.
const std::string kNotCard = "Это не карточка приёмки.";
const std::string kBadCell = "Номер ячейки в карточке WB не распознан.";
const std::string kNoBarcode = "В карточке WB нет однозначного штрихкода товара. Печать пропущена.";

TEST(ParseWbCard, CellAndBarcodeOrTheSentence) {
  struct Case {
    // The name holds the heading on its first line and the cell on its second; further lines are
    // ignored. Leading zeros of a cell stay, so "0042" is not turned into 42.
    std::string name;
    std::vector<std::string> texts;
    // Equality covers the sentence too, so a card refused for the wrong reason fails.
    std::expected<WbCard, std::string> expected;
  };
  // "Товар" has no digits and yields no candidate, which leaves exactly one barcode: these cases
  // depend on the name alone.
  const std::vector<std::string> kBarcode = {"Товар", "4601234567890"};
  const Case cases[] = {
      {"Ячейка\n0042", kBarcode, WbCard{"0042", "4601234567890"}},
      {"Ячейка\r\n12-34\r\nВторая строка", kBarcode, WbCard{"12-34", "4601234567890"}},
      {" Ячейка\u00a0\r\n\t12-34 \n", kBarcode, WbCard{"12-34", "4601234567890"}},
      {"Ячейка\n9999-1", kBarcode, WbCard{"9999-1", "4601234567890"}},
      {"Ячейка\n12 - 34", kBarcode, std::unexpected(kBadCell)},
      {"Ячейка\n0", kBarcode, std::unexpected(kBadCell)},
      {"Ячейка\n00-12", kBarcode, std::unexpected(kBadCell)},
      {"Ячейка\n12345", kBarcode, std::unexpected(kBadCell)},
      {"Ячейка\n1-2-3", kBarcode, std::unexpected(kBadCell)},
      {"Ячейка\n-12", kBarcode, std::unexpected(kBadCell)},
      {"Ячейка\n12-", kBarcode, std::unexpected(kBadCell)},
      {"Ячейка\nA12", kBarcode, std::unexpected(kBadCell)},
      {"Ячейка\n+12", kBarcode, std::unexpected(kBadCell)},
      {"Ячейка", kBarcode, std::unexpected(kBadCell)},
      {"Ячейка\n", kBarcode, std::unexpected(kBadCell)},
      {"Ячейка:\n12", kBarcode, std::unexpected(kNotCard)},
      {"ячейка\n12", kBarcode, std::unexpected(kNotCard)},
      {"Ячейки\n12", kBarcode, std::unexpected(kNotCard)},
      {"", kBarcode, std::unexpected(kNotCard)},
      {"\nЯчейка\n12", kBarcode, std::unexpected(kNotCard)},
      // One barcode, in groups with blanks and no-break spaces and again without.
      {"Ячейка\n5",
       {"", "4 601234\u00a0567890", "4601234567890", "5"},
       WbCard{"5", "4601234567890"}},
      {"Ячейка\n5",
       {"1234567", "1234567890123456789012345", "4601234A67890"},
       std::unexpected(kNoBarcode)},
      {"Ячейка\n5", {"12345678", "123456789012345678901234"}, std::unexpected(kNoBarcode)},
      {"Ячейка\n5", {"4601234567890", "Заказ", "987 654 321"}, std::unexpected(kNoBarcode)},
      {"Ячейка\n5", {}, std::unexpected(kNoBarcode)},
      // The cell is tested first.
      {"Ячейка\n0", {}, std::unexpected(kBadCell)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_wb_card(c.name, c.texts), c.expected) << c.name;
  }
}

TEST(ParseWbCard, BarcodeCandidatesKeepTheirOrderAndDropEveryWhiteSpace) {
  // White space goes before the digits are checked, and it includes Unicode blanks and separators.
  // A hyphen drops the whole text, and the nine Arabic-Indic digits are refused although nine
  // ASCII digits would be long enough.
  const std::vector<std::string> texts = {"\u2003 12345678\u3000", "12-34", "\u202f87654321\u2029",
                                          "١٢٣٤٥٦٧٨٩"};
  EXPECT_EQ(barcode_candidates(texts), (std::vector<std::string>{"12345678", "87654321"}));
}

}  // namespace
}  // namespace wb_uia
