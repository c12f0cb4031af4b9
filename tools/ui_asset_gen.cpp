// Build-time generator of the compiled-in UI.
//
//   ui_asset_gen assets <folder> <out.cpp> <function>
//     every file below <folder> (hidden names left out) as one brotli stream, keyed by its path
//     with a leading "/", in key order, plus the CSP hash source of every script; defines
//     `config::UiAssetTable <function>()`. Each stream is decoded again and compared with its
//     file, so a table that would not give back its files fails the build.
//   ui_asset_gen text <out.cpp> <function> <file>
//     the file's text as `std::string_view config::<function>()`.
//   ui_asset_gen extension <folder> <out.cpp> <version> <ozon origin> <ozon static origin>
//     the browser extension's files in the order of <folder>/files.txt, with "@OZON_ORIGIN@"
//     and "@OZON_STATIC_ORIGIN@" replaced in the text files and "@VERSION@" in the manifest, as
//     `native::extension_files()` (see src/native/extension_files.h).
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Asset {
  std::string key;
  std::string compressed;
};

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  out = bytes.str();
  return static_cast<bool>(in);
}

bool compress(const std::string& plain, std::string& out) {
  out.resize(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

bool decodes_to(const std::string& compressed, const std::string& plain) {
  std::string decoded(plain.size(), '\0');
  std::size_t size = decoded.size();
  return BrotliDecoderDecompress(
             compressed.size(), reinterpret_cast<const std::uint8_t*>(compressed.data()), &size,
             reinterpret_cast<std::uint8_t*>(decoded.data())) == BROTLI_DECODER_RESULT_SUCCESS &&
         size == plain.size() && decoded == plain;
}

// "'sha256-<Base64>'" of the text with every CR LF pair read as LF.
std::string hash_source(const std::string& text) {
  std::string lf;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(lf.data()), lf.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

bool is_script(const std::string& key) {
  return key.ends_with(".js") || key.ends_with(".mjs");
}

bool hidden(const fs::path& relative) {
  for (const fs::path& name : relative)
    if (name.string().starts_with('.')) return true;
  return false;
}

// A C++ string literal: octal escapes are always three digits, so a digit after one is safe.
std::string literal(const std::string& bytes) {
  std::string out = "\"";
  std::size_t line = 0;
  for (unsigned char c : bytes) {
    if (line >= 100) {
      out += "\"\n    \"";
      line = 0;
    }
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      ++line;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
      line += 4;
    }
  }
  return out + "\"";
}

std::string view(const std::string& bytes) {
  return "std::string_view(" + literal(bytes) + ", " + std::to_string(bytes.size()) + ")";
}

bool collect(const fs::path& folder, std::vector<Asset>& assets, std::vector<std::string>& hashes) {
  if (!fs::is_directory(folder)) {
    std::cerr << "ui_asset_gen: no folder " << folder << "\n";
    return false;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && !hidden(entry.path().lexically_relative(folder)))
      files.push_back(entry.path());
  for (const fs::path& file : files) {
    Asset asset{"/" + file.lexically_relative(folder).generic_string(), {}};
    std::string plain;
    if (!read_file(file, plain) || !compress(plain, asset.compressed)) {
      std::cerr << "ui_asset_gen: cannot read or compress " << file << "\n";
      return false;
    }
    if (!decodes_to(asset.compressed, plain)) {
      std::cerr << "ui_asset_gen: the stream of " << file << " does not decode to the file\n";
      return false;
    }
    assets.push_back(std::move(asset));
  }
  std::sort(assets.begin(), assets.end(), [](auto& a, auto& b) { return a.key < b.key; });
  for (const Asset& asset : assets) {
    if (!is_script(asset.key)) continue;
    std::string plain;
    read_file(folder / asset.key.substr(1), plain);
    hashes.push_back(hash_source(plain));
  }
  return true;
}

std::string assets_source(const std::vector<Asset>& assets, const std::vector<std::string>& hashes,
                          const std::string& function) {
  std::string out =
      "// Generated by tools/ui_asset_gen. Do not edit.\n#include \"config/ui_assets.h\"\n\n"
      "namespace config {\nnamespace {\n\nconstexpr UiAsset kRows[] = {\n";
  for (const Asset& asset : assets)
    out += "    {" + view(asset.key) + ",\n     " + view(asset.compressed) + "},\n";
  if (assets.empty()) out += "    {},\n";
  out += "};\n\nconstexpr CspHashSource kHashes[] = {\n";
  for (const std::string& hash : hashes)
    out += "    {CspHashSource::Kind::script, " + view(hash) + "},\n";
  if (hashes.empty()) out += "    {},\n";
  out += "};\n\n}  // namespace\n\nUiAssetTable " + function + "() {\n  return {std::span(kRows, " +
         std::to_string(assets.size()) + "), std::span(kHashes, " + std::to_string(hashes.size()) +
         ")};\n}\n\n}  // namespace config\n";
  return out;
}

std::string text_source(const std::string& text, const std::string& function) {
  return "// Generated by tools/ui_asset_gen. Do not edit.\n#include <string_view>\n\n"
         "namespace config {\n\nstd::string_view " +
         function + "() {\n  return " + view(text) + ";\n}\n\n}  // namespace config\n";
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool extension_source(const std::vector<std::string>& args, std::string& out) {
  const fs::path folder = args[1];
  const std::string& version = args[3];
  std::string list;
  if (!read_file(folder / "files.txt", list)) {
    std::cerr << "ui_asset_gen: cannot read " << folder / "files.txt"
              << "\n";
    return false;
  }
  std::istringstream names(list);
  std::string rows;
  std::size_t count = 0;
  for (std::string name; std::getline(names, name);) {
    if (name.empty()) continue;
    std::string contents;
    if (!read_file(folder / name, contents)) {
      std::cerr << "ui_asset_gen: cannot read " << folder / name << "\n";
      return false;
    }
    if (!name.ends_with(".png")) {
      contents = replace_all(replace_all(contents, "@OZON_ORIGIN@", args[4]),
                             "@OZON_STATIC_ORIGIN@", args[5]);
    }
    if (name == "manifest.json") contents = replace_all(contents, "@VERSION@", version);
    rows += "    {" + view(name) + ",\n     " + view(contents) + "},\n";
    ++count;
  }
  out =
      "// Generated by tools/ui_asset_gen. Do not edit.\n#include \"native/extension_files.h\"\n\n"
      "namespace native {\nnamespace {\n\nconstexpr ExtensionFile kFiles[] = {\n" +
      rows +
      "};\n\n}  // namespace\n\nstd::span<const ExtensionFile> extension_files() {\n"
      "  return std::span(kFiles, " +
      std::to_string(count) +
      ");\n}\n\n"
      "std::string_view extension_version() {\n  return " +
      view(version) +
      ";\n}\n\n"
      "std::string_view ozon_origin() {\n  return " +
      view(args[4]) +
      ";\n}\n\n"
      "}  // namespace native\n";
  return true;
}

bool write_if_changed(const fs::path& path, const std::string& text) {
  std::string old;
  if (fs::exists(path) && read_file(path, old) && old == text) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string source;
  if (args.size() == 4 && args[0] == "assets") {
    std::vector<Asset> assets;
    std::vector<std::string> hashes;
    if (!collect(args[1], assets, hashes)) return 1;
    source = assets_source(assets, hashes, args[3]);
  } else if (args.size() == 4 && args[0] == "text") {
    std::string text;
    if (!read_file(args[3], text)) {
      std::cerr << "ui_asset_gen: cannot read " << args[3] << "\n";
      return 1;
    }
    source = text_source(text, args[2]);
  } else if (args.size() == 6 && args[0] == "extension") {
    if (!extension_source(args, source)) return 1;
  } else {
    std::cerr << "usage: ui_asset_gen assets <folder> <out.cpp> <function>\n"
                 "       ui_asset_gen text <out.cpp> <function> <file>\n"
                 "       ui_asset_gen extension <folder> <out.cpp> <version> <origin> <static>\n";
    return 2;
  }
  const fs::path out = args[0] == "text" ? args[1] : args[2];
  if (!write_if_changed(out, source)) {
    std::cerr << "ui_asset_gen: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}
