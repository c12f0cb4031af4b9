// The WebView2 runtime's search through the updater's state keys, against the registry layouts
// an installed runtime leaves (machine-wide in either registry view, per user, of the runtime's
// own channel or an Edge preview channel), and against broken ones, and through the folder the
// environment names. The keys are written into this wine prefix's registry and removed after
// each case.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/beside_this_test.h"
#include "platform/files.h"
#include "platform/win32/com_ptr.h"
#include "platform/win32/shell/webview_runtime.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kClientStateKey[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr char kRuntimeDll[] = "EBWebView/x64/EmbeddedBrowserWebView.dll";

// The channels a runtime registers under.
constexpr wchar_t kStable[] = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kBeta[] = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr wchar_t kDev[] = L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";
constexpr wchar_t kCanary[] = L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}";

enum class Place { machine_32, machine_64, user };

HKEY hive_of(Place place) {
  return place == Place::user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}
REGSAM view_of(Place place) {
  return place == Place::machine_32   ? KEY_WOW64_32KEY
         : place == Place::machine_64 ? KEY_WOW64_64KEY
                                      : 0;
}

// The state key of one channel in one place with its value "EBWebView", deleted again when the
// case ends.
class StateKey {
 public:
  StateKey(Place place, const std::wstring& folder, const wchar_t* channel = kStable)
      : place_(place), key_(std::wstring(kClientStateKey) + channel) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(hive_of(place), key_.c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE | view_of(place), nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(
        RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                       static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
    RegCloseKey(key);
  }
  ~StateKey() { RegDeleteKeyExW(hive_of(place_), key_.c_str(), view_of(place_), 0); }
  StateKey(const StateKey&) = delete;
  StateKey& operator=(const StateKey&) = delete;

 private:
  Place place_;
  std::wstring key_;
};

// What one place's value names, below the case's folder.
enum class Folder {
  runtime,        // a version folder holding the runtime's DLL
  without_dll,    // a version folder without it
  missing,        // a version folder that does not exist
  old_version,    // a runtime older than the loader accepts
  not_a_version,  // a folder whose name is no version
  look_alike,     // a name that reads as a version only when cut to 8 bits
};

struct Entry {
  Place place;
  Folder folder;
  const wchar_t* channel = kStable;
};

struct Case {
  const char* name;
  std::vector<Entry> entries;
  std::optional<Entry> found;  // whose runtime is found; nothing: none
};

// Each place's folder lies below a folder of its own name and its channel's, so the found DLL
// tells the place.
const char* place_name(Place place) {
  return place == Place::machine_32   ? "машина 32"
         : place == Place::machine_64 ? "machine 64"
                                      : "user";
}

fs::path version_folder(const fs::path& root, Entry entry) {
  const fs::path place =
      root / platform::path_from_utf8(place_name(entry.place)) / fs::path(entry.channel);
  switch (entry.folder) {
    case Folder::old_version:
      return place / "85.0.564.40";
    case Folder::not_a_version:
      return place / "Application";
    case Folder::look_alike:
      return place / platform::path_from_utf8("ı28.0.2739.42");  // U+0131: 0x31 in 8 bits
    default:
      return place / "128.0.2739.42";
  }
}

TEST(WebViewRuntime, FindsTheRuntimeAsItsLoaderDoes) {
  const Case cases[] = {
      {"nothing registered", {}, std::nullopt},
      {"machine, 32-bit view",
       {{Place::machine_32, Folder::runtime}},
       Entry{Place::machine_32, Folder::runtime}},
      {"machine, 64-bit view",
       {{Place::machine_64, Folder::runtime}},
       Entry{Place::machine_64, Folder::runtime}},
      {"user", {{Place::user, Folder::runtime}}, Entry{Place::user, Folder::runtime}},
      {"machine before user",
       {{Place::machine_32, Folder::runtime}, {Place::user, Folder::runtime}},
       Entry{Place::machine_32, Folder::runtime}},
      {"32-bit view before 64-bit view",
       {{Place::machine_64, Folder::runtime}, {Place::machine_32, Folder::runtime}},
       Entry{Place::machine_32, Folder::runtime}},
      {"the two views are two keys",
       {{Place::machine_64, Folder::runtime}, {Place::machine_32, Folder::without_dll}},
       Entry{Place::machine_64, Folder::runtime}},
      {"version folder missing", {{Place::machine_32, Folder::missing}}, std::nullopt},
      {"DLL missing", {{Place::machine_64, Folder::without_dll}}, std::nullopt},
      {"runtime too old", {{Place::user, Folder::old_version}}, std::nullopt},
      {"no version", {{Place::machine_32, Folder::not_a_version}}, std::nullopt},
      {"no version, though cut to bytes", {{Place::user, Folder::look_alike}}, std::nullopt},
      {"a broken place gives way to the next",
       {{Place::machine_32, Folder::without_dll},
        {Place::machine_64, Folder::missing},
        {Place::user, Folder::runtime}},
       Entry{Place::user, Folder::runtime}},
      {"a preview channel without the runtime's own",
       {{Place::user, Folder::runtime, kDev}},
       Entry{Place::user, Folder::runtime, kDev}},
      {"the runtime's own channel before the previews, in any place",
       {{Place::machine_32, Folder::runtime, kBeta}, {Place::user, Folder::runtime, kStable}},
       Entry{Place::user, Folder::runtime, kStable}},
      {"Beta, Dev, then Canary",
       {{Place::machine_32, Folder::runtime, kCanary},
        {Place::machine_64, Folder::runtime, kDev},
        {Place::user, Folder::runtime, kBeta}},
       Entry{Place::user, Folder::runtime, kBeta}},
      {"a broken runtime's own channel gives way to a preview",
       {{Place::machine_32, Folder::without_dll, kStable},
        {Place::machine_32, Folder::runtime, kCanary}},
       Entry{Place::machine_32, Folder::runtime, kCanary}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::TempDir root;
    std::vector<std::unique_ptr<StateKey>> keys;
    for (Entry entry : c.entries) {
      const fs::path folder = version_folder(root.path(), entry);
      if (entry.folder == Folder::without_dll) fs::create_directories(folder / "EBWebView/x64");
      if (entry.folder != Folder::missing && entry.folder != Folder::without_dll) {
        kvtest::write_file(folder / kRuntimeDll, "MZ");
      }
      keys.push_back(std::make_unique<StateKey>(entry.place, folder.wstring(), entry.channel));
    }

    auto found = platform::win32::find_webview_runtime();
    if (c.found) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(found->dll, version_folder(root.path(), *c.found) / kRuntimeDll);
      EXPECT_EQ(found->kind, 0) << "an installed runtime";
    } else {
      ASSERT_FALSE(found) << platform::utf8_of(found->dll);
      EXPECT_NE(found.error().find("WebView2"), std::string::npos) << found.error();
    }
  }
}

// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names the runtime's folder, absolute or below the program's
// folder, in place of the registered ones; a folder without the runtime is the failure, not a
// reason to look elsewhere.
TEST(WebViewRuntime, TakesTheFolderTheEnvironmentNames) {
  kvtest::TempDir root;
  const fs::path registered = version_folder(root.path(), {Place::user, Folder::runtime});
  kvtest::write_file(registered / kRuntimeDll, "MZ");
  StateKey key(Place::user, registered.wstring());
  const fs::path own = root.path() / platform::path_from_utf8("Своя среда");
  kvtest::write_file(own / kRuntimeDll, "MZ");
  struct Unset {
    ~Unset() { kvtest::unset_variable("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"); }
  } unset;

  kvtest::set_variable("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", platform::utf8_of(own));
  auto found = platform::win32::find_webview_runtime();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->dll, own / kRuntimeDll);
  EXPECT_EQ(found->kind, 1) << "a runtime of its own folder";

