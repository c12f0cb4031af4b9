/*
 * Decides whether a package was signed with the given public key for the given version. Key and
 * signature come as base64 text around a small file in minisign's layout, whose own lines hold
 * base64 again, hence the two rounds of decoding. The signature file carries two signatures, one
 * for the package and one that binds the trusted comment, which names the version, to the first.
 * Any malformed piece gives a plain false without a reason. Both public functions initialise
 * libsodium before they read anything.
 */
#include "updates/signature.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace updates {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t key_id_size = 8;
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Standard alphabet with padding; libsodium refuses white space, missing padding and non-zero
// bits after the last byte, so only the canonical text is read.
std::optional<Bytes> decode_base64(std::string_view text) {
  // Four characters give at most three bytes, and the spare three cover a length that is no
  // multiple of four: 56 characters get a buffer of 45 for at most 42 bytes. The resize below
  // trims it to what was written.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// An exact size lets the callers read at fixed offsets without further bounds checks.
std::optional<Bytes> decode_base64_of_size(std::string_view text, std::size_t size) {
  auto bytes = decode_base64(text);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

// Exactly `count` lines, each ended by a line feed, nothing after the last.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text, std::size_t count) {
  // The lines are views, so the decoded file has to stay alive as long as they are used.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() != count) return std::nullopt;
  return lines;
}

// The id just tells which key a signature claims to belong to; the proof comes from the key bytes.
struct PublicKey {
  std::array<unsigned char, key_id_size> id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

std::optional<PublicKey> read_public_key(std::string_view text) {
  const auto file = decode_base64(text);
  if (!file) return std::nullopt;
  const auto lines = split_lines({reinterpret_cast<const char*>(file->data()), file->size()}, 2);
  if (!lines || !(*lines)[0].starts_with(untrusted_prefix)) return std::nullopt;
  // The body is 42 bytes: 0–1 name the algorithm, 2–9 hold the id and 10–41 the key.
  const auto body =
      decode_base64_of_size((*lines)[1], 2 + key_id_size + crypto_sign_PUBLICKEYBYTES);
  if (!body || (*body)[0] != 'E' || (*body)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::copy_n(body->begin() + 2, key_id_size, key.id.begin());
  std::copy_n(body->begin() + 2 + key_id_size, key.key.size(), key.key.begin());
  // A key that is no point of the curve (or one of small order) verifies nothing of ours.
  if (crypto_core_ed25519_is_valid_point(key.key.data()) != 1) return std::nullopt;
  return key;
}

// The trusted comment names its version in a "version:<v>" token, tokens parted by spaces or
// tabs; a comment with no such token or with two of them states no version.
bool states_version(std::string_view comment, std::string_view version) {
  // Tokens are counted, not just matched, so "version:1.2.0 version:1.2.0" is refused although
  // both agree. Double spaces give empty words, which the prefix test passes over.
  int found = 0;
  bool matches = false;
  for (std::size_t at = 0; at <= comment.size();) {
    const auto end = std::min(comment.find_first_of(" \t", at), comment.size());
    const auto word = comment.substr(at, end - at);
    if (word.starts_with("version:")) {
      ++found;
      // The text must match exactly: "version:1.2" does not state 1.2.0. A later token overwrites
      // the result, which does no harm because a second one fails the count.
      matches = word.substr(8) == version;
    }
    at = end + 1;
  }
  return found == 1 && matches;
}

// libsodium reads crypto_sign_BYTES from the signature without seeing the span's size, so callers
// must pass exactly that many; it returns 0 for a valid signature.
bool verify(std::span<const unsigned char> signature, std::span<const unsigned char> message,
            const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.key.data()) == 0;
}

}  // namespace

bool verify_package(std::string_view package, std::string_view signature,
                    std::string_view public_key, std::string_view version) {
  // A repeated call returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) return false;
  const auto key = read_public_key(public_key);
  const auto file = decode_base64(signature);
  if (!key || !file) return false;
  // The four lines are the untrusted comment, the package signature, the trusted comment and the
  // global signature over the latter two.
  const auto lines = split_lines({reinterpret_cast<const char*>(file->data()), file->size()}, 4);
  if (!lines || !(*lines)[0].starts_with(untrusted_prefix) ||
      !(*lines)[2].starts_with(trusted_prefix)) {
    return false;
  }
  const auto body = decode_base64_of_size((*lines)[1], 2 + key_id_size + crypto_sign_BYTES);
  const auto global = decode_base64_of_size((*lines)[3], crypto_sign_BYTES);
  if (!body || !global) return false;
  const std::string_view algorithm(reinterpret_cast<const char*>(body->data()), 2);
  if (algorithm != "Ed" && algorithm != "ED") return false;
  // A signature naming another key is refused before any verification is done.
  if (!std::equal(key->id.begin(), key->id.end(), body->begin() + 2)) return false;
  const std::span<const unsigned char> package_signature(body->data() + 2 + key_id_size,
                                                         crypto_sign_BYTES);

  const std::string_view comment = (*lines)[2].substr(trusted_prefix.size());
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix. This ties the comment to one package signature, so a version taken from another
  // release's comment does not verify.
  Bytes signed_comment(package_signature.begin(), package_signature.end());
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  // The comment is verified first; its version counts for nothing until then.
  if (!verify(*global, signed_comment, *key) || !states_version(comment, version)) return false;

  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(package.data()),
                                             package.size());
  // "Ed" signs the package bytes themselves, "ED" their BLAKE2b hash.
  if (algorithm == "Ed") return verify(package_signature, bytes, *key);
  // The digest must be the full 64 bytes and unkeyed: BLAKE2b mixes the output length into its
  // state, so a shorter digest is not a prefix of this one.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
  crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
  return verify(package_signature, digest, *key);
}

// This covers the form of the key and its curve point; whether it matches a given signature shows
// only in verify_package.
bool public_key_usable(std::string_view public_key) {
  return sodium_init() >= 0 && read_public_key(public_key).has_value();
}

}  // namespace updates
