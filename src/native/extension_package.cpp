/*
 * Builds the extension's files into a ZIP in memory and lays them out as a folder on disk.
 * `write_extension_package` prepares the folder, replaces stale files there and then saves the
 * archive, all under `package_lock`. `write_extension_zip` saves only the archive, from the
 * compiled-in table, and doesn't take that lock.
 */
#include "native/extension_package.h"

#include <zlib.h>

#include <cstdint>
#include <mutex>

#include "datafiles/datafiles.h"
#include "json/utf8.h"
#include "platform/files.h"

namespace native {
namespace {

constexpr std::uint16_t kVersionNeeded = 20;
// Flag bit 11: names are read as UTF-8 instead of the old DOS code page.
constexpr std::uint16_t kUtf8Names = 0x0800;
// Packed as (year - 1980) << 9 | month << 5 | day, so 0 | 32 | 1 = 0x21.
constexpr std::uint16_t kDate1980 = 0x0021;  // 1 January 1980, time 00:00:00

void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

// Low half first, so the signature 0x04034B50 comes out as the bytes 50 4B 03 04, "PK" and two
// more.
void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

// Version needed, flags, method (stored), time, date, CRC-32, both sizes, name length, no extra.
void put_entry_fields(std::string& out, const ExtensionFile& file, std::uint32_t crc) {
  // Local header and directory record share this run of fields, so both get the same values. Sizes
  // must fit 32 bits and the name length 16, as the casts would cut longer ones.
  put16(out, kVersionNeeded);
  put16(out, kUtf8Names);
  put16(out, 0);
  put16(out, 0);
  put16(out, kDate1980);
  put32(out, crc);
  put32(out, static_cast<std::uint32_t>(file.contents.size()));
  put32(out, static_cast<std::uint32_t>(file.contents.size()));
  put16(out, static_cast<std::uint16_t>(file.name.size()));
  put16(out, 0);
}

// Whether the file at `path` holds exactly `contents`.
bool holds(const std::filesystem::path& path, std::string_view contents) {
  // A missing or unreadable file counts as different, so it gets written.
  auto current = platform::read_file_bytes(path);
  return current && *current == contents;
}

std::mutex package_lock;

}  // namespace

std::string build_extension_zip(std::span<const ExtensionFile> files) {
  std::string out;
  std::string directory;
  for (const ExtensionFile& file : files) {
    // Taken before the header is appended, as the directory must point at its first byte. A
    // 13-byte name and 100 bytes of contents put the next entry at 30 + 13 + 100 = 143.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto crc = static_cast<std::uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(file.contents.data()),
              static_cast<uInt>(file.contents.size())));
    put32(out, 0x04034B50);
    put_entry_fields(out, file, crc);
    out += file.name;
    out += file.contents;

    put32(directory, 0x02014B50);
    put16(directory, kVersionNeeded);  // made by: version 2.0 on host system 0
    put_entry_fields(directory, file, crc);
    put16(directory, 0);  // comment length
    put16(directory, 0);  // disk number start
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += file.name;
  }
  // The end record needs the place where the directory starts, so it's read before the directory
  // is appended.
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  // Entries on this disk, then in total: the same number, as the archive is one piece.
  put16(out, static_cast<std::uint16_t>(files.size()));
  put16(out, static_cast<std::uint16_t>(files.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

std::expected<ExtensionPackage, std::string> write_extension_package(
    const std::filesystem::path& data_dir, std::span<const ExtensionFile> files,
    const FileWriter& write) {
  const FileWriter& writer = write ? write : FileWriter(datafiles::write_file_atomic);
  std::lock_guard lock(package_lock);
  const auto folder = data_dir / "Ozon extension";
  if (auto made = platform::create_folders(folder / "icons"); !made) {
    return std::unexpected("Не удалось подготовить расширение: " + made.error());
  }
  // The browser loads the folder as it is: a temporary copy that a crash left there would lie
  // in it for ever.
  std::vector<std::filesystem::path> targets;
  for (const ExtensionFile& file : files)
    targets.push_back(folder / std::filesystem::path(file.name));
  // Done under the lock, so it can't remove a temporary that another call here is still writing.
  datafiles::remove_leftover_temporaries(targets);
  // The worker reloads the extension when the manifest on disk changes: it goes last, so the
  // files it names are already in place.
  auto bring_up_to_date = [&](const ExtensionFile& file) -> std::expected<void, std::string> {
    const auto target = folder / std::filesystem::path(file.name);
    if (holds(target, file.contents)) return {};
    return writer(target, file.contents);
  };
  const ExtensionFile* manifest = nullptr;
  for (const ExtensionFile& file : files) {
    if (file.name == "manifest.json") {
      // Only remembered here, wherever it stands in the table. If another file fails, the return
      // below leaves the old manifest in place, and the next call writes what still differs.
      manifest = &file;
    } else if (auto written = bring_up_to_date(file); !written) {
      return std::unexpected(written.error());
    }
  }
  if (manifest != nullptr) {
    if (auto written = bring_up_to_date(*manifest); !written) {
      return std::unexpected(written.error());
    }
  }
  const auto archive = data_dir / "Kavitel-Ozon-extension.zip";
  if (auto written = writer(archive, build_extension_zip(files)); !written) {
    return std::unexpected("Не удалось сохранить архив: " + written.error());
  }
  // The version comes from the compiled-in table even when the caller passes other `files`.
  return ExtensionPackage{utf8::repaired(platform::utf8_of(folder)),
                          utf8::repaired(platform::utf8_of(archive)),
                          std::string(extension_version())};
}

std::expected<void, std::string> write_extension_zip(const std::filesystem::path& path) {
  if (auto written = datafiles::write_file_atomic(path, build_extension_zip()); !written) {
    return std::unexpected("Не удалось сохранить архив: " + written.error());
  }
  return {};
}

}  // namespace native
