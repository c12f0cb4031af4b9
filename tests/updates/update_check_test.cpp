// The update check against a real HTTPS server on loopback, with packages signed at test time by
// the release tool and a key pair made for this run.
#include "updates/update_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

#include "json/json.h"
#include "platform/fake/self_install.h"
#include "support/testing.h"
#include "updates/update_server.h"

namespace {

namespace fs = std::filesystem;

// A fixed clock lets the tests compare `checked_at` exactly.
constexpr std::int64_t kNow = 1'790'000'000;
constexpr char kNotVerified[] =
    "Обновление не прошло проверку подписи или не загрузилось. Текущая версия продолжает "
    "работать.";
constexpr char kBadAddress[] = "Сервер указал недопустимый адрес обновления.";
constexpr char kCheckFailed[] = "Не удалось проверить обновления. Повторим через час.";
constexpr char kTooLarge[] = "Файл обновления превышает допустимый размер.";

// Passes fetches on, and lets a test watch the view after every piece or hold the manifest.
class WatchedSource : public updates::Source {
 public:
  explicit WatchedSource(std::shared_ptr<updates::Source> inner) : inner_(std::move(inner)) {}

  std::expected<std::string, updates::FetchError> fetch(
      const std::string& url, std::size_t limit, const updates::Progress& progress) override {
    {
      // The fetch is counted and announced before it waits, so wait_for_fetches() can return while
      // this call is still held. Waiting gives up the mutex, which lets hold() in, and the scope
      // ends before the real fetch so that no lock is kept during the transfer.
      std::unique_lock lock(mutex_);
      ++fetches_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
    }
    return inner_->fetch(url, limit, [&](std::size_t piece, std::optional<std::uint64_t> total) {
      // Calling an empty std::function would throw, so a fetch without a progress callback passes
      // quietly and does not run the hook either.
      if (!progress) return;
      progress(piece, total);
      // Runs after the checker's own callback, so a test that reads the view here sees it with
      // this piece already counted.
      if (after_piece) after_piece();
    });
  }

  // Affects fetches that are waiting or start later; one already past the gate goes on.
  void hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    changed_.notify_all();
  }

  // Counts from the creation of the source, not from this call, so it returns at once when enough
  // fetches have already begun.
  void wait_for_fetches(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return fetches_ >= count; });
  }

  // Called on the thread that fetches and not guarded by the mutex, so set it before a check
  // starts.
  std::function<void()> after_piece;

 private:
  std::shared_ptr<updates::Source> inner_;
  // Guards `held_` and `fetches_`. One condition variable serves both the held fetches and the
  // waiting tests, which is why the changes use notify_all.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int fetches_ = 0;
};

