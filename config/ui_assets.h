// The web UI compiled into the program, and how the window's web view is served from it.
//
// The table is generated when the program is built (tools/ui_asset_gen): every file of ui/ as
// one brotli stream, keyed by its path below ui/ with a leading "/", plus the CSP hash source of
// every script. Nothing of the UI is read from disk at run time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct UiAsset {
  std::string_view key;         // "/guide/wb.svg"
  std::string_view compressed;  // the whole file as one brotli stream
};

struct CspHashSource {
  enum class Kind { script, style };
  Kind kind = Kind::script;
  std::string_view expression;  // "'sha256-<44 Base64 characters>'"
};

// Constant data; copying the table copies two views, never the streams.
struct UiAssetTable {
  std::span<const UiAsset> asset_map;  // sorted by key in byte order
  // Sources that apply to every HTML page: one per script, in key order. The pages hold no
  // inline script or style (the policy would refuse them), so no page has sources of its own.
  std::span<const CspHashSource> common_hash_sources;

  // The decompressed file stored under exactly `key` (no normalisation, letter case counts).
  // Nothing when no row has that key; an error when its stream does not decode.
  std::expected<std::optional<std::string>, std::string> find_asset(std::string_view key) const;

  // The hash sources for the page stored under `key`.
  std::span<const CspHashSource> csp_hash_sources(std::string_view key) const;

  // Every row in key order, still compressed.
  std::span<const UiAsset> asset_rows() const { return asset_map; }
};

// The table generated from ui/.
UiAssetTable embedded_ui_assets();

// Decodes one brotli stream whole; a stream that reports an error or ends early fails.
std::expected<std::string, std::string> decompress_asset(std::string_view compressed);

// The origin under which the shell serves the UI ("wendle://localhost/index.html"). WebView2 on
// Windows loads no scheme of its own without registering it, so there the UI has an http origin
// in the "localhost" domain, which never reaches the network: the shell answers every request
// under it from the table.
#ifdef _WIN32
inline constexpr std::string_view kAppOrigin = "http://wendle.localhost";
#else
inline constexpr std::string_view kAppOrigin = "wendle://localhost";
#endif

struct UiHeader {
  std::string name;
  std::string value;
};

struct UiResponse {
  int status = 200;
  std::vector<UiHeader> headers;  // "Content-Type" first; "Content-Security-Policy" on HTML
  std::string body;

  const std::string* header(std::string_view name) const;
};

// Answers one request of the main window's web view for `url` (the full URL the web view asked
// for). A path that names no file falls back to "<path>.html", "<path>/index.html" and at last
// "/index.html"; a file whose stream does not decode is answered with 500, never replaced.
// `csp` is the page policy; the scripts' hash sources are added to its "script-src".
UiResponse serve_ui_request(const UiAssetTable& table, std::string_view csp, std::string_view url);

}  // namespace config
