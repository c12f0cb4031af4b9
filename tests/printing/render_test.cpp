// Whole labels: failures in their order, the flow label, codes read back, print and preview.
#include <gtest/gtest.h>

#include <thread>

#include "label_probe.h"
#include "printing/render.h"

namespace printing {
namespace {

using probe::request;

// Each row starts from a default profile and the request "12" with code "ABC123", and changes just
// what should fail. The first row breaks both the profile and the request, which shows that the
// profile is checked first. A new row must leave alone whatever is checked before its own failure,
// or an earlier message comes back.
TEST(RenderLabel, FailuresInTheirOrder) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(state::PrintProfile&, state::PrintRequest&);
    std::string error;
  } cases[] = {
      {"bad profile before bad request",
       [](state::PrintProfile& p, state::PrintRequest& r) { p.dpi = 299, r.id = ""; },
       "Выберите разрешение 203, 300 или 600 dpi."},
      {"bad request", [](state::PrintProfile&, state::PrintRequest& r) { r.copies = 0; },
       "Некорректный источник или количество копий (1–10)."},
      {"too many pixels",
       [](state::PrintProfile& p, state::PrintRequest&) {
         // At 600 dpi this paper is 4961 × 7087, about 35 million pixels. The same paper at 300
         // dpi has about 8.8 million and is accepted in the next test.
         p.width_mm = 210, p.height_mm = 300, p.dpi = 600;
       },
       "Размер изображения слишком большой. Выберите меньшее разрешение."},
      {"custom without picture",
       [](state::PrintProfile& p, state::PrintRequest&) {
         p.label_style = state::LabelStyle::custom;
       },
       "Сначала загрузите свою картинку."},
      {"band too low for its text",
       [](state::PrintProfile& p, state::PrintRequest& r) {
         p.label_style = state::LabelStyle::contrast, p.height_mm = 15,
         r.profile = state::ProfileKind::wb;
       },
       "Оформление не помещается. Увеличьте формат или выберите «Классический»."},
      {"barcode of non-ASCII code",
       [](state::PrintProfile&, state::PrintRequest& r) { r.code = "1234АБ"; },
       "Для штрихкода нужны латинские буквы и цифры. Для другого текста выберите QR."},
      {"barcode too wide",
       [](state::PrintProfile& p, state::PrintRequest& r) {
         // Code 128 takes 11 modules per character, so 60 letters need 660 before start, check and
         // stop are added, while 20 mm at 203 dpi are 160 dots.
         p.width_mm = 20, r.code = std::string(60, 'A');
       },
       "Штрихкод не помещается. Увеличьте ширину или выберите QR."},
      {"QR code too large",
       [](state::PrintProfile& p, state::PrintRequest&) {
         // A 6 mm picture frame leaves 8 pixels of height.
         p.width_mm = 20, p.height_mm = 15, p.code_mode = state::CodeMode::qr_right;
         // The custom style needs a picture here, otherwise the missing picture would be reported
         // instead of the QR code.
         p.label_style = state::LabelStyle::custom, p.artwork = probe::black_picture(8, 8);
         p.artwork_placement = state::ArtworkPlacement::frame, p.artwork_frame_mm = 6;
       },
       "QR-код не помещается на этикетке."},
      {"number area too small",
       [](state::PrintProfile& p, state::PrintRequest&) {
         // The low scale shrinks a space that the small format, the corner style and the barcode
         // have already cut down.
         p.width_mm = 20, p.height_mm = 15, p.label_style = state::LabelStyle::corner,
         p.number_scale = 50;
       },
       "Недостаточно места для номера."},
      {"empty shelf number",
       [](state::PrintProfile& p, state::PrintRequest& r) { p.shelf_prefix = "", r.value = "П-"; },
       "Введите номер ячейки."},
      {"number too long",
       [](state::PrintProfile& p, state::PrintRequest& r) {
         p.width_mm = 20, p.height_mm = 15, r.value = "ЯЧЕЙКА-ЯЧЕЙКА-ЯЧЕЙКА-ЯЧЕЙКА-12";
       },
       "Номер не помещается. Увеличьте формат."},
  };
  for (const auto& c : cases) {
    state::PrintProfile profile;
    state::PrintRequest req = request("12", "ABC123");
    c.change(profile, req);
    auto label = render_label(profile, req, true);
    ASSERT_FALSE(label) << c.name;
    EXPECT_EQ(label.error(), c.error) << c.name;
  }
}