// The server, its folder and the keys last for the suite, while the updater, source, installer and
// facility are new for each test. Files and request counts therefore carry over between tests:
// each test serves the manifest it needs and compares counts with a number taken beforehand.
class UpdateCheck : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kvtest::TempDir;
    // The www folder is the root the server is given; publish() writes packages below it, and the
    // manifest goes to updates/stable.json there.
    fs::create_directories(*dir_ / "www/updates/0.6.4");
    server_ = new kvtest::UpdateServer(*dir_, updates::max_package_bytes + 1, *dir_ / "www");
    public_key_ = make_key("update.key");
    make_key("other.key");
  }

  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }

  // Writes the secret key file that publish() signs with and answers the printed public key
  // without its line break. The result for other.key is dropped because the tests need that key
  // just for signing.
  static std::string make_key(const std::string& name) {
    auto text =
        kvtest::run(std::string(KV_UPDATE_SIGN) + " keygen " + kvtest::quoted(*dir_ / name));
    if (!text.empty()) text.pop_back();
    return text;
  }

  void SetUp() override {
    auto loaded = updates::load_update_settings(data_.path());
    ASSERT_TRUE(loaded);
    updater_ = std::move(*loaded);
    facility_.base_url = server_->url("");
    facility_.public_key = public_key_;
    facility_.running = config::parse_semver("0.6.3").value();
    // The facility shares the source and installer with the fixture, so a test can still hold
    // fetches or change the installer's answer after this point.
    facility_.source = source_;
    facility_.installer = installer_;
    facility_.now = [] { return kNow; };
  }

  // Puts `bytes` on the server at `path` and answers the manifest's platform entry for it.
  static json::Value publish(const std::string& path, const std::string& bytes,
                             const std::string& version, const std::string& flags = "",
                             const std::string& key = "update.key") {
    // The served file and the file handed to the tool are two copies. A test can change the served
    // one afterwards and leave the signature as it was. Publishing to a path again replaces its
    // bytes.
    kvtest::write_file(*dir_ / ("www" + path), bytes);
    kvtest::write_file(*dir_ / "signed", bytes);
    auto entry = json::parse(kvtest::run(
        std::string(KV_UPDATE_SIGN) + " sign " + flags + " " + kvtest::quoted(*dir_ / key) + " " +
        kvtest::quoted(*dir_ / "signed") + " " + version + " " + server_->url(path)));
    EXPECT_TRUE(entry.has_value());
    return entry ? *entry : json::Value();
  }

  // Takes the text as it is, so malformed and oversized manifests can be served too.
  static void serve_manifest(const std::string& text) {
    kvtest::write_file(*dir_ / "www/updates/stable.json", text);
  }

  // The entry goes under "linux-x86_64", the platform these tests expect the checker to look up.
  static void serve_manifest(const std::string& version, const json::Value& entry,
                             const std::string& notes = "") {
    serve_manifest(
        json::write_compact(json::Object{{"version", version},
                                         {"notes", notes},
                                         {"platforms", json::Object{{"linux-x86_64", entry}}}}));
  }

  // Keeps a good signature and changes the address alone.
  static json::Value entry_at(std::string url, const json::Value& signed_entry) {
    return json::Object{{"url", std::move(url)},
                        {"signature", signed_entry.find("signature")->as_string()}};
  }

  // A path that was not asked for reads as 0.
  int requests(const std::string& path) { return server_->requests()[path]; }

  std::expected<updates::UpdateView, std::string> check() {
    return updates::run_update_check(*updater_, facility_);
  }

  // Takes the updater's lock, since a check on another thread may be setting the same field.
  bool pending() {
    std::lock_guard lock(updater_->lock);
    return updater_->pending.has_value();
  }

  static inline kvtest::TempDir* dir_ = nullptr;
  static inline kvtest::UpdateServer* server_ = nullptr;
  static inline std::string public_key_;

  kvtest::TempDir data_;
  std::unique_ptr<updates::Updater> updater_;
  // The initialiser reads `dir_`, which is set by then because SetUpTestSuite runs before the
  // first fixture object is built.
  std::shared_ptr<WatchedSource> source_ =
      std::make_shared<WatchedSource>(updates::make_https_source(*dir_ / "ca.pem"));
  std::shared_ptr<platform::FakeSelfInstaller> installer_ =
      std::make_shared<platform::FakeSelfInstaller>();
  updates::UpdateFacility facility_;
};

TEST_F(UpdateCheck, DownloadsAndKeepsANewerSignedPackage) {
  const std::string package =
      "\x7f"
      "ELF kavitel 0.6.4";
  serve_manifest("0.6.4", publish("/updates/0.6.4/kavitel", package, "0.6.4"), "Быстрее печать");
  auto view = check();
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->state, "ready");
  EXPECT_EQ(view->message, "Обновление готово. Установим после завершения печати.");
  EXPECT_EQ(view->version, "0.6.4");
  EXPECT_EQ(view->notes, "Быстрее печать");
  EXPECT_EQ(view->progress, 100u);
  EXPECT_EQ(view->checked_at, kNow);
  EXPECT_FALSE(updater_->check_running);
  {
    std::lock_guard lock(updater_->lock);
    ASSERT_TRUE(updater_->pending);
    EXPECT_EQ(*updater_->pending->package, package);
  }

  // With an update pending the next check answers at once and asks nothing.
  facility_.now = [] { return kNow + 7200; };
  const int asked = requests("/updates/stable.json");
  EXPECT_EQ(check()->checked_at, kNow);
  EXPECT_EQ(requests("/updates/stable.json"), asked);
}

