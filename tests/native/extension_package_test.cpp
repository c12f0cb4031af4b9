// The extension written into the data folder and as a ZIP archive, read back by standard tools.
#include <gtest/gtest.h>
#include <sodium.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>

#include "config/version.h"
#include "datafiles/datafiles.h"
#include "json/json.h"
#include "native/extension_package.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// Windows' stat has no inode; the last write time (100 ns steps) tells a rewrite.
using Stamp = fs::file_time_type;

Stamp stamp(const fs::path& path) {
  return fs::last_write_time(path);
}
#else
// A file replaced through a temporary copy gets another inode, and one rewritten in place gets
// another modification time. Comparing both notices either kind of write, even when the bytes are
// the same.
struct Stamp {
  ino_t inode;
  std::int64_t mtime_ns;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp(const fs::path& path) {
  struct stat info {};
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. If stat fails, the test is marked as failed and the stamp is made of zeros.
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {info.st_ino, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
}
#endif

class ExtensionPackageTest : public ::testing::Test {
 protected:
  // Writes the package, noting each file written by its name relative to the data folder.
  std::expected<native::ExtensionPackage, std::string> write() {
    // The list holds the names from the latest call only, so a test that writes several times
    // compares just the last write.
    written.clear();
    return native::write_extension_package(
        dir.path(), native::extension_files(),
        [this](const fs::path& path, std::string_view bytes) {
          // generic_string() gives forward slashes on Windows too, so the same expected names
          // serve both systems. The name is noted before the write, so an attempt that fails is
          // listed as well.
          written.push_back(path.lexically_relative(dir.path()).generic_string());
          // The bytes really go to disk and the writer's result is passed back, so the tests can
          // check both the list and the files.
          return datafiles::write_file_atomic(path, bytes);
        });
  }

  fs::path folder() const { return dir / "Ozon extension"; }

  kvtest::TempDir dir;
  std::vector<std::string> written;
};

TEST_F(ExtensionPackageTest, FirstRunWritesEveryFileWithTheManifestLastThenOnlyTheArchive) {
  auto package = write();
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(package->folder, folder().string());
  EXPECT_EQ(package->archive, (dir / "Kavitel-Ozon-extension.zip").string());
  EXPECT_EQ(package->version, "0.6.3");
  // Twenty extension files and the archive. extension_files() has the manifest at its front, yet
  // it is written at index 19, after the other files, so a run that stops partway leaves the old
  // manifest in place.
  ASSERT_EQ(written.size(), 21u);
  EXPECT_EQ(written[19], "Ozon extension/manifest.json");
  EXPECT_EQ(written[20], "Kavitel-Ozon-extension.zip");
  for (const auto& file : native::extension_files()) {
    EXPECT_EQ(kvtest::read_file(folder() / std::string(file.name)), file.contents) << file.name;
  }

  // The stamps come from the file system and not from the callback, so they would also show a
  // rewrite that bypassed it.
  std::map<std::string, Stamp> before;
  for (const auto& file : native::extension_files()) {
    before[std::string(file.name)] = stamp(folder() / std::string(file.name));
  }
  const std::string archive = kvtest::read_file(dir / "Kavitel-Ozon-extension.zip");
  ASSERT_TRUE(write());
  // The archive is written on every run, even when no file differs. Its bytes come out the same,
  // so nothing in it may depend on the time of the run.
  EXPECT_EQ(written, std::vector<std::string>{"Kavitel-Ozon-extension.zip"});
  for (const auto& [name, was] : before) EXPECT_EQ(stamp(folder() / name), was) << name;
  EXPECT_EQ(kvtest::read_file(dir / "Kavitel-Ozon-extension.zip"), archive);
}

TEST_F(ExtensionPackageTest, OnlyFilesThatDifferAreWrittenAndOthersAreLeftAlone) {
  ASSERT_TRUE(write());
  kvtest::write_file(folder() / "background.js", "changed");
  ASSERT_TRUE(write());
  EXPECT_EQ(written, (std::vector<std::string>{"Ozon extension/background.js",
                                               "Kavitel-Ozon-extension.zip"}));

  // Three kinds of difference follow: other contents, an emptied file and a missing one. All are
  // repaired in package order, with the manifest moved behind the rest.
  kvtest::write_file(folder() / "manifest.json", "{}");
  kvtest::write_file(folder() / "popup.js", "");
  fs::remove(folder() / "icons/48.png");
  // This name is not in the package, so the file must be neither listed as written nor removed.
  kvtest::write_file(folder() / "notes.txt", "the operator's own");
  ASSERT_TRUE(write());
  EXPECT_EQ(written, (std::vector<std::string>{
                         "Ozon extension/popup.js", "Ozon extension/icons/48.png",
                         "Ozon extension/manifest.json", "Kavitel-Ozon-extension.zip"}));
  EXPECT_EQ(kvtest::read_file(folder() / "notes.txt"), "the operator's own");
}

TEST_F(ExtensionPackageTest, StandardReadersFindTwentyStoredEntriesInOrder) {
#ifdef _WIN32
  // The skip returns from the test here; on Windows the rest is compiled but does not run.
  GTEST_SKIP() << "the readers, python3's zipfile and unzip, are Linux programs";
#endif
  ASSERT_TRUE(write());
  const fs::path archive = dir / "Kavitel-Ozon-extension.zip";
  // Every name is followed by a comma, the last one too, which is why the script adds one more
  // after its join: two names give "a,b," on both sides.
  std::string names;
  for (const auto& file : native::extension_files()) names += std::string(file.name) + ",";
  // testzip() reads every entry and returns None when all checksums match. Flag 0x800 marks names
  // as UTF-8. The fixed date, the earliest that ZIP can hold, keeps the archive identical from run
  // to run. A failed assert ends python3 with a nonzero status, which the test sees through
  // std::system.
  const std::string check =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "infos = z.infolist()\n"
      "assert ','.join(i.filename for i in infos) + ',' == sys.argv[2], [i.filename for i in "
      "infos]\n"
      "for i in infos:\n"
      "  assert i.compress_type == zipfile.ZIP_STORED and i.flag_bits & 0x800, i.filename\n"
      "  assert i.date_time == (1980, 1, 1, 0, 0, 0), i.date_time\n"
      "  assert not i.extra and not i.comment\n";
  kvtest::write_file(dir / "check.py", check);
  EXPECT_EQ(std::system(("python3 " + (dir / "check.py").string() + " '" + archive.string() +
                         "' '" + names + "'")
                            .c_str()),
            0);
  EXPECT_EQ(std::system(("unzip -tq '" + archive.string() + "' > /dev/null").c_str()), 0);
  // This ties the file to the archive built in memory, so what the two readers accepted holds for
  // build_extension_zip() too.
  EXPECT_EQ(kvtest::read_file(archive), native::build_extension_zip());
}

TEST_F(ExtensionPackageTest, FailuresNameWhatCouldNotBeWrittenAndKeepTheOldArchive) {
  // A regular file stands where the data folder should be, so no folder can be created under it.
  kvtest::write_file(dir / "file", "");
  auto no_folder = native::write_extension_package(dir / "file");
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().starts_with("Не удалось подготовить расширение: "))
      << no_folder.error();

  // The archive's place is taken by a folder: the folder and what it holds stay as they were.
  kvtest::write_file(dir / "Kavitel-Ozon-extension.zip/kept", "old");
  // Here the extension folder can be written and only the archive fails, so the message has the
  // other beginning.
  auto no_archive = native::write_extension_package(dir.path());
  ASSERT_FALSE(no_archive);
  EXPECT_TRUE(no_archive.error().starts_with("Не удалось сохранить архив: ")) << no_archive.error();
  EXPECT_EQ(kvtest::read_file(dir / "Kavitel-Ozon-extension.zip/kept"), "old");

  // The parent of this path is the regular file from above, so the archive has nowhere to go, and
  // that file must stay empty.
  auto chosen = native::write_extension_zip(dir / "file/Kavitel-Ozon-extension.zip");
  ASSERT_FALSE(chosen);
  EXPECT_TRUE(chosen.error().starts_with("Не удалось сохранить архив: ")) << chosen.error();
  EXPECT_EQ(kvtest::read_file(dir / "file"), "");

  // A chosen file that exists is replaced only by a whole archive.
  kvtest::write_file(dir / "old.zip", "old");
  ASSERT_TRUE(native::write_extension_zip(dir / "old.zip"));
  EXPECT_EQ(kvtest::read_file(dir / "old.zip"), native::build_extension_zip());
}

// The browser derives the extension's id from the manifest's key; the native host and the
// bridge know the extension by the id of this build.
// Temporary copies that a crash left inside the folder the browser loads are removed; the
// operator's own files, whatever their names, stay (the upper-case uuid is another one: names on
// Windows ignore letter case).
TEST_F(ExtensionPackageTest, TemporaryCopiesLeftInTheFolderAreRemoved) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // A temporary copy is named after a packaged file, with its extension replaced by a lower-case
  // uuid and .tmp: background.js gives background.<uuid>.tmp in the same folder.
  const std::vector<std::string> leftovers = {"background." + uuid + ".tmp",
                                              "manifest." + uuid + ".tmp", "popup." + uuid + ".tmp",
                                              "icons/16." + uuid + ".tmp"};
  // Each name misses one part of the pattern: notes is no packaged file, background.js.tmp has no
  // uuid, background does not belong in icons, and the last uuid is in upper case.
  const std::vector<std::string> others = {"notes." + uuid + ".tmp", "background.js.tmp",
                                           "icons/background." + uuid + ".tmp",
                                           "background.1F8FAD5B-D9CB-469F-A165-70867728950E.tmp"};
  // The files are put in place before the package is first written, so even the first run has to
  // clean up.
  for (const auto& name : leftovers) kvtest::write_file(folder() / name, "x");
  for (const auto& name : others) kvtest::write_file(folder() / name, "x");
  ASSERT_TRUE(write());
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(folder() / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(fs::exists(folder() / name)) << name;
}

TEST(ExtensionManifest, KeyGivesTheBuildsExtensionIdAndVersionIsTheApplications) {
  const auto manifest = native::extension_files().front();
  ASSERT_EQ(manifest.name, "manifest.json");
  auto value = json::parse(manifest.contents);
  ASSERT_TRUE(value) << value.error();
  const std::string& key = value->find("key")->as_string();
  EXPECT_EQ(key.size(), 392u);
  // Four base64 characters hold at most three bytes, so 392 characters give no more than 294 and a
  // buffer as long as the text is ample.
  std::vector<unsigned char> der(key.size());
  std::size_t size = 0;
  // With no characters to ignore and no end pointer, decoding succeeds only if the whole key is
  // valid base64. The true length goes into size, and only that many bytes may be hashed, as the
  // rest of der is unused.
  ASSERT_EQ(sodium_base642bin(der.data(), der.size(), key.data(), key.size(), nullptr, &size,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, der.data(), size);
  std::string id;
  // The first 16 bytes of the digest become 32 letters from a to p, one for each half byte, high
  // half first: 0x2F gives "cp".
  for (int i = 0; i < 16; ++i) {
    id += static_cast<char>('a' + (digest[i] >> 4));
    id += static_cast<char>('a' + (digest[i] & 0x0F));
  }
  EXPECT_EQ(id, KV_EXTENSION_ID);
  EXPECT_EQ(value->find("version")->as_string(), native::extension_version());
  // Together with the line above, this keeps the manifest, the extension and the application on
  // one version; raising only one of them fails here.
  EXPECT_EQ(native::extension_version(), config::app_version);
  const std::string hosts = json::write_compact(*value->find("host_permissions"));
  // The comparison is by exact text, so an added host, a missing one or another order fails the
  // test.
  EXPECT_EQ(hosts,
            R"(["http://127.0.0.1:27391/*",")" + std::string(native::ozon_origin()) + R"(/*"])");
  EXPECT_EQ(std::string(manifest.contents).find('@'), std::string::npos);
}

}  // namespace