TEST(RenderLabel, TheLargestLabelsAtTheirLimit) {
  state::PrintProfile profile;
  profile.width_mm = 210;
  profile.height_mm = 300;
  profile.dpi = 300;
  auto label = render_label(profile, request("12-7", "4607001234567"), true);
  ASSERT_TRUE(label) << label.error();
  // Millimetres become dots by rounding to the nearest: 210 * 300 / 25.4 = 2480.3 and 300 * 300 /
  // 25.4 = 3543.3.
  EXPECT_EQ(label->width, 2480u);
  EXPECT_EQ(label->height, 3543u);
}

// A flow label is known by its value, such as "ВП-12" or "ПП-7", and overrides the profile: the
// number is printed whole and on the contrast band even though the profile asks for the short
// number and the plain style.
TEST(RenderLabel, FlowLabelsPrintWholeOnTheContrastBand) {
  state::PrintProfile plain;
  plain.full_number = false;
  plain.code_mode = state::CodeMode::none;
  state::PrintProfile contrast = plain;
  // These two settings are what a flow label is expected to force, so drawing with them openly
  // must give the same pixels.
  contrast.full_number = true;
  contrast.label_style = state::LabelStyle::contrast;
  auto flow = render_label(plain, request("ВП-12"), false);
  ASSERT_TRUE(flow);
  EXPECT_EQ(*flow, *render_label(contrast, request("ВП-12"), false));
  EXPECT_EQ(*render_label(plain, request("ПП-7"), false),
            *render_label(contrast, request("ПП-7"), false));
  // Not a flow label: other values, and the shelf kind.
  for (auto req :
       {request("ВП-"), request("ВП-1а"), request("ВП-12", "", state::ProfileKind::ozon_shelf)}) {
    auto label = render_label(plain, req, false);
    ASSERT_TRUE(label) << req.value;
    // The pixel at (17, 17) stands for the band: white there means that the plain style was kept.
    // "ВП-" has no number, "ВП-1а" ends in a letter, and the third request has a flow value but
    // the shelf kind.
    EXPECT_FALSE(probe::black(*label, 17, 17)) << req.value;
  }
}

TEST(RenderLabel, PrintIsThePreviewTurned) {
  state::PrintProfile profile;
  profile.label_style = state::LabelStyle::ticket;
  auto print = render_label(profile, request("12-7", "ABC-42"), true);
  auto preview = render_label(profile, request("12-7", "ABC-42"), false);
  ASSERT_TRUE(print && preview);
  // Turning by 180 degrees reverses rows and columns alike, which is the same as reversing the
  // whole pixel array: on a 464 × 320 label, index 0 goes to 148479.
  std::vector<std::uint8_t> turned(preview->pixels.rbegin(), preview->pixels.rend());
  EXPECT_EQ(print->pixels, turned);
  EXPECT_EQ(print->pixels.front(), preview->pixels.back());
  // The profile's own `rotate` does not matter.
  profile.rotate = false;
  // The last argument of render_label alone decides about turning, so one profile serves both
  // print and preview.
  EXPECT_EQ(*render_label(profile, request("12-7", "ABC-42"), true), *print);
}

TEST(RenderLabel, EmptyCodeLeavesTheLabelToTheNumber) {
  state::PrintProfile profile;
  for (state::CodeMode mode : {state::CodeMode::none, state::CodeMode::barcode,
                               state::CodeMode::qr_left, state::CodeMode::qr_right}) {
    profile.code_mode = mode;
    // Whatever the mode, an empty code must reserve no space: the number gets the same area, and
    // so the same size, as with no code at all.
    EXPECT_EQ(*render_label(profile, request("12"), false),
              *render_label(state::PrintProfile{.code_mode = state::CodeMode::none}, request("12"),
                            false));
  }
}

