// Package signatures made by the release tool with a key pair made for this run.
#include "updates/signature.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/testing.h"
#include "updates/update_server.h"

namespace {

using kvtest::quoted;
using kvtest::run;

// The length macro counts the terminating zero that the encoder writes, so the last character is
// dropped again. Empty input gives an empty string.
std::string base64(std::string_view text) {
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

std::string unbase64(std::string_view text) {
  // Decoded data is never longer than its Base64 text, so this size is enough; `length` then trims
  // it.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  // No characters are set to be skipped and no end pointer is passed, so a stray character
  // anywhere makes the decoding fail.
  EXPECT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  out.resize(length);
  return out;
}

// Expects a line feed after each line, the last one included, because the next start is taken from
// the feed just found. "a\nb\n" gives two entries and no empty third.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The reverse of lines_of(): a feed follows each entry, the last one too. An empty entry becomes a
// bare line feed.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Two key pairs and one package file are made once for the suite, and the tests call the release
// tool through sign() for the signatures they need. The public keys are kept as the text the tool
// printed, which is the form verify_package() takes.
class UpdateSignature : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // sodium_init() answers 0 the first time, 1 when the library is already set up and -1 on
    // failure, hence the comparison with 0.
    ASSERT_EQ(sodium_init() >= 0, true);
    keys_ = new kvtest::TempDir;
    public_key_ = make_key("update.key");
    other_key_ = make_key("other.key");
    kvtest::write_file(*keys_ / "package", package_);
  }
  static void TearDownTestSuite() { delete keys_; }

  static std::string make_key(const std::string& name) {
    auto text = run(std::string(KV_UPDATE_SIGN) + " keygen " + quoted(*keys_ / name));
    // The tool's output ends in a line break, which is not part of the key.
    if (!text.empty()) text.pop_back();
    return text;
  }

  // What gets signed is the package file written in SetUpTestSuite. Tests that need another
  // package therefore change the bytes handed to verify_package(), not the signed file.
  static std::string sign(const std::string& version, bool prehash = false,
                          const std::string& key = "update.key") {
    const auto entry =
        json::parse(run(std::string(KV_UPDATE_SIGN) + " sign " + (prehash ? "--prehash " : "") +
                        quoted(*keys_ / key) + " " + quoted(*keys_ / "package") + " " + version +
                        " https://updates.example/updates/kavitel"));
    EXPECT_TRUE(entry.has_value());
    if (!entry || !entry->has("url") || !entry->has("signature")) return {};
    EXPECT_EQ(entry->find("url")->as_string(), "https://updates.example/updates/kavitel");
    return entry->find("signature")->as_string();
  }

  // The signature with its four lines changed by `edit`, encoded again.
  static std::string edited(const std::string& signature,
                            const std::function<void(std::vector<std::string>&)>& edit) {
    // The decoded lines are, by index, 0 the untrusted comment, 1 the signature with its algorithm
    // and key id, 2 the trusted comment and 3 the global signature.
    auto lines = lines_of(unbase64(signature));
    edit(lines);
    return base64(joined(lines));
  }

  static inline kvtest::TempDir* keys_ = nullptr;
  static inline std::string public_key_;
  static inline std::string other_key_;
  // The length is given because the bytes contain a zero that would otherwise end the string: 1 +
  // 17 + 1 + 1 = 20. The literal is split after \x7f, or the following "E" would be read as one
  // more hex digit.
  static inline const std::string package_ = std::string(
      "\x7f"
      "ELF kavitel 0.6.4\0\xff",
      20);
};

TEST_F(UpdateSignature, KeyTextHasTheBuildSettingForm) {
  // The text encodes two lines of 56 characters with their feeds, 114 bytes in all, and 114 / 3 *
  // 4 = 152. The second line is itself Base64 of 42 bytes: 2 for the algorithm, 8 for the key id
  // and 32 for the key.
  EXPECT_EQ(public_key_.size(), 152u);
  const auto lines = lines_of(unbase64(public_key_));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 56u);
  EXPECT_TRUE(lines[0].starts_with("untrusted comment: minisign public key: "));
  EXPECT_EQ(unbase64(lines[1]).substr(0, 2), "Ed");
}

