// The Linux data folder copy, browser look-up, registrar and launcher on temporary folders.
#include <elf.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "main/command_line.h"
#include "main/data_folder.h"
#include "main/links.h"
#include "main/native_host.h"
#include "platform/data_folder.h"
#include "platform/fake/shell.h"
#include "platform/files.h"
#include "platform/launcher.h"
#include "platform/linux/browsers.h"
#include "platform/native_hosts.h"
#include "platform/self_install.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;

// The look-up tests only need a regular file with its execute bit set; the script's text is of no
// interest to them.
void make_executable(const fs::path& path) {
  kvtest::write_file(path, "#!/bin/true\n");
  fs::permissions(path, fs::perms::owner_all);
}

// A user folder named in Cyrillic, as on most of the operators' machines: the text given on the
// command line names the folder the files land in, and the folder's path comes back as the same
// text wherever it is written out.
TEST(TextPaths, CyrillicUserFolderSurvivesBothWays) {
  kvtest::TempDir dir;
  const std::string folder = platform::utf8_of(dir.path()) + "/Пользователи/Иван Петров/Kavitel";
  auto start = app::read_command_line({"kavitel", "--data-dir", folder});
  ASSERT_TRUE(start);
  const fs::path data_dir = std::get<app::WindowStart>(*start).data_dir.value();
  EXPECT_EQ(platform::utf8_of(data_dir), folder);
  ASSERT_TRUE(platform::create_folders(data_dir));
  ASSERT_TRUE(platform::write_durably(data_dir / "settings.json", "{}"));
  // Lists the disk instead of asking for a known path, so a name that was garbled the same way on
  // writing and reading would still show up here.
  auto users = fs::directory_iterator(dir.path() / platform::path_from_utf8("Пользователи"));
  ASSERT_NE(users, fs::directory_iterator());
  EXPECT_EQ(platform::utf8_of(users->path().filename()), "Иван Петров");
  EXPECT_EQ(platform::read_file_bytes(platform::path_from_utf8(folder + "/settings.json")), "{}");

  // The manifest is built from the path's text alone; no such program has to exist.
  const std::string executable = folder + "/программа/kavitel";
  auto manifest = app::native_host_manifest(platform::path_from_utf8(executable), "id");
  EXPECT_EQ(manifest.find("path")->as_string(), executable);
}

TEST(PreviewImport, CopiesOnlyMissingFilesAndNeverOverwrites) {
  kvtest::TempDir dir;
  ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  auto data = dir / "Kavitel";
  kvtest::write_file(dir / "Kavitel Preview" / "settings.json", "preview settings");
  kvtest::write_file(dir / "Kavitel Preview" / "clients.json", "preview clients");
  // An empty file still counts as present: clients.json must stay empty, while the missing
  // settings.json is copied from the preview folder.
  kvtest::write_file(data / "clients.json", "");
  ASSERT_TRUE(app::import_preview_files(data));
  EXPECT_EQ(kvtest::read_file(data / "settings.json"), "preview settings");
  EXPECT_EQ(kvtest::read_file(data / "clients.json"), "");
  EXPECT_EQ(app::default_data_dir().value(), data);
}