TEST_F(UpdateCheck, WithoutAnHttpsServerNothingIsAsked) {
  const int asked = requests("/updates/stable.json");
  // SetUp gave an HTTPS address, so show_missing_server() must leave the scheduled message alone.
  const updates::UpdateView scheduled = updates::get_update_view(*updater_);
  updates::show_missing_server(*updater_, facility_);
  EXPECT_EQ(updates::get_update_view(*updater_).message, scheduled.message);
  for (const std::string& base :
       {std::string(), "http://localhost:" + std::to_string(server_->port())}) {
    facility_.base_url = base;
    // In the second pass the view still holds the error from the first, so this also shows that
    // the state goes back to idle.
    updates::show_missing_server(*updater_, facility_);
    EXPECT_EQ(updates::get_update_view(*updater_).state, "idle");
    EXPECT_EQ(updates::get_update_view(*updater_).message, "Не настроен сервер обновлений.");
    EXPECT_EQ(check(), std::unexpected(std::string("Не настроен сервер обновлений."))) << base;
    const auto view = updates::get_update_view(*updater_);
    // The check ends differently from the call above: the sentence is the same, but the state is
    // an error and the time of the check is recorded.
    EXPECT_EQ(view.state, "error");
    EXPECT_EQ(view.message, "Не настроен сервер обновлений.");
    EXPECT_EQ(view.checked_at, kNow);
    EXPECT_FALSE(updater_->check_running);
  }
  EXPECT_EQ(requests("/updates/stable.json"), asked);
}

// A key that verifies nothing (152 letters "A" have the setting's form, but decode to no key):
// the check stops before it asks the server.
TEST_F(UpdateCheck, WithoutAUsableKeyNothingIsAsked) {
  const int asked = requests("/updates/stable.json");
  // Adding 1 to the C string skips its first character, which leaves a key text one letter too
  // short.
  const std::string cases[] = {std::string(152, 'A'), "", kvtest::usable_update_key + 1};
  for (const std::string& key : cases) {
    facility_.public_key = key;
    EXPECT_EQ(check(), std::unexpected(std::string("Не удалось подготовить проверку обновлений.")))
        << key;
  }
  EXPECT_EQ(requests("/updates/stable.json"), asked);
  // The same updater gets through once the key is usable, so the key was the one thing in the way.
  // Version 0.6.3 is the running one, hence "current".
  facility_.public_key = kvtest::usable_update_key;
  serve_manifest(R"({"version": "0.6.3", "platforms": {}})");
  EXPECT_EQ(check()->state, "current");
}

TEST_F(UpdateCheck, OffersOnlyNewerVersionsForThisPlatform) {
  const auto entry = publish("/updates/kavitel", "package", "0.6.4");
  // Counts are kept for the whole suite, so the number is taken here and compared after the cases.
  // The published entry is good for 0.6.4, so a wrong offer would show up as a download.
  const int downloads = requests("/updates/kavitel");
  const std::string current = "Установлена последняя версия";
  struct Case {
    const char* what;
    std::string manifest;
    std::string outcome;  // the state, or the failure
  };
  // Unlike serve_manifest(), this lets a case choose the platform name.
  const auto manifest = [&](const std::string& version, const char* platform) {
    return json::write_compact(
        json::Object{{"version", version}, {"platforms", json::Object{{platform, entry}}}});
  };
  // The oversized case puts 65537 spaces before a good manifest. Leading spaces are valid JSON, so
  // it is the size that gets it refused.
  const std::vector<Case> cases = {
      {"no entry for this platform", manifest("0.6.4", "windows-x86_64"), "current"},
      {"the same version", manifest("0.6.3", "linux-x86_64"), "current"},
      {"an older version", manifest("0.6.2", "linux-x86_64"), "current"},
      {"a pre-release of the same version", manifest("0.6.3-rc.1", "linux-x86_64"), "current"},
      {"malformed", "{\"version\": \"0.6.4\", ", kCheckFailed},
      {"a version that is none", manifest("0.6", "linux-x86_64"), kCheckFailed},
      {"larger than 64 KiB", std::string(64 * 1024 + 1, ' ') + manifest("0.6.4", "linux-x86_64"),
       kCheckFailed},
  };
  for (const auto& c : cases) {
    serve_manifest(c.manifest);
    const auto result = check();
    // One column holds both kinds of outcome: the state when the check succeeded and the sentence
    // when it failed.
    EXPECT_EQ(result ? result->state : result.error(), c.outcome) << c.what;
    if (result) {
      EXPECT_EQ(result->message, current) << c.what;
    }
  }
  // A version whose install this run refused (the new program reported another) is not
  // downloaded again; a later one is.
  facility_.refused = "0.6.4";
  serve_manifest(manifest("0.6.4", "linux-x86_64"));
  EXPECT_EQ(check()->state, "current") << "refused in this run";
  fs::remove(*dir_ / "www/updates/stable.json");
  EXPECT_EQ(check(), std::unexpected(std::string(kCheckFailed))) << "not found";
  EXPECT_EQ(requests("/updates/kavitel"), downloads);
  EXPECT_FALSE(pending());
  // Published again because the signature is bound to the version: the one made for 0.6.4 would
  // not pass for 0.6.5.
  serve_manifest("0.6.5", publish("/updates/kavitel", "package", "0.6.5"));
  EXPECT_EQ(check()->state, "ready") << "a later version";
}

