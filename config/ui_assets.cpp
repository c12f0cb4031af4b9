/*
 * Answers web view requests from a sorted table of brotli streams. serve_ui_request turns the URL
 * into a decoded path and then a table key, tries that key and its fallbacks in turn, and
 * decompresses the first row that exists. The content type comes from the key that matched and
 * from the leading bytes; HTML is also made valid UTF-8 and gets the page policy with the script
 * and style hashes merged in. Nothing is cached, so each request decodes its file again.
 */
#include "config/ui_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace config {
namespace {

using std::string_view_literals::operator""sv;

// Binary search, so the rows must be sorted by key in byte order. lower_bound gives the first key
// not below the wanted one, which may be a different key or the end; hence both checks. The
// pointer refers into the caller's rows.
const UiAsset* find_row(std::span<const UiAsset> rows, std::string_view key) {
  auto it = std::lower_bound(rows.begin(), rows.end(), key,
                             [](const UiAsset& row, std::string_view k) { return row.key < k; });
  return it != rows.end() && it->key == key ? &*it : nullptr;
}

struct Utf8Sequence {
  std::size_t length;
  bool valid;
};

// The well-formed UTF-8 sequence at the start of `s`, or else the longest start of one (at
// least one byte), which stands for one U+FFFD.
Utf8Sequence utf8_sequence(std::string_view s) {
  // `s` must not be empty; utf8_lossy calls this only while text is left.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {1, true};
  std::size_t length = 0;
  // The second byte's range; its limits shut out overlong forms, surrogates and > U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    // On failure the length covers only the bytes accepted so far, and the offending byte is read
    // again as a new start. E2 82 41 gives length 2, so the text becomes one U+FFFD followed by
    // "A".
    if (i >= s.size()) return {i, false};
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return {i, false};
  }
  return {length, true};
}

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const Utf8Sequence sequence = utf8_sequence(s);
    if (sequence.valid)
      out += s.substr(0, sequence.length);
    else
      out += "\xEF\xBF\xBD";
    s.remove_prefix(sequence.length);
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The path of the URL below the app origin, decoded: "" names the start page.
std::string request_path(std::string_view url) {
  // The query and fragment are cut before decoding, so an encoded "%3F" stays part of the path. A
  // URL outside the app origin ends up with an empty path and so gets the start page.
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path = url.starts_with(kAppOrigin) ? url.substr(kAppOrigin.size()) : ""sv;
  if (path.ends_with('/')) path.remove_suffix(1);
  // Percent-decoding can produce arbitrary bytes, so the UTF-8 repair has to come after it.
  std::string decoded = utf8_lossy(percent_decode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  return decoded;
}

// The table key of a request path: "/" and "\" both separate names, empty names and "." go.
// ".." stays an ordinary name: keys only look up the table, they never reach a file system.
std::string asset_key(std::string_view path) {
  // Example: "guide//.\wb.svg" gives "/guide/wb.svg". A path with no names left gives "/".
  std::string key;
  while (true) {
    const std::size_t end = std::min(path.find_first_of("/\\"), path.size());
    const std::string_view name = path.substr(0, end);
    if (!name.empty() && name != ".") key.append("/").append(name);
    if (end == path.size()) break;
    path.remove_prefix(end + 1);
  }
  return key.empty() ? "/" : key;
}

std::string_view extension(std::string_view key) {
  // Only the last name counts, so a dot in a directory name gives no extension: "/v1.2/page"
  // yields "". Without any "/", rfind returns npos and adding 1 wraps to 0, which keeps the whole
  // key.
  const std::string_view name = key.substr(key.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? ""sv : name.substr(dot + 1);
}

std::string_view content_type(std::string_view key, std::string_view bytes) {
  const std::string_view ext = extension(key);
  // SVG is text that could look like anything; its extension decides.
  if (ext != "svg") {
    // A RIFF file holds a four-byte size after its tag, so the format name sits at offset 8 and 12
    // bytes are needed to see it.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
      return "image/webp";
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  }
  static constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
      {"html", "text/html"}, {"js", "text/javascript"},          {"mjs", "text/javascript"},
      {"css", "text/css"},   {"svg", "image/svg+xml"},           {"json", "application/json"},
      {"txt", "text/plain"}, {"ico", "image/vnd.microsoft.icon"}};
  for (const auto& [e, type] : kByExtension)
    if (e == ext) return type;
  return "text/html";
}

struct Directive {
  std::string_view name;
  std::vector<std::string_view> sources;
};

std::string_view trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\r\n\f");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n\f") - first + 1);
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    const std::size_t end = std::min(s.find(' '), s.size());
    if (end > 0) out.push_back(s.substr(0, end));
    s.remove_prefix(std::min(end + 1, s.size()));
  }
  return out;
}