TEST_F(UpdateSignature, AcceptsBothAlgorithmsForTheSignedVersion) {
  EXPECT_TRUE(updates::verify_package(package_, sign("0.6.4"), public_key_, "0.6.4"));
  // The tool's prehash option yields the "ED" form, which signs a hash of the package; without it
  // the "Ed" form signs the package bytes themselves.
  EXPECT_TRUE(updates::verify_package(package_, sign("0.6.4", true), public_key_, "0.6.4"));
  EXPECT_TRUE(updates::verify_package(package_, sign("1.0.0-rc.1+build.7"), public_key_,
                                      "1.0.0-rc.1+build.7"));
}

TEST_F(UpdateSignature, RefusesTamperedPackagesAndSignatures) {
  const auto plain = sign("0.6.4");
  const auto prehashed = sign("0.6.4", true);
  std::string flipped = package_;
  // Index 5 is the "k" of "kavitel", which becomes "j"; the length stays the same.
  flipped[5] ^= 0x01;
  // Makes an edit that swaps the two algorithm letters and keeps the key id and signature bytes.
  // The inner lambda copies `algorithm`, as it outlives this call. Since the two forms sign
  // different data, a signature under the wrong letters must fail.
  const auto set_algorithm = [](std::string algorithm) {
    return [algorithm](std::vector<std::string>& lines) {
      lines[1] = base64(algorithm + unbase64(lines[1]).substr(2));
    };
  };
  struct Case {
    const char* what;
    std::string package;
    std::string signature;
    std::string version;
  };
  // The version has to match as a whole: a signature for 0.6.4 does not serve 0.6.40. An empty
  // expected version is refused even when the signature itself is good.
  const std::vector<Case> cases = {
      {"a flipped package byte", flipped, plain, "0.6.4"},
      {"a flipped package byte, prehashed", flipped, prehashed, "0.6.4"},
      {"an older version signed", package_, sign("0.6.2"), "0.6.4"},
      {"another version signed", package_, sign("0.6.5"), "0.6.4"},
      {"a version prefix signed", package_, sign("0.6.4"), "0.6.40"},
      {"no version expected", package_, sign("0.6.4"), ""},
      {"signed by another key", package_, sign("0.6.4", false, "other.key"), "0.6.4"},
      {"another key id", package_,
       edited(plain,
              [](auto& lines) {
                auto body = unbase64(lines[1]);
                // Byte 2 is the first of the key id, right after the algorithm letters. The
                // signature bytes are unchanged, so the refusal has to come from the id.
                body[2] ^= 0x01;
                lines[1] = base64(body);
              }),
       "0.6.4"},
      {"trusted comment altered", package_,
       edited(plain, [](auto& lines) { lines[2] += "\tfile:other"; }), "0.6.4"},
      {"trusted comment version swapped", package_,
       edited(sign("0.6.2"),
              [](auto& lines) {
                // 13 is the length of "version:0.6.2", and the new text is equally long. The
                // global signature covers this comment, so rewriting the version must not turn an
                // old signature into one for 0.6.4.
                lines[2].replace(lines[2].find("version:0.6.2"), 13, "version:0.6.4");
              }),
       "0.6.4"},
      {"\"Ed\" signature marked \"ED\"", package_, edited(plain, set_algorithm("ED")), "0.6.4"},
      {"\"ED\" signature marked \"Ed\"", package_, edited(prehashed, set_algorithm("Ed")), "0.6.4"},
      {"unknown algorithm", package_, edited(plain, set_algorithm("EE")), "0.6.4"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(updates::verify_package(c.package, c.signature, public_key_, c.version)) << c.what;
  }
}

TEST_F(UpdateSignature, RefusesMalformedText) {
  const auto good = sign("0.6.4");
  const auto text = unbase64(good);
  const auto lines = lines_of(text);
  // Works on a copy of the good lines, so each case has just the one fault it names.
  auto with_line = [&](std::size_t index, std::string line) {
    auto changed = lines;
    changed[index] = std::move(line);
    return base64(joined(changed));
  };
  // Base64 has no padding when the byte count divides by three. find() then gives npos, `unpadded`
  // equals `good`, and the case below appends a letter instead so that the text is still
  // malformed.
  const std::string unpadded = good.substr(0, good.find('='));
  std::string crlf;
  for (const auto& line : lines) crlf += line + "\r\n";
  // The cut lengths are one byte short of the full ones: 73 of 74 for the signature line (2 + 8 +
  // 64) and 63 of 64 for the global signature. The 17 is the length of "trusted comment: ".
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"not Base64", "untrusted comment: x"},
      {"outer padding missing", unpadded == good ? good + "A" : unpadded},
      {"outer line break", good.substr(0, 40) + "\n" + good.substr(40)},
      {"outer trailing line break", good + "\n"},
      {"CRLF lines", base64(crlf)},
      {"last line feed missing", base64(text.substr(0, text.size() - 1))},
      {"a fifth line", base64(text + "extra\n")},
      {"three lines", base64(joined({lines[0], lines[1], lines[2]}))},
      {"untrusted prefix wrong", with_line(0, "comment: " + lines[0])},
      {"trusted prefix wrong", with_line(2, "trusted: " + lines[2].substr(17))},
      {"signature line with a space", with_line(1, " " + lines[1])},
      {"signature line unpadded", with_line(1, lines[1].substr(0, lines[1].find('=')))},
      {"signature line short", with_line(1, base64(unbase64(lines[1]).substr(0, 73)))},
      {"global signature short", with_line(3, base64(unbase64(lines[3]).substr(0, 63)))},
  };
  for (const auto& [what, signature] : cases) {
    EXPECT_FALSE(updates::verify_package(package_, signature, public_key_, "0.6.4")) << what;
  }
}