TEST(PreviewImport, SkipsAFolderOfTheSameNameAndCreatesTheDataFolder) {
  kvtest::TempDir dir;
  ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  // A folder bearing the name of a settings file must be passed over without failing the import,
  // and clients.json must still be copied.
  fs::create_directories(dir / "Kavitel Preview" / "settings.json");
  kvtest::write_file(dir / "Kavitel Preview" / "clients.json", "[]");
  // "deep" does not exist, so the parents have to be created too. The preview folder is still
  // found under LOCALAPPDATA, not beside this target.
  auto data = dir / "deep" / "Kavitel";
  ASSERT_TRUE(app::import_preview_files(data));
  EXPECT_FALSE(fs::exists(data / "settings.json"));
  EXPECT_EQ(kvtest::read_file(data / "clients.json"), "[]");
  // The owner alone may enter the new data folder (mode 0700). The mask drops the set-id and
  // sticky bits from the comparison.
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(PreviewImport, AFailedCopyLeavesNoTarget) {
  kvtest::TempDir dir;
  auto source = dir / "unreadable";
  kvtest::write_file(source, "x");
  fs::permissions(source, fs::perms::none);
  // Root reads a file whatever its mode, so the copy would succeed and there would be no failure
  // to test.
  if (::access(source.c_str(), R_OK) == 0) GTEST_SKIP() << "running with every permission";
  auto copied = platform::copy_to_new_file(source, dir / "target");
  ASSERT_FALSE(copied);
  // Error 13 is EACCES, the refusal to open the source.
  EXPECT_NE(copied.error().find("(os error 13)"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "target"));
}

// The file lock is never handed to a program started meanwhile, and follows no link.
TEST(FileLocks, NoneForAStartedProgramAndNoLinkFollowed) {
  kvtest::TempDir dir;
  auto locks = platform::system_file_locks();
  const fs::path file = dir / "kavitel.lock";
  auto held = locks->lock(file);
  // Two things are checked: that the call did not fail, and that the answer really holds a lock.
  ASSERT_TRUE(held && *held);
  const char* argv[] = {"/bin/sleep", "30", nullptr};
  pid_t child = 0;
  // The child starts while the lock is held. Had it inherited the lock's descriptor, it could keep
  // the file locked for the 30 seconds it sleeps.
  ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  held->reset();
  // Taken while the child still runs, as that is the case under test. The result is asserted only
  // after the child is killed and reaped, so a failure leaves no process behind.
  auto after = locks->lock(file);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(*after);

  // The link's target does not exist: an open that followed the link and created the file would
  // make elsewhere.lock, which is looked for at the end.
  fs::create_symlink(dir / "elsewhere.lock", dir / "link.lock");
  auto linked = locks->lock(dir / "link.lock");
  ASSERT_FALSE(linked);
  // Error 40 is ELOOP, which Linux gives when a path that must not be a link turns out to be one.
  EXPECT_NE(linked.error().find("(os error 40)"), std::string::npos) << linked.error();
  EXPECT_FALSE(fs::exists(dir / "elsewhere.lock"));
}

TEST(Browsers, FollowsLinksOnPathAndFallsBackToOpt) {
  kvtest::TempDir dir;
  make_executable(dir / "opt/google/chrome/google-chrome");
  make_executable(dir / "opt/yandex/browser/yandex-browser");
  fs::create_directories(dir / "bin");
  fs::create_symlink(dir / "opt/google/chrome/google-chrome", dir / "bin/google-chrome");
  fs::create_symlink(dir / "nowhere/msedge", dir / "bin/microsoft-edge");  // dangling
  fs::create_directories(dir / "bin/microsoft-edge-stable");               // a folder
  // The first entry of the search path is relative and holds nothing of use; the look-up has to go
  // on to the second one.
  auto browsers = platform::browsers_in({.search_path = "relative:" + (dir / "bin").string(),
                                         .opt = dir / "empty",
                                         .mime_lists = {}});
  // The answer is the link's target, not the link in "bin".
  EXPECT_EQ(browsers->find_executable("chrome"), dir / "opt/google/chrome/google-chrome");
  // Both of Edge's names are on the path, but one is a dangling link and the other a folder, so
  // neither counts as a program.
  EXPECT_EQ(browsers->find_executable("edge"), std::nullopt);
  EXPECT_EQ(browsers->find_executable("yandex"), std::nullopt);
  // With an empty search path the program can come only from the "opt" folder.
  auto with_opt = platform::browsers_in({.search_path = "", .opt = dir / "opt", .mime_lists = {}});
  EXPECT_EQ(with_opt->find_executable("yandex"), dir / "opt/yandex/browser/yandex-browser");
}

TEST(Browsers, ReadsTheHttpsHandlerFromTheFirstListThatNamesOne) {
  kvtest::TempDir dir;
  // The user's list names a browser only under "Added Associations", which does not make it the
  // default, so the search moves on to the system's list.
  kvtest::write_file(dir / "user",
                     "[Added Associations]\nx-scheme-handler/https=chromium.desktop\n");
  kvtest::write_file(dir / "system",
                     "[Default Applications]\n"
                     "x-scheme-handler/https=microsoft-edge.desktop;firefox.desktop\n");
  auto browsers = platform::browsers_in(
      {.search_path = "", .opt = dir / "opt", .mime_lists = {dir / "user", dir / "system"}});
  // Of the two programs listed the first one counts, and Edge's desktop file is reported under the
  // name Edge has as a handler on Windows. Firefox below keeps its desktop file's name.
  EXPECT_EQ(browsers->https_handler(), "MSEdgeHTM");
  kvtest::write_file(dir / "user",
                     "[Default Applications]\nx-scheme-handler/https=firefox.desktop\n");
  // The list was rewritten after the browsers object was made, so this holds only if the files are
  // read anew at the question.
  EXPECT_EQ(browsers->https_handler(), "firefox.desktop");
}

TEST(NativeHosts, WritesTheManifestIntoEachBrowsersFolder) {
  kvtest::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  auto registrar = platform::system_native_host_registrar();
  // Browsers on Linux accept only an absolute program path in a native messaging manifest.
  EXPECT_TRUE(registrar->executable_path().value().is_absolute());
  for (auto browser : platform::kHostBrowsers) {
    // The test makes no file at the third argument's path; what has to land in the browsers'
    // folders is the text of the fourth.
    ASSERT_TRUE(registrar->register_host(browser, "kavitel.desktop", "/d/native-host.json", "{}"));
  }
  for (const char* folder : {"google-chrome", "microsoft-edge", "yandex-browser", "chromium"}) {
    auto manifest = dir / folder / "NativeMessagingHosts" / "kavitel.desktop.json";
    EXPECT_EQ(kvtest::read_file(manifest), "{}") << folder;
  }
}

TEST(Launcher, StartsTheProgramWithOneArgumentAndNoShell) {
  kvtest::TempDir dir;
  auto launcher = platform::system_launcher();
  auto marker = dir / "a file; $(name)";  // a shell would split and expand this
  // The bare name "touch" is looked up on PATH. The call does not wait for the program to end,
  // hence the polling below, up to 100 times 20 ms, or 2 seconds.
  ASSERT_TRUE(launcher->start("touch", marker.string()));
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(fs::exists(marker));
  // A program that cannot be started is reported by the call itself, with the system's reason, and
  // not lost in the child.
  auto missing = launcher->start(dir / "no-such-program", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A desktop of the test's own: `handler`, when given, is the program for web links and folders.
// GIO reads the associations once per process, and each test case runs in a process of its own.
void use_desktop(const fs::path& dir, const std::optional<fs::path>& handler) {
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (dir / "system").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (dir / "system").c_str(), 1);
  ::setenv("XDG_CURRENT_DESKTOP", "", 1);
  // This empty folder stands in for the system's data and configuration, so the machine's own
  // programs and associations stay out of sight.
  fs::create_directories(dir / "system");
  if (!handler) return;
  // One desktop entry serves both web links and folders; GIO puts the link or the path in place of
  // %u.
  kvtest::write_file(dir / "data/applications/kv-opener.desktop",
                     "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + handler->string() +
                         " %u\nMimeType=x-scheme-handler/https;inode/directory;\n");
  kvtest::write_file(dir / "config/mimeapps.list",
                     "[Default Applications]\nx-scheme-handler/https=kv-opener.desktop\n"
                     "inode/directory=kv-opener.desktop\n");
}

TEST(Launcher, LinksAndFoldersThatNoProgramOpensAreFailures) {
  kvtest::TempDir dir;
  use_desktop(dir.path(), std::nullopt);
  auto launcher = platform::system_launcher();
  // The reasons read in Russian after the caller's sentence; a missing folder as the system says.
  auto link = launcher->open_link(app::help_address(app::HelpTarget::telegram_channel));
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), "Нет программы, которая открывает ссылки.");
  auto folder = launcher->open_folder(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Нет программы, которая открывает папки.");
  // A missing folder gets the system's reason even though no program could open folders here
  // either, so its existence must be checked first.
  auto missing = launcher->open_folder(dir / "нет");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(Launcher, LinksAndFoldersOpenWithTheDesktopsProgram) {
  kvtest::TempDir dir;
  const auto opened = dir / "opened";
  // The opener appends its first argument as one line, so two launches leave two lines in the same
  // file.
  kvtest::write_file(dir / "bin/opener",
                     "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + opened.string() + "\"\n");
  fs::permissions(dir / "bin/opener", fs::perms::owner_all);
  use_desktop(dir.path(), dir / "bin/opener");
  auto launcher = platform::system_launcher();
  const std::string address = app::help_address(app::HelpTarget::telegram_channel);
  ASSERT_TRUE(launcher->open_link(address));
  const auto folder = dir / "Папка";
  fs::create_directories(folder);
  ASSERT_TRUE(launcher->open_folder(folder));
  // Only a hang guard: the handler may start late on a loaded machine.
  std::string lines;
  // 6000 rounds of 20 ms make 2 minutes at most.
  for (int i = 0; i < 6000; ++i) {
    lines = fs::exists(opened) ? kvtest::read_file(opened) : "";
    // Two line ends mean that both launches have written. The two programs run on their own and
    // may finish in either order, so the lines are searched for, not compared in sequence.
    if (std::count(lines.begin(), lines.end(), '\n') == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(lines.find(address + "\n"), std::string::npos) << lines;
  // The folder must arrive as a plain path: in a percent-encoded file address the Cyrillic name
  // would not be found.
  EXPECT_NE(lines.find(platform::utf8_of(folder) + "\n"), std::string::npos) << lines;
}

// The shelf page through the real browser look-up and launcher: a stand-in browser on the
// search path receives the page's address as its one argument, untouched by any shell.
TEST(Launcher, StartsTheShelfPageInTheFoundBrowser) {
  kvtest::TempDir dir;
  const auto args = dir / "argv";
  // Writes the number of arguments and then each argument into a temporary file, and renames it
  // when complete. Waiting for "argv" to exist is therefore enough; it cannot be seen half
  // written.
  kvtest::write_file(dir / "bin/google-chrome",
                     "#!/bin/sh\n{ echo \"$#\"; for a; do echo \"$a\"; done; } > \"" +
                         args.string() + ".tmp\" && mv \"" + args.string() + ".tmp\" \"" +
                         args.string() + "\"\n");
  fs::permissions(dir / "bin/google-chrome", fs::perms::owner_all);
  // This file is executable, so the look-up finds it, but its interpreter does not exist and the
  // start fails. That sets "could not open" apart from "not installed", which Yandex shows below.
  kvtest::write_file(dir / "bin/microsoft-edge", "#!/no/such/interpreter\n");
  fs::permissions(dir / "bin/microsoft-edge", fs::perms::owner_all);
  auto browsers = platform::browsers_in(
      {.search_path = (dir / "bin").string(), .opt = dir / "opt", .mime_lists = {}});
  auto launcher = platform::system_launcher();

  ASSERT_TRUE(app::open_ozon_shelf_page(*browsers, *launcher, polka::Browser::chrome));
  // Only a hang guard: the stand-in may start late on a loaded machine.
  for (int i = 0; i < 6000 && !fs::exists(args); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The leading 1 is the argument count: a shell splitting the address would have changed it.
  EXPECT_EQ(kvtest::read_file(args), "1\n" + app::ozon_shelf_page_address() + "\n");
  EXPECT_EQ(app::ozon_shelf_page_address(),
            "https://turbo-pvz.ozon.ru/outbound/selection?ozon_polka_watch=1");

  EXPECT_EQ(app::open_ozon_shelf_page(*browsers, *launcher, polka::Browser::edge).error(),
            "Не удалось открыть Ozon Полку.");
  EXPECT_EQ(app::open_ozon_shelf_page(*browsers, *launcher, polka::Browser::yandex).error(),
            "Выбранный браузер не установлен.");
}

// The installer of this very test program, given packages that are no program for this machine:
// nothing is written next to it and the single-instance name is kept.
TEST(SelfInstaller, RefusesWhatIsNotAProgramForThisMachine) {
  platform::FakeShell shell;
  const auto installer = platform::system_self_installer(shell);
  // The refusals below mean something only if the installer could otherwise write here.
  ASSERT_TRUE(installer->can_replace_self()) << "the build folder is the user's own";
  const fs::path program = fs::read_symlink("/proc/self/exe");
  const auto written = fs::last_write_time(program);
  // Every field set here is valid except the machine, so a refusal of the whole header has to come
  // from the machine check.
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_version = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_machine = EM_S390;  // a machine this program is never built for
  const std::string other_machine(reinterpret_cast<const char*>(&header), sizeof header);
  // An empty package, a script, the foreign header, and its first 20 bytes. The cut falls right
  // after the machine field (16 + 2 + 2 bytes), so the header is incomplete.
  for (const std::string& package : {std::string(), std::string("#!/bin/sh\necho replaced\n"),
                                     other_machine, other_machine.substr(0, 20)}) {
    EXPECT_EQ(installer->install(package, "0.6.4"),
              std::unexpected(std::string(platform::kNotAProgramHere)));
  }
  EXPECT_EQ(fs::last_write_time(program), written);
  // Neither the saved old program nor the new one waiting to take its place may be left in the
  // folder.
  EXPECT_FALSE(fs::exists(program.string() + ".previous"));
  EXPECT_FALSE(fs::exists(program.parent_path() / ("." + program.filename().string() + ".new")));
  // The installer is given the shell; an empty list shows that it asked nothing of it before
  // refusing the package.
  EXPECT_TRUE(shell.calls.empty());
}

}  // namespace