// Appends to the named directive, creating it if the policy has none. A new "script-src" takes
// over from "default-src" in the browser, so 'self' is added to keep the UI's own files loadable.
// With no sources the policy stays as it was.
void add_sources(std::vector<Directive>& policy, std::string_view name,
                 const std::vector<std::string_view>& sources) {
  if (sources.empty()) return;
  auto it = std::find_if(policy.begin(), policy.end(), [&](auto& d) { return d.name == name; });
  if (it == policy.end()) it = policy.insert(policy.end(), Directive{name, {}});
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
    it->sources.push_back("'self'");
  it->sources.insert(it->sources.end(), sources.begin(), sources.end());
}

// The page policy with the hash sources of `key` added to the directives they belong to.
std::string page_policy(std::string_view csp, std::span<const CspHashSource> hashes) {
  // The directives hold views into `csp` and the hashes until the text is joined. "img-src *" with
  // one script hash H becomes "img-src *; script-src 'self' H". Empty directives, as after a
  // trailing ";", are dropped.
  std::vector<Directive> policy;
  std::string_view rest = csp;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(';'), rest.size());
    auto parts = words(trim(rest.substr(0, end)));
    if (!parts.empty()) policy.push_back({parts[0], {parts.begin() + 1, parts.end()}});
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  std::vector<std::string_view> scripts, styles;
  for (const CspHashSource& h : hashes)
    (h.kind == CspHashSource::Kind::script ? scripts : styles).push_back(h.expression);
  add_sources(policy, "script-src", scripts);
  add_sources(policy, "style-src", styles);
  std::string out;
  for (const Directive& d : policy) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (std::string_view s : d.sources) out.append(" ").append(s);
  }
  return out;
}

// Reached only when "/index.html" is missing too, since that is the last fallback. The text names
// the requested path, not a key tried.
UiResponse not_found(std::string_view path) {
  return {500, {{"Content-Type", "text/plain"}}, "asset not found: " + std::string(path)};
}

UiResponse undecodable(std::string_view key) {
  return {500, {{"Content-Type", "text/plain"}}, "asset cannot be decoded: " + std::string(key)};
}

}  // namespace

std::expected<std::string, std::string> decompress_asset(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::unexpected("brotli decoder not available");
  // The output size is not known beforehand, so the buffer doubles on demand. The minimum of 64
  // keeps it above zero, as doubling zero would never grow it: 10 compressed bytes start with 64,
  // then 128, then 256.
  std::string out(std::max<std::size_t>(compressed.size(), 64), '\0');
  std::size_t in_left = compressed.size();
  auto* in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t written = 0;
  while (true) {
    std::size_t out_left = out.size() - written;
    // Computed anew each round, because resize may have moved the buffer. The input position, by
    // contrast, carries over between calls.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &in_left, &in, &out_left, &next_out, nullptr);
    written = out.size() - out_left;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    // The decoder was given the whole input at once, so a request for more means the stream is cut
    // short.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      return std::unexpected("brotli stream ends early");
    return std::unexpected(std::string("brotli stream is damaged: ") +
                           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
  if (in_left != 0) return std::unexpected("bytes follow the brotli stream");
  out.resize(written);
  return out;
}

std::expected<std::optional<std::string>, std::string> UiAssetTable::find_asset(
    std::string_view key) const {
  const UiAsset* row = find_row(asset_map, key);
  if (!row) return std::nullopt;
  // A missing row and a broken stream stay distinct: the first is an empty optional and lets the
  // caller try its next candidate, the second is an error and stops it.
  auto bytes = decompress_asset(row->compressed);
  if (!bytes) return std::unexpected(bytes.error());
  return std::move(*bytes);
}

std::span<const CspHashSource> UiAssetTable::csp_hash_sources(std::string_view) const {
  return common_hash_sources;
}

// Names match case-sensitively, and the first match wins. The pointer is valid only while
// `headers` stays unchanged.
const std::string* UiResponse::header(std::string_view name) const {
  for (const UiHeader& h : headers)
    if (h.name == name) return &h.value;
  return nullptr;
}

UiResponse serve_ui_request(const UiAssetTable& table, std::string_view csp, std::string_view url) {
  const std::string path = request_path(url);
  const std::string key = asset_key(path);
  // For "guide" the order is "/guide", "/guide.html", "/guide/index.html", "/index.html". An
  // unknown path therefore gets the start page with status 200.
  for (const std::string& candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    auto found = table.find_asset(candidate);
    if (!found) return undecodable(candidate);
    if (!*found) continue;
    std::string bytes = std::move(**found);
    // The type follows the candidate that matched, not the requested key: a missing "/x.js"
    // answered by "/index.html" is sent as text/html.
    UiResponse response{200, {{"Content-Type", std::string(content_type(candidate, bytes))}}, {}};
    if (candidate.ends_with(".html")) {
      // Only HTML is repaired; other files must keep their exact bytes, since the replacement
      // would corrupt images. With an empty `csp` no policy header is sent, and the hashes go
      // unused.
      bytes = utf8_lossy(bytes);
      if (!csp.empty())
        response.headers.push_back(
            {"Content-Security-Policy", page_policy(csp, table.csp_hash_sources(candidate))});
    }
    response.body = std::move(bytes);
    return response;
  }
  return not_found(path);
}

}  // namespace config