TEST_F(UpdateSignature, RefusesMalformedKeys) {
  const auto good = sign("0.6.4");
  const auto key_lines = lines_of(unbase64(public_key_));
  auto body = unbase64(key_lines[1]);
  // Turns the key's marker from "Ed" into "ED", which is valid in a signature but not in a key.
  body[1] = 'D';
  // 41 is one byte short of the 42 in a key line. The empty third entry adds nothing but a line
  // feed, and that is enough to spoil the form.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"key line alone", key_lines[1]},
      {"another key", other_key_},
      {"comment prefix wrong", base64(joined({"comment: x", key_lines[1]}))},
      {"key marker wrong", base64(joined({key_lines[0], base64(body)}))},
      {"key line short",
       base64(joined({key_lines[0], base64(unbase64(key_lines[1]).substr(0, 41))}))},
      {"a third line", base64(joined({key_lines[0], key_lines[1], ""}))},
  };
  for (const auto& [what, key] : cases) {
    EXPECT_FALSE(updates::verify_package(package_, good, key, "0.6.4")) << what;
    // The other pair's key is well formed and may count as usable although it cannot verify this
    // signature. The remaining cases must fail both checks.
    EXPECT_FALSE(updates::public_key_usable(key) && key != other_key_) << what;
  }
  EXPECT_TRUE(updates::public_key_usable(public_key_));
  // The form is right, the key is none: a point of small order, and 152 letters "A".
  auto small_order = unbase64(key_lines[1]);
  // The last 32 of the 42 bytes are the key itself. The marker and key id stay as they were, so
  // the point alone is left to be refused.
  std::fill(small_order.end() - 32, small_order.end(), '\0');
  EXPECT_FALSE(updates::public_key_usable(base64(joined({key_lines[0], base64(small_order)}))));
  EXPECT_FALSE(updates::public_key_usable(std::string(152, 'A')));
}

}  // namespace