  // Beside this test, the stand-in's version folder.
  kvtest::set_variable("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "runtime\\120.0.2210.55");
  found = platform::win32::find_webview_runtime();
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(
      fs::equivalent(found->dll, beside_this_test(L"runtime\\120.0.2210.55") / kRuntimeDll));

  kvtest::set_variable("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", platform::utf8_of(root.path()));
  found = platform::win32::find_webview_runtime();
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find(platform::utf8_of(root.path())), std::string::npos) << found.error();
}

// Without a runtime the environment is refused at once, before anything is loaded, and the
// handler is never called.
TEST(WebViewRuntime, RefusesTheEnvironmentWithoutARuntime) {
  kvtest::TempDir data;
  auto created = platform::win32::create_webview_environment(data.path().wstring(), nullptr);
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().find("WebView2"), std::string::npos) << created.error();
}

// A DLL that is no program library: the failure names the runtime and the system's reason.
TEST(WebViewRuntime, ReportsARuntimeThatCannotBeLoaded) {
  kvtest::TempDir root;
  const fs::path folder = root.path() / "128.0.2739.42";
  kvtest::write_file(folder / kRuntimeDll, "MZ no program");
  StateKey key(Place::user, folder.wstring());
  auto created = platform::win32::create_webview_environment(root.path().wstring(), nullptr);
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().find("WebView2"), std::string::npos) << created.error();
  EXPECT_NE(created.error().find("(os error "), std::string::npos) << created.error();
}

