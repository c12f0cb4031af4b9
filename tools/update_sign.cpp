// Makes the update signing key and signs update packages. The secret key file stays with the
// release manager, never in the source tree.
//
//   update_sign keygen <secret-key-file>
//     writes a new secret key file (mode 0600, never over an existing file) and prints the
//     public key text for KAVITEL_UPDATE_PUBKEY.
//   update_sign sign [--prehash] <secret-key-file> <package> <version> <url>
//     prints the manifest's platform entry {"url", "signature"} for the package; --prehash signs
//     the package's BLAKE2b-512 ("ED") in place of its bytes ("Ed").
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artwork/base64.h"
#include "json/json.h"

namespace {

using Bytes = std::vector<unsigned char>;
// Shared by the writer and the reader of the key file: keygen puts an id of this size between tag
// and key, and sign finds the key by skipping it.
constexpr std::size_t key_id_size = 8;

std::string to_base64(std::span<const unsigned char> bytes) {
  return base64::encode(bytes);
}

std::string to_base64(std::string_view text) {
  return base64::encode({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

// Nothing when the file cannot be opened; an empty file gives an empty string. Binary mode keeps
// the package's bytes as they are, since the signature covers them exactly.
std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The key id as hex digits, last byte first, as the key comments show it.
std::string key_id_hex(std::span<const unsigned char> id) {
  // Id bytes 01 02 03 04 05 06 07 08 become "0807060504030201".
  std::string hex;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    // Two digits and the terminating zero that snprintf writes.
    std::array<char, 3> digits;
    std::snprintf(digits.data(), digits.size(), "%02X", *it);
    hex += digits.data();
  }
  return hex;
}

// The layout minisign uses for keys and signatures: a two-byte algorithm tag, the key id, then the
// value. A public key takes 2 + 8 + 32 = 42 bytes, a signature 2 + 8 + 64 = 74.
Bytes tagged(std::string_view tag, std::span<const unsigned char> id,
             std::span<const unsigned char> value) {
  Bytes out(tag.begin(), tag.end());
  out.insert(out.end(), id.begin(), id.end());
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

int keygen(const char* secret_path) {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key;
  std::array<unsigned char, key_id_size> id;
  crypto_sign_keypair(public_key.data(), secret_key.data());
  // The id is random, not derived from the key. The same one goes into both key texts and later
  // into the signatures, so that a verifier can match a signature to its key.
  randombytes_buf(id.data(), id.size());
  const std::string hex = key_id_hex(id);

  const std::string secret_file = "untrusted comment: kavitel update secret key " + hex + "\n" +
                                  to_base64(tagged("Ed", id, secret_key)) + "\n";
  sodium_memzero(secret_key.data(), secret_key.size());
  // O_EXCL makes the open fail when the path exists, so a key in use cannot be lost, and the mode
  // applies from the file's creation, before any secret byte is written.
  const int fd = ::open(secret_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(secret_path);
    return 1;
  }
  // A short write counts as a failure, as a cut key file would be useless.
  const bool written = ::write(fd, secret_file.data(), secret_file.size()) ==
                       static_cast<ssize_t>(secret_file.size());
  // close() comes first in the condition so that the descriptor is closed after a failed write
  // too. The public key is printed only once both have succeeded.
  if (::close(fd) != 0 || !written) {
    std::perror(secret_path);
    return 1;
  }
  // The two-line public key text is encoded once more as a whole, which makes it a single line
  // that fits a build setting.
  std::cout << to_base64("untrusted comment: minisign public key: " + hex + "\n" +
                         to_base64(tagged("Ed", id, public_key)) + "\n")
            << "\n";
  return 0;
}

int sign(bool prehash, const char* secret_path, const char* package_path, std::string_view version,
         std::string_view url) {
  const auto secret_file = read_file(secret_path);
  const auto package = read_file(package_path);
  if (!secret_file || !package) {
    std::cerr << "update_sign: cannot read " << (secret_file ? package_path : secret_path) << "\n";
    return 1;
  }
  const auto line_end = secret_file->find('\n');
  // Skips the comment line and leaves out the file's last character, the line end keygen writes.
  // The 74 bytes of tag, id and key are 100 Base64 characters: with the first line end at 10 the
  // file has 112 characters, and substr(11, 100) takes just the key.
  const auto body =
      line_end == std::string::npos
          ? std::nullopt
          : base64::decode(std::string_view(*secret_file)
                               .substr(line_end + 1, secret_file->size() - line_end - 2));
  // 2 + 8 + 64 bytes; the fixed offsets below rely on this check.
  if (!body || body->size() != 2 + key_id_size + crypto_sign_SECRETKEYBYTES) {
    std::cerr << "update_sign: " << secret_path << " is not a secret key file\n";
    return 1;
  }
  // The id and the key below point into body, which must outlive both signatures.
  const std::span<const unsigned char> id(body->data() + 2, key_id_size);
  const unsigned char* secret_key = body->data() + 2 + key_id_size;

  Bytes message(package->begin(), package->end());
  if (prehash) {
    // The 64-byte hash takes the place of the package as the signed message.
    message.assign(crypto_generichash_BYTES_MAX, 0);
    crypto_generichash(message.data(), message.size(),
                       reinterpret_cast<const unsigned char*>(package->data()), package->size(),
                       nullptr, 0);
  }
  std::array<unsigned char, crypto_sign_BYTES> signature;
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_key);

  const std::string comment =
      "timestamp:" + std::to_string(std::time(nullptr)) + "\tversion:" + std::string(version);
  // The second signature covers the first one followed by the trusted comment. Neither the
  // timestamp nor the version can then be changed, or moved to another package's signature,
  // without failing verification.
  Bytes signed_comment(signature.begin(), signature.end());
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  std::array<unsigned char, crypto_sign_BYTES> global;
  crypto_sign_detached(global.data(), nullptr, signed_comment.data(), signed_comment.size(),
                       secret_key);

  // Minisign's four lines. The tag tells the verifier whether to hash the package first, so it
  // must follow the same flag as the message above, and the trusted comment must be written
  // exactly as it was signed.
  const std::string text = "untrusted comment: signature from kavitel update key " +
                           key_id_hex(id) + "\n" +
                           to_base64(tagged(prehash ? "ED" : "Ed", id, signature)) + "\n" +
                           "trusted comment: " + comment + "\n" + to_base64(global) + "\n";
  // The signature text has line ends, so it is put in Base64 as a whole to be one JSON string.
  std::cout << "{\"url\":" << json::quote(url) << ",\"signature\":" << json::quote(to_base64(text))
            << "}\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  // argv counts the program's name, so argv[2] is args[1]; it is passed from argv because the file
  // calls need a zero-terminated string.
  if (args.size() == 2 && args[0] == "keygen") return keygen(argv[2]);
  const bool prehash = args.size() == 6 && args[1] == "--prehash";
  // Index of the argument before which the options end. With --prehash it is 2: the key file is
  // argv[3], the package argv[4], the version args[4] and the url args[5]. Without it each index
  // is one lower.
  const std::size_t at = prehash ? 2 : 1;
  if (args.size() == at + 4 && args[0] == "sign") {
    return sign(prehash, argv[at + 1], argv[at + 2], args[at + 2], args[at + 3]);
  }
  std::cerr << "usage: update_sign keygen <secret-key-file>\n"
               "       update_sign sign [--prehash] <secret-key-file> <package> <version> <url>\n";
  // Wrong usage exits with 2, a failed operation with 1.
  return 2;
}
