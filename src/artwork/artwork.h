// The operator's label picture: a black-and-white bitmap of at most 512 x 512 pixels.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/record.h"

// `bitmap` is the Base64 text of the pixel rows, top row first; each row takes
// ceil(width / 8) bytes, most significant bit = leftmost pixel, 1 = black.
// A picture's Base64 text, shared by every copy and never changed in place: a copy of a
// profile or a job (the window's snapshot takes 100 of them under the main lock) copies a
// pointer, not the 44 KB of text. Compared by content (at once when both share one text).
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}

  const std::string& str() const { return text_ ? *text_ : empty(); }
  std::size_t size() const { return str().size(); }
  bool operator==(const SharedText& other) const {
    return text_ == other.text_ || str() == other.str();
  }

 private:
  static const std::string& empty() {
    static const std::string none;
    return none;
  }

  std::shared_ptr<const std::string> text_;
};

struct Artwork {
  std::string name;  // the file the picture was made from, shown to the operator
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  SharedText bitmap;

  bool operator==(const Artwork&) const = default;
};

// Decides whether a picture is usable; gives its decoded pixel rows or the sentence for the
// operator.
std::expected<std::vector<std::uint8_t>, std::string> validate_label_picture(const Artwork& art);

// Reads an optional picture: null is none; an object of the four keys or an array of the four
// values in order. The content is not checked here.
std::expected<std::optional<Artwork>, std::string> read_artwork(const json::Value& value,
                                                                json::Source source);

// Writes the picture as an object in the writer's form.
void write_artwork(json::Writer& out, const Artwork& art);