TEST_F(UpdateCheck, PackagesComeOnlyFromTheServersUpdatesFolder) {
  const auto signed_entry = publish("/updates/kavitel", "package", "0.6.4");
  const int downloads = requests("/updates/kavitel");
  const std::string port = std::to_string(server_->port());
  // Any port other than the server's own will do. 443 is used unless the server happens to listen
  // there, and then 444.
  const std::string other_port = std::to_string(server_->port() == 443 ? 444 : 443);
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"another host", "https://127.0.0.1:" + port + "/updates/kavitel"},
      {"another port", "https://localhost:" + other_port + "/updates/kavitel"},
      {"plain HTTP", "http://localhost:" + port + "/updates/kavitel"},
      {"outside the folder", "https://localhost:" + port + "/kavitel"},
      {"the folder without its slash", "https://localhost:" + port + "/updates"},
      {"out of the folder again", "https://localhost:" + port + "/updates/../kavitel"},
  };
  for (const auto& [what, url] : refused) {
    // The signature and version are good in each case, so the address is the sole ground for
    // refusal.
    serve_manifest("0.6.4", entry_at(url, signed_entry));
    EXPECT_EQ(check(), std::unexpected(std::string(kBadAddress))) << what;
  }
  EXPECT_EQ(requests("/updates/kavitel"), downloads);
  // A refused address leaves no version in the view, whereas a package that fails its signature
  // check keeps the found version shown.
  EXPECT_EQ(updates::get_update_view(*updater_).version, "");

  serve_manifest("0.6.4", publish("/updates/0.6.4/kavitel", "package", "0.6.4"));
  EXPECT_EQ(check()->state, "ready") << "a subfolder of the update folder";
}

TEST_F(UpdateCheck, KeepsOnlyPackagesSignedForTheOfferedVersion) {
  struct Case {
    const char* what;
    json::Value entry;
  };
  // The argument is published and signed before this body runs, so the flip touches the served
  // copy after signing. In "package" index 3 is the "k", which becomes "j".
  const auto flipped = [](json::Value entry) {
    const std::string path = "/updates/kavitel";
    auto bytes = kvtest::read_file(*dir_ / ("www" + path));
    bytes[3] ^= 0x01;
    kvtest::write_file(*dir_ / ("www" + path), bytes);
    return entry;
  };
  const std::vector<Case> refused = {
      {"an older package signed for its own version",
       publish("/updates/kavitel", "older package", "0.6.2")},
      {"signed by another key", publish("/updates/kavitel", "package", "0.6.4", "", "other.key")},
      {"a flipped package byte", flipped(publish("/updates/kavitel", "package", "0.6.4"))},
      {"a flipped byte, prehashed",
       flipped(publish("/updates/kavitel", "package", "0.6.4", "--prehash"))},
  };
  for (const auto& c : refused) {
    serve_manifest("0.6.4", c.entry, "notes");
    EXPECT_EQ(check(), std::unexpected(std::string(kNotVerified))) << c.what;
    // What was found stays shown; nothing becomes pending.
    const auto view = updates::get_update_view(*updater_);
    EXPECT_EQ(view.version, "0.6.4") << c.what;
    EXPECT_EQ(view.notes, "notes") << c.what;
    EXPECT_FALSE(pending()) << c.what;
  }
  for (const char* flags : {"", "--prehash"}) {
    // A new updater has nothing pending. With the one from the first pass, the second check would
    // answer "ready" at once without looking at the prehashed package.
    auto loaded = updates::load_update_settings(data_.path());
    updater_ = std::move(*loaded);
    serve_manifest("0.6.4", publish("/updates/kavitel", "package", "0.6.4", flags));
    EXPECT_EQ(check()->state, "ready") << flags;
  }
}

