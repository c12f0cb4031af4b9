// The label editor's commands: default profile, preview and picture import.
#include <array>

#include "artwork/base64.h"
#include "fixture.h"
#include "printing/preview.h"

namespace app {
namespace {

// Checks the label editor's commands from their JSON arguments to the JSON or the sentence that
// comes back. Preview answers are unpacked from the data URL down to the PNG header, so the tests
// compare size and pixel format, not the drawing. The import tests go the other way: they encode a
// small grey picture, send it as base64 and compare the black and white result. The default
// profile is compared as text, so key order and number format count too.
constexpr char kDefaultProfile[] =
    R"({"printer":"","width_mm":58.0,"height_mm":40.0,"dpi":203,"method":"driver",)"
    R"("code_mode":"barcode","rotate":true,"offset_x_mm":0.0,"offset_y_mm":0.0,"peel":false,)"
    R"("full_number":true,"number_scale":85,"number_bold":true,"number_font":"arial",)"
    R"("shelf_prefix":"П-","label_style":"plain","artwork":null,"artwork_placement":"right",)"
    R"("artwork_size_mm":14.0,"artwork_frame_mm":2.0})";

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int colour_type = 0;
};

// PNG stores integers with the high byte first: the bytes 0, 0, 1, 208 give 256 + 208 = 464. The
// caller must make sure that four bytes follow from the given position.
std::uint32_t big_endian(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
         std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The header of the PNG inside a preview's data URL.
PngHeader preview_png(const platform::CommandResult& answer) {
  EXPECT_TRUE(answer) << answer.error();
  const std::string prefix = "\"data:image/png;base64,";
  EXPECT_TRUE(answer->starts_with(prefix)) << answer->substr(0, 40);
  EXPECT_TRUE(answer->ends_with("\""));
  auto png = base64::decode(answer->substr(prefix.size(), answer->size() - prefix.size() - 1));
  EXPECT_TRUE(png && png->size() > 26);
  // EXPECT does not end the function, so short data has to leave here before the header is
  // indexed.
  if (!png || png->size() <= 26) return {};
  // The signature takes 8 bytes and the first chunk's length and type 8 more, so the width starts
  // at 16 and the height at 20, followed by one byte each for depth and colour type.
  return {big_endian(*png, 16), big_endian(*png, 20), (*png)[24], (*png)[25]};
}

// Both parameters are pasted in as raw JSON, which lets a case send a duplicate key.
std::string preview_args(std::string settings, std::string request) {
  return R"({"settings": )" + settings + R"(, "request": )" + request + "}";
}

// A greyscale PNG of the given pixels, as the page would send it.
std::string png_base64(std::uint32_t width, std::uint32_t height,
                       const std::vector<std::uint8_t>& pixels) {
  const std::string png = printing::encode_grey_png(width, height, pixels).value();
  return base64::encode(std::vector<std::uint8_t>(png.begin(), png.end()));
}

// Nothing is escaped: a backslash and a t in the name reach the command as they are and become a
// tab only when the JSON is parsed.
std::string import_args(const std::string& data, const std::string& name) {
  return R"({"data": ")" + data + R"(", "name": ")" + name + R"("})";
}

TEST_F(CommandsTest, DefaultPrintProfileIgnoresItsArguments) {
  EXPECT_EQ(call("default_print_profile").value(), kDefaultProfile);
  EXPECT_EQ(call("default_print_profile", R"({"printer": "Zebra"})").value(), kDefaultProfile);
}

TEST_F(CommandsTest, PreviewIsAnUprightPngOfTheLabelRaster) {
  const PngHeader png = preview_png(
      call("preview", preview_args("{}", R"({"id": "p", "value": "12-3", "source": "manual"})")));
  // These are the default 58 × 40 mm at 203 dpi: 58 × 203 / 25.4 = 463.5 is rounded to 464, and
  // 319.7 to 320.
  EXPECT_EQ(png.width, 464u);
  EXPECT_EQ(png.height, 320u);
  EXPECT_EQ(png.bit_depth, 8);
  // Colour type 0 is plain greyscale in the PNG format, without palette or alpha.
  EXPECT_EQ(png.colour_type, 0);
}

TEST_F(CommandsTest, PreviewUsesTheProfileOfTheRequestsKindFromTheArgument) {
  // The scale of 7 and the wb width of 5 mm are both out of range, yet the first two previews
  // succeed: a preview checks just the profile it draws with.
  const std::string settings =
      R"({"ui_scale": 7, "profiles": {"ozon_shelf": {"width_mm": 100, "height_mm": 50},)"
      R"( "wb": {"width_mm": 5}}})";
  const PngHeader shelf = preview_png(
      call("preview", preview_args(settings, R"({"id": "p", "value": "П-12", "source": "test"})")));
  EXPECT_EQ(shelf.width, 799u);  // 100 mm at 203 dpi
  // The small letter does not match the shelf prefix, which has a capital П, so the label falls
  // back to the ordinary Ozon profile and its default size.
  const PngHeader ozon = preview_png(
      call("preview", preview_args(settings, R"({"id": "p", "value": "п-12", "source": "test"})")));
  EXPECT_EQ(ozon.width, 464u);
  EXPECT_EQ(call("preview", preview_args(settings, R"({"id": "p", "value": "7", "source": "wb"})"))
                .error(),
            "Ширина: 20–210 мм. Высота: 15–300 мм.");
}

TEST_F(CommandsTest, PreviewRefusals) {
  const std::string request = R"({"id": "p", "value": "1", "source": "manual"})";
  // The first case meets each limit on its own, but 210 × 300 mm at 600 dpi make about 4961 × 7087
  // pixels, some 35 million.
  const std::pair<std::string, std::string> cases[] = {
      {preview_args(R"({"profiles": {"ozon": {"dpi": 600, "width_mm": 210, "height_mm": 300}}})",
                    request),
       "Размер изображения слишком большой. Выберите меньшее разрешение."},
      {preview_args("{}", R"({"id": "p", "value": "", "source": "manual"})"),
       "Текст этикетки: от 1 до 32 символов, без переводов строки."},
      {R"({"request": )" + request + "}",
       "Неверный аргумент `settings` команды `preview`: ключ не передан"},
      {preview_args(R"({"printer": "a", "printer": "b"})", request),
       "Неверный аргумент `settings` команды `preview`: duplicate field `printer`"},
      {preview_args("{}", R"({"id": "p", "value": "1"})"),
       "Неверный аргумент `request` команды `preview`: missing field `source`"},
  };
  for (const auto& [args, sentence] : cases) {
    auto answer = call("preview", args);
    // Stops on an unexpected success, because error() may be read only when there is no value.
    ASSERT_FALSE(answer) << args;
    EXPECT_TRUE(answer.error().starts_with(sentence)) << answer.error();
  }
}

TEST_F(CommandsTest, ImportArtworkGivesTheBlackAndWhitePicture) {
  // Top left black, grey 159 black, grey 160 white; the tab in the name is dropped.
  const std::string data = png_base64(3, 2, {0, 255, 255, 159, 160, 255});
  // The bitmap holds one bit per pixel, black as 1, starting at the high bit, with each row padded
  // to a whole byte. Both rows are black, white, white, so each gives 10000000, and the two bytes
  // 80 80 are gIA= in base64.
  EXPECT_EQ(call("import_artwork", import_args(data, "logo\\t.png")).value(),
            R"({"name":"logo.png","width":3,"height":2,"bitmap":"gIA="})");
  const std::string long_name(100, 'n');
  auto named = call("import_artwork", import_args(data, long_name));
  // The closing quote right after the 80th letter shows that the name was cut there and not
  // refused.
  EXPECT_NE(named.value().find("\"" + std::string(80, 'n') + "\""), std::string::npos);
  EXPECT_EQ(named.value().find(std::string(81, 'n')), std::string::npos);
}

TEST_F(CommandsTest, ImportArtworkRefusals) {
  const std::string gif = base64::encode(std::array<std::uint8_t, 6>{'G', 'I', 'F', '8', '9', 'a'});
  const std::string white = png_base64(2, 2, {255, 255, 255, 255});
  const std::string formats = "Поддерживаются PNG, JPG и WebP. Для прозрачной рамки выберите PNG.";
  // The first text decodes to 4194309 bytes, five more than 4 × 1024 × 1024. The data field takes
  // bare base64, so a data URL prefix is unreadable, as is a text with its last character missing.
  // The 5000 × 10 picture has few pixels but is wider than 4096.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(5592412, 'A'), "Выберите картинку размером до 4 МБ."},
      {"data:image/png;base64," + white, "Не удалось прочитать картинку."},
      {white.substr(0, white.size() - 1), "Не удалось прочитать картинку."},
      {gif, formats},
      {"", formats},
      {png_base64(5000, 10, std::vector<std::uint8_t>(50000, 0)),
       "Не удалось открыть картинку. Максимум 4096 × 4096 пикселей."},
      {white,
       "После перевода в чёрно-белый вид картинка пустая. Выберите более тёмное изображение."},
  };
  for (const auto& [data, sentence] : cases) {
    EXPECT_EQ(call("import_artwork", import_args(data, "a.png")).error(), sentence)
        << data.substr(0, 30);
  }
  // Empty data would be refused for its format, but the missing name is reported instead: the
  // arguments are read before the picture.
  EXPECT_TRUE(call("import_artwork", R"({"data": ""})")
                  .error()
                  .starts_with("Неверный аргумент `name` команды `import_artwork`"));
  EXPECT_TRUE(call("import_artwork", R"({"data": 5, "name": "a"})")
                  .error()
                  .starts_with("Неверный аргумент `data` команды `import_artwork`"));
}

}  // namespace
}  // namespace app