// Waits for the environment on this thread's message loop, as the window does.
class EnvironmentDone final
    : public platform::win32::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!IsEqualIID(iid, IID_IUnknown) &&
        !IsEqualIID(
            iid, platform::win32::IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    AddRef();
    return S_OK;
  }
  // Lives on the test's stack: the count only tells whether the runtime let it go.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT result,
                                   platform::win32::ICoreWebView2Environment* created) override {
    called = true;
    error = result;
    if (created != nullptr) {
      created->AddRef();
      environment = platform::win32::ComPtr<platform::win32::ICoreWebView2Environment>(created);
    }
    return S_OK;
  }

  ULONG references = 1;
  bool called = false;
  HRESULT error = E_FAIL;
  platform::win32::ComPtr<platform::win32::ICoreWebView2Environment> environment;
};

// The stand-in runtime registered as the user's: the loader calls its entry point as the
// runtime's loader does, with the options the runtime reads, and the environment arrives later
// through this thread's message loop.
TEST(WebViewRuntime, StartsTheRuntimeThroughItsEntryPoint) {
  kvtest::TempDir dir;
  const fs::path log = dir.path() / "runtime.log";
  kvtest::set_variable("KV_WEBVIEW_LOG", platform::utf8_of(log));
  StateKey key(Place::user, beside_this_test(L"runtime\\120.0.2210.55").wstring());
  const fs::path user_data = dir.path() / platform::path_from_utf8("Данные/WebView2");

  EnvironmentDone done;
  auto created = platform::win32::create_webview_environment(user_data.wstring(), &done);
  ASSERT_TRUE(created) << created.error();
  EXPECT_FALSE(done.called);  // not before the loop runs
  for (int turn = 0; turn < 3000 && !done.called; ++turn) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(10);
  }
  ASSERT_TRUE(done.called);
  EXPECT_EQ(done.error, S_OK);
  EXPECT_TRUE(done.environment);
  EXPECT_EQ(
      kvtest::read_file(log),
      "CreateWebViewEnvironmentWithOptionsInternal 1 0 " + platform::utf8_of(user_data) +
          "\noptions: target 120.0.2210.55, arguments \"--disable-features=msWebOOUI,msPdfOOUI,"
          "msSmartScreenProtection --autoplay-policy=no-user-gesture-required\", language \"\", "
          "single sign-on 0\n");
  done.environment = {};
  EXPECT_EQ(done.references, 1u);
}

}  // namespace