TEST_F(UpdateCheck, PackagesUpToTheSizeLimitAreKept) {
  // The limit itself is allowed: exactly `max_package_bytes` is kept and one byte more is too
  // large.
  const std::string exact(updates::max_package_bytes, 'k');
  serve_manifest("0.6.4", publish("/updates/exact", exact, "0.6.4"));
  ASSERT_EQ(check()->state, "ready");
  {
    std::lock_guard lock(updater_->lock);
    EXPECT_EQ(updater_->pending->package->size(), updates::max_package_bytes);
    // A pending package would make the next check answer at once and never reach the oversized
    // one.
    updater_->pending.reset();
  }
  // The longer package is properly signed, so its size is what gets it refused.
  serve_manifest("0.6.4", publish("/updates/over", exact + "k", "0.6.4"));
  EXPECT_EQ(check(), std::unexpected(std::string(kTooLarge)));
  EXPECT_FALSE(pending());
}

TEST_F(UpdateCheck, ProgressStaysBelow100UntilThePackageIsReady) {
  std::vector<std::uint32_t> seen;
  // Samples the shown progress after each received piece, while the check is still under way.
  source_->after_piece = [&] { seen.push_back(updates::get_update_view(*updater_).progress); };
  // 4 MiB is large enough to arrive in several pieces, which the size check below relies on.
  const std::string package(4 * 1024 * 1024, 'p');
  serve_manifest("0.6.4", publish("/updates/kavitel", package, "0.6.4"));
  ASSERT_EQ(check()->progress, 100u);
  ASSERT_GT(seen.size(), 1u);
  // 100 is kept for a finished package, so even the last piece shows at most 99.
  EXPECT_LE(*std::ranges::max_element(seen), 99u);
  EXPECT_GT(seen.back(), 0u);

  // Without an announced length it stays at 0 until then.
  seen.clear();
  // Cleared so that the second check downloads again and does not answer from the pending package.
  updater_->pending.reset();
  serve_manifest("0.6.4", publish("/updates/kavitel.chunked", package, "0.6.4"));
  ASSERT_EQ(check()->progress, 100u);
  ASSERT_FALSE(seen.empty());
  // A percentage needs a total, and with none announced there is nothing to divide by.
  EXPECT_EQ(*std::ranges::max_element(seen), 0u);
}

TEST_F(UpdateCheck, NotesAreCutTo3000Characters) {
  std::string notes;
  for (int i = 0; i < 5000; ++i) notes += "ж";
  serve_manifest("0.6.4", publish("/updates/kavitel", "package", "0.6.4"), notes);
  // The letter takes two bytes in UTF-8, so 3000 characters are 6000 of the 10000 bytes.
  EXPECT_EQ(check()->notes, notes.substr(0, 3000 * std::string("ж").size()));
}

TEST_F(UpdateCheck, NothingIsDownloadedThatCannotBeInstalled) {
  // The installer reports that the running program cannot be replaced. The offer itself is good,
  // and the unchanged download count shows that this is found out before the package is fetched.
  installer_->set_replaceable(false);
  serve_manifest("0.6.4", publish("/updates/kavitel", "package", "0.6.4"));
  const int downloads = requests("/updates/kavitel");
  EXPECT_EQ(check(), std::unexpected(std::string("Не удалось запустить установку обновления.")));
  EXPECT_EQ(requests("/updates/kavitel"), downloads);
  EXPECT_EQ(updates::get_update_view(*updater_).state, "error");
}

TEST_F(UpdateCheck, TwoChecksAtOnceAskTheServerOnce) {
  serve_manifest("0.6.4", publish("/updates/kavitel", "package", "0.6.4"));
  const int asked = requests("/updates/stable.json");
  // The gate is closed before the first check starts, so that check is sure to stop at its first
  // fetch.
  source_->hold(true);
  // Without the async policy the call might be put off until get(), and the wait on the next line
  // would not end.
  auto first = std::async(std::launch::async, [&] { return check(); });
  // Once the fetch has begun, the first check is surely running. If the second call came earlier
  // it could become the real check itself and block at the closed gate, which is opened further
  // down.
  source_->wait_for_fetches(1);
  // Comes back while the first check is still held, so it reports the running check and fetches
  // nothing.
  const auto second = check();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->state, "checking");
  EXPECT_EQ(second->message, "Проверяем обновления…");
  // Has to come before get(), which waits for the held check to finish.
  source_->hold(false);
  EXPECT_EQ(first.get()->state, "ready");
  EXPECT_EQ(requests("/updates/stable.json"), asked + 1);
}

}  // namespace
