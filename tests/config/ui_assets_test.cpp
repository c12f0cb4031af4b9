/*
 * Checks the compressed UI files and how requests for them are answered. A UiAssetTable holds rows
 * of key and compressed stream plus the hash sources of scripts; find_asset decodes one row, and
 * serve_ui_request turns an address into a key, tries fallbacks and builds the response with its
 * content type and, for pages, the policy header. The tests use the fixture table for ordinary
 * requests and small tables made by hand for damaged or missing files. Expected bodies mostly come
 * straight from the fixture folder, so table and folder must be kept in step.
 */
#include "config/ui_assets.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/app_context.h"
#include "support/testing.h"

namespace config {
UiAssetTable fixture_ui_assets();
}

namespace {

using config::CspHashSource;
using config::UiAsset;
using config::UiAssetTable;

namespace fs = std::filesystem;

const fs::path kFixtureUi = kvtest::fixtures_dir() / "config" / "ui";

// The single quotes belong to the hash source as a policy writes it. A change to the script's text
// needs a new hash here.
constexpr std::string_view kAppHash = "'sha256-hODwKKkeR/f/8nvS0UWbFdHw3W9dBS40L3uZBSiRoRs='";
// Of guide.js with its CR LF pairs read as LF; the lone CR inside it stays.
constexpr std::string_view kGuideHash = "'sha256-vj7JXK/hNGm5/aEa6Gh23kWesEwhrnqrsJ7hIYsWVYg='";

// An address under the origin the shell serves the UI from on this system.
std::string at(std::string_view path) {
  return std::string(config::kAppOrigin) + std::string(path);
}

std::string csp() {
  return config::build_app_context(config::fixture_ui_assets())->config.security.csp;
}

// Every visible file below `folder`, keyed like the table.
std::vector<std::string> visible_keys(const fs::path& folder) {
  std::vector<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // generic_string gives forward slashes on every system, so guide/wb.svg below the folder
    // becomes "/guide/wb.svg". Searching for "/." leaves out hidden files and also files inside
    // hidden folders.
    const std::string key = "/" + entry.path().lexically_relative(folder).generic_string();
    if (entry.is_regular_file() && key.find("/.") == std::string::npos) keys.push_back(key);
  }
  // Directory iteration has no fixed order; sorting makes the list comparable with the table's
  // rows.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Works in both directions: each row must decode to its file, and the keys must equal the sorted
// list of visible files, so a file missing from the table or a row out of order fails too.
void expect_rows_decode_to_files(const UiAssetTable& table, const fs::path& folder) {
  std::vector<std::string> keys;
  for (const UiAsset& row : table.asset_rows()) {
    keys.emplace_back(row.key);
    auto plain = config::decompress_asset(row.compressed);
    ASSERT_TRUE(plain) << row.key << ": " << plain.error();
    // The leading slash is cut off because joining a path that starts with one would discard the
    // folder.
    EXPECT_EQ(*plain, kvtest::read_file(folder / std::string(row.key.substr(1)))) << row.key;
  }
  EXPECT_EQ(keys, visible_keys(folder));
}

TEST(UiAssetTable, EveryStoredStreamDecodesToItsFile) {
  expect_rows_decode_to_files(config::fixture_ui_assets(), kFixtureUi);
  expect_rows_decode_to_files(config::embedded_ui_assets(), fs::path(KV_SOURCE_DIR) / "ui");
}

TEST(UiAssetTable, ScriptsHaveHashSourcesOfTheirLfText) {
  const UiAssetTable table = config::fixture_ui_assets();
  std::vector<std::string_view> expressions;
  for (const CspHashSource& source : table.csp_hash_sources("/index.html")) {
    EXPECT_EQ(source.kind, CspHashSource::Kind::script);
    expressions.push_back(source.expression);
  }
  EXPECT_EQ(expressions, (std::vector{kAppHash, kGuideHash}));
  // A page without sources of its own gets the same list as any other key.
  EXPECT_EQ(table.csp_hash_sources("/style.css").size(), 2u);
}

TEST(UiAssetTable, FindAssetMatchesWholeKeysExactly) {
  const UiAssetTable table = config::fixture_ui_assets();
  EXPECT_EQ(table.find_asset("/index.html").value(), kvtest::read_file(kFixtureUi / "index.html"));
  // The result has two layers: an error means the stream could not be decoded, while an empty
  // optional means there is no such key. value() therefore also checks that these misses are not
  // errors.
  for (std::string_view key :
       {"index.html", "/INDEX.HTML", "/index.htm", "/index.html/", "/.hidden"})
    EXPECT_EQ(table.find_asset(key).value(), std::nullopt) << key;
}

struct ServeCase {
  std::string url;
  std::string_view served;  // fixture file, or "" for none
  std::string_view type;
};

TEST(ServeUiRequest, PathsFallbacksAndContentTypes) {
  // The query or fragment is cut at whichever mark comes first, escapes are decoded, backslashes
  // count as slashes, and empty or "." segments vanish: "/./guide//wb.svg/" becomes
  // "guide/wb.svg". A path without a file of its own may still match with ".html" or "/index.html"
  // added, as "/page" and "/docs/" do. What is left, including paths with ".." and addresses of
  // another origin, gets the start page.
  const ServeCase cases[] = {
      {at(""), "index.html", "text/html"},
      {at("/"), "index.html", "text/html"},
      {at("/app.js?v=2#top"), "app.js", "text/javascript"},
      {at("/app.js#top?v=2"), "app.js", "text/javascript"},
      {at("/guide%2Fwb.svg"), "guide/wb.svg", "image/svg+xml"},
      {at("/guide\\wb.svg"), "guide/wb.svg", "image/svg+xml"},
      {at("/./guide//wb.svg/"), "guide/wb.svg", "image/svg+xml"},
      {at("/pic.webp"), "pic.webp", "image/webp"},
      {at("/style.css"), "style.css", "text/css"},
      {at("/page"), "page.html", "text/html"},
      {at("/docs/"), "docs/index.html", "text/html"},
      {at("/guide/"), "index.html", "text/html"},
      {at("/settings"), "index.html", "text/html"},
      {at("/Guide/wb.svg"), "index.html", "text/html"},
      {at("/guide/../app.js"), "index.html", "text/html"},
      {at("/%D0%B0%ZZ%"), "index.html", "text/html"},
      {at("/.hidden"), "index.html", "text/html"},
      {"https://example.com/app.js", "index.html", "text/html"},
      // A missing picture falls back to the page, and the page is typed as what it is.
      {at("/missing.svg"), "index.html", "text/html"},
      {at("/missing.webp"), "index.html", "text/html"},
  };
  const UiAssetTable table = config::fixture_ui_assets();
  for (const ServeCase& c : cases) {
    const config::UiResponse response = config::serve_ui_request(table, csp(), c.url);
    EXPECT_EQ(response.status, 200) << c.url;
    EXPECT_EQ(response.body, kvtest::read_file(kFixtureUi / std::string(c.served))) << c.url;
    EXPECT_EQ(*response.header("Content-Type"), c.type) << c.url;
    // The policy goes with pages and is absent from scripts, styles and pictures.
    EXPECT_EQ(response.header("Content-Security-Policy") != nullptr, c.type == "text/html")
        << c.url;
  }
}

TEST(ServeUiRequest, PageTextIsMadeValidUtf8) {
  // The byte that is not valid UTF-8 arrives as EF BF BD, the encoding of U+FFFD, so this body
  // differs from the stored file.
  const auto response =
      config::serve_ui_request(config::fixture_ui_assets(), csp(), at("/latin1.html"));
  EXPECT_EQ(response.body, "<!doctype html>\n<p>bad byte: \xEF\xBF\xBD end</p>\n");
}

TEST(ServeUiRequest, PolicyHeaderAddsScriptHashesToScriptSrc) {
  const UiAssetTable table = config::fixture_ui_assets();
  const auto page = config::serve_ui_request(table, csp(), at("/"));
  EXPECT_EQ(*page.header("Content-Security-Policy"),
            "default-src 'self'; script-src 'self' " + std::string(kAppHash) + " " +
                std::string(kGuideHash) +
                "; style-src 'self'; img-src 'self' data:; connect-src ipc: http://ipc.localhost; "
                "object-src 'none'; frame-src 'none'");

  // Each pair is a policy and the text expected before the hashes. Without script-src the
  // directive is added at the end with 'self'. An existing one loses its extra spaces and gains
  // 'self', unless it already has it.
  const std::pair<std::string_view, std::string> policies[] = {
      {"default-src 'none'", "default-src 'none'; script-src 'self' "},
      {" script-src  'unsafe-eval' ;img-src data:", "script-src 'unsafe-eval' 'self' "},
      {"script-src 'self' https://cdn", "script-src 'self' https://cdn "},
  };
  const std::string hashes = std::string(kAppHash) + " " + std::string(kGuideHash);
  for (const auto& [policy, start] : policies) {
    const auto response = config::serve_ui_request(table, policy, at("/"));
    EXPECT_TRUE(response.header("Content-Security-Policy")->starts_with(start + hashes)) << policy;
  }
  // An empty policy gives no header at all, not one holding just the hashes.
  EXPECT_EQ(config::serve_ui_request(table, "", at("/")).header("Content-Security-Policy"),
            nullptr);
}

TEST(ServeUiRequest, DamagedStreamIsAnErrorNotAFallback) {
  const UiAsset good = config::fixture_ui_assets().asset_rows()[0];  // "/app.js"
  // The rows refer to this string's bytes, so it has to outlive the table.
  const std::string truncated(good.compressed.substr(0, good.compressed.size() - 2));
  const UiAsset rows[] = {{"/app.js", truncated}, {"/index.html", "\xff\xff\xff\xff"}};
  const UiAssetTable table{rows, {}};

  EXPECT_FALSE(table.find_asset("/app.js").has_value());
  EXPECT_FALSE(table.find_asset("/index.html").has_value());
  // "/settings" has no row and falls back to the start page, whose stream is damaged as well, so
  // it also ends in status 500.
  for (std::string_view url : {at("/app.js"), at("/"), at("/settings")}) {
    const auto response = config::serve_ui_request(table, csp(), url);
    EXPECT_EQ(response.status, 500) << url;
    EXPECT_EQ(*response.header("Content-Type"), "text/plain") << url;
  }
}

// With no "/index.html" row the last fallback fails too. The answer is then status 500 with a
// plain text body.
TEST(ServeUiRequest, TableWithoutStartPageAnswersNotFound) {
  const UiAsset rows[] = {{"/app.js", config::fixture_ui_assets().asset_rows()[0].compressed}};
  const UiAssetTable table{rows, {}};
  // The body names the decoded request path; each broken UTF-8 sequence is one U+FFFD.
  const std::pair<std::string, std::string_view> cases[] = {
      {at("/settings/"), "settings"},
      {at("/a%20b%2"), "a b%2"},
      {at("/%F0%9F%93%A6"), "\xF0\x9F\x93\xA6"},
      {at("/%ff%E2%82x"), "\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {at("/%ED%A0%80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {at("/%C0%AF"), "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  // "/settings/" loses its outer slashes, and the unfinished escape "%2" stays as written. E2 82
  // is a valid start cut short and gives one U+FFFD. ED A0 80 encodes a surrogate and C0 AF is
  // overlong, so there each byte is replaced by itself, giving three and two.
  for (const auto& [url, path] : cases) {
    const auto response = config::serve_ui_request(table, csp(), url);
    EXPECT_EQ(response.status, 500) << url;
    EXPECT_EQ(*response.header("Content-Type"), "text/plain") << url;
    EXPECT_EQ(response.body, "asset not found: " + std::string(path)) << url;
  }
}

}  // namespace
