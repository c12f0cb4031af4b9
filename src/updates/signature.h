// Update package signatures: a package is accepted only when its signature verifies against the
// built-in public key and states the version the manifest offers.
#pragma once

#include <string_view>

namespace updates {

// `public_key`: Base64 of a two-line key file ("untrusted comment: …", then Base64 of "Ed",
// the 8-byte key id and the 32-byte Ed25519 key). `signature`: Base64 of four lines
// ("untrusted comment: …"; Base64 of "Ed" or "ED", the key id and a 64-byte signature over the
// package, or over its BLAKE2b-512 for "ED"; "trusted comment: …" holding "version:<v>";
// Base64 of a signature over the 64 signature bytes and the trusted comment). Anything that is
// not exactly this form, signed by this key for `version`, fails.
bool verify_package(std::string_view package, std::string_view signature,
                    std::string_view public_key, std::string_view version);

// Whether `public_key` is of the form above and holds an Ed25519 key that can verify anything.
bool public_key_usable(std::string_view public_key);

}  // namespace updates