// The text a symbol is expected to read back as, with the kind of symbol in front, so a QR code
// drawn in place of a barcode does not pass.
std::string expected_symbol(state::CodeMode mode, const std::string& code) {
  return (mode == state::CodeMode::barcode ? "CODE-128:" : "QR-Code:") + code;
}

// Runs 3 values × 6 styles × 3 modes, 54 labels in all. The values bring in an ordinary number, a
// flow label that moves to the contrast band, and a shelf number.
TEST(RenderLabel, CodesReadBackInEveryStyle) {
  const state::LabelStyle styles[] = {state::LabelStyle::plain,    state::LabelStyle::corner,
                                      state::LabelStyle::contrast, state::LabelStyle::frame,
                                      state::LabelStyle::ticket,   state::LabelStyle::custom};
  const state::CodeMode modes[] = {state::CodeMode::barcode, state::CodeMode::qr_left,
                                   state::CodeMode::qr_right};
  // Two of the codes are digits of odd length, 13 and 5. Code 128 can pack digits in pairs, and an
  // odd count leaves one over.
  const char* codes[] = {"4607001234567", "ABC-12x/7", "12345"};
  for (const char* value : {"12-7", "ВП-12", "П-17"}) {
    for (std::size_t i = 0; i < std::size(styles); ++i) {
      for (state::CodeMode mode : modes) {
        state::PrintProfile profile;
        profile.label_style = styles[i];
        profile.code_mode = mode;
        if (styles[i] == state::LabelStyle::custom) profile.artwork = probe::black_picture(64, 24);
        // The code goes with the style's index instead of adding another loop: styles 0 and 3 take
        // the first code, 1 and 4 the second, 2 and 5 the third.
        const std::string code = codes[i % std::size(codes)];
        // Reads the turned print, so the symbols stand upside down for the reader.
        auto label = render_label(profile, request(value, code), true);
        ASSERT_TRUE(label) << value << " " << label.error();
        EXPECT_TRUE(probe::reads_as(*label, {expected_symbol(mode, code)}))
            << value << " style " << to_text(styles[i]) << " " << to_text(mode);
      }
    }
  }
}

TEST(RenderLabel, CodesReadBackAtEveryResolution) {
  for (std::uint32_t dpi : {203u, 300u, 600u}) {
    for (state::CodeMode mode :
         {state::CodeMode::barcode, state::CodeMode::qr_left, state::CodeMode::qr_right}) {
      // The third code includes the space and the tilde, the two ends of printable ASCII.
      for (const char* code : {"12", "0123456789012", "Zz~ !\"#09", "WB-0000000000-123456"}) {
        state::PrintProfile profile;
        profile.dpi = dpi;
        profile.code_mode = mode;
        profile.label_style = state::LabelStyle::corner;
        auto label = render_label(profile, request("П-17", code), true);
        ASSERT_TRUE(label) << label.error();
        EXPECT_TRUE(probe::reads_as(*label, {expected_symbol(mode, code)}))
            << dpi << " " << to_text(mode) << " " << code;
      }
    }
  }
  // A code that is not ASCII goes as a QR code.
  state::PrintProfile profile;
  // The barcode mode refuses this same code in FailuresInTheirOrder.
  profile.code_mode = state::CodeMode::qr_left;
  auto label = render_label(profile, request("12", "1234АБ"), true);
  ASSERT_TRUE(label);
  EXPECT_TRUE(probe::reads_as(*label, {"QR-Code:1234АБ"}));
}

// Four threads draw the same label five times each while sharing one profile, which they only
// read. A result that differs from the one drawn beforehand lowers that thread's count.
TEST(RenderLabel, RendersOnSeveralThreadsAtOnce) {
  state::PrintProfile profile;
  profile.label_style = state::LabelStyle::frame;
  const auto expected = render_label(profile, request("12-7", "4607001234567"), true);
  ASSERT_TRUE(expected);
  std::vector<std::thread> threads;
  // One int per thread: each thread writes only its own element, so no lock is needed. A
  // vector<bool> would pack them into shared bytes and make the writes race.
  std::vector<int> same(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        same[t] += render_label(profile, request("12-7", "4607001234567"), true) == expected;
      }
    });
  }
  // The counts may be read only after all threads have ended.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(same, std::vector<int>(4, 5));
}

}  // namespace
}  // namespace printing
