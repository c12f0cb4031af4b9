// The real shell under a virtual display: a window with a WebKitGTK view serving a small UI from
// memory, commands from the page, navigation rules, tray menu, dialogs and second launch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/linux/shell/gtk_shell.h"
#include "support/testing.h"

namespace {

using namespace platform;

constexpr std::string_view kOrigin = "wendle://localhost";
// Must stay a view of a whole string literal: a test passes its data() to a comparison of C
// strings, which relies on the closing zero.
constexpr std::string_view kStartUrl = "wendle://localhost/index.html";
// The transport reads the commands' answers from the IPC scheme, which the policy must allow.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; connect-src 'self' ipc:; frame-src 'none'";

// A page without a charset declaration: its Russian title must still read right. The inline
// script must be refused by the policy header; the app script records what it found.
constexpr std::string_view kPage =
    "<!doctype html><html><head><title>Кавител</title>"
    "<script src=\"/app.js?v=2\"></script><script>window.inline = 1;</script></head>"
    "<body><h1>Кавител</h1>"
    "<a id=\"help\" href=\"https://example.org/help\">Справка</a></body></html>";
// Records what the page's first script finds. "object after" can only come out if both injected
// scripts ran before it, and in their order.
constexpr std::string_view kAppScript =
    "window.bridgeAtStart = typeof window.__WENDLE__ + ' ' + window.__WENDLE__.second;"
    "window.fromApp = 1;";
// Arguments are turned into JSON text here and the answer's text is parsed here. Arguments left
// out stay undefined, so the shell has to supply its own default for them.
constexpr std::string_view kBridge =
    "window.__WENDLE__ = {core: {async invoke(cmd, args) {"
    "  const text = await window.__KAVITEL_POST__("
    "      {cmd, args: args === undefined ? undefined : JSON.stringify(args)});"
    "  return JSON.parse(text); }}};";
// Writes into the object that kBridge creates, so it would throw if the two were injected the
// other way round.
constexpr std::string_view kSecondScript = "window.__WENDLE__.second = 'after';";

std::string make_icon_png() {
  // 8 bits a channel with alpha, 16 x 16. The fill colour below is read as RGBA, so 0x2277aaff is
  // 22 77 aa, fully opaque; the tray test looks for the same pixel as ARGB, ff 22 77 aa.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  gdk_pixbuf_fill(pixbuf, 0x2277aaff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  // The size is passed along because PNG data contains zero bytes, at which a plain C string would
  // end.
  std::string png(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return png;
}

// The process number and the counter keep the ids of parallel runs and of successive tests apart.
// With a shared id, a test could find another instance running and become the second one. The
// letter before each number keeps that part of the name from starting with a digit, which D-Bus
// does not allow.
std::string next_app_id() {
  static int counter = 0;
  return "ru.kavitel.shelltest.p" + std::to_string(getpid()) + "n" + std::to_string(++counter);
}

// Turns the main loop until `done` holds; false when `timeout` passed first. The bound only
// stops a hang: on a loaded machine a sanitized WebKit may take tens of seconds for one step.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::minutes(3)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The loop is turned with blocking steps, which return only when some source is ready. This
  // timer wakes them every 10 ms, so `done` and the deadline are looked at again even when nothing
  // else happens.
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // Looked at before the first turn, so a condition that already holds returns at once and no
  // event is handled.
  bool reached = done();
  while (!reached && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    reached = done();
  }
  g_source_remove(tick);
  return reached;
}

// Turns the loop for the whole time, as its condition never holds. It is meant for checks that
// something does not happen, where there is no event to wait for.
void pause_loop(std::chrono::milliseconds time) {
  wait_until([] { return false; }, time);
}

// Runs `body` (an async function body) in the page: the JSON of what it returns, or
// "error: <message>" when it throws.
std::string eval_js(WebKitWebView* view, const std::string& body) {
  // The inner function lets `body` use return and await, and the outer try turns an exception into
  // text. The result goes through JSON.stringify, so a returned string comes back with its quotes:
  // "still here" is compared as "\"still here\"".
  std::string wrapped = "try { return JSON.stringify(await (async () => {" + body +
                        "})()); } catch (e) { return 'error: ' + e.message; }";
  struct Result {
    bool done = false;
    std::string text;
  } result;
  // The call only starts the script. Its callback runs from the main loop, which wait_until turns
  // below, so `result` is filled while this function is still on the stack.
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto* out = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), async, &error);
        // A null value means that the call itself failed. What the body throws has been caught in
        // the page already and arrives as ordinary text with "error: " in front.
        if (value == nullptr) {
          out->text = std::string("script failed: ") + error->message;
          g_error_free(error);
        } else {
          gchar* text = jsc_value_to_string(value);
          out->text = text;
          g_free(text);
          g_object_unref(value);
        }
        out->done = true;
      },
      &result);
  if (!wait_until([&] { return result.done; })) return "timed out";
  return result.text;
}

bool page_loaded(WebKitWebView* view) {
  return wait_until([&] {
    const gchar* uri = webkit_web_view_get_uri(view);
    // Not loading is also true before the load has begun, so the address has to match as well. It
    // may still be null at that point.
    return !webkit_web_view_is_loading(view) && uri != nullptr && uri == kStartUrl;
  });
}

// Saves what the web view shows under the build folder's artifacts, and checks it shows more
// than one colour.
void save_screenshot(WebKitWebView* view, const std::string& name) {
  cairo_surface_t* surface = nullptr;
  bool done = false;
  // The callback takes a single pointer, so the two variables it has to set travel together in
  // this struct.
  struct Out {
    cairo_surface_t** surface;
    bool* done;
  } out{&surface, &done};
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Out*>(data);
        *out->surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        *out->done = true;
      },
      &out);
  ASSERT_TRUE(wait_until([&] { return done; }));
  ASSERT_NE(surface, nullptr);
  std::filesystem::path folder = std::filesystem::path(KV_BINARY_DIR) / "artifacts" / "shell";
  std::filesystem::create_directories(folder);
  EXPECT_EQ(cairo_surface_write_to_png(surface, (folder / name).c_str()), CAIRO_STATUS_SUCCESS);
  // Drawing that is still pending has to reach the memory before the pixels are read directly.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  int rows = cairo_image_surface_get_height(surface);
  std::set<std::uint32_t> colours;
  // Looks at every seventh pixel of every seventh row, which is plenty to tell a drawn page from a
  // blank one. Rows are reached by the stride in bytes, not by the width, since a row may be
  // padded.
  for (int row = 0; row < rows; row += 7) {
    auto* pixels = reinterpret_cast<const std::uint32_t*>(data + row * stride);
    for (int x = 0; x < cairo_image_surface_get_width(surface); x += 7) colours.insert(pixels[x]);
  }
  EXPECT_GT(colours.size(), 2u);  // the page's background and its text at least
  cairo_surface_destroy(surface);
}

GtkWindow* find_toplevel(const std::function<bool(GtkWindow*)>& match) {
  // Only the list belongs to the caller, not the windows in it, so the list is freed and the
  // window found is returned as a borrowed pointer. Hidden windows are passed over, as GTK lists
  // them too.
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && match(window)) found = window;
  }
  g_list_free(windows);
  return found;
}

// Answers the next dialog that `match` accepts from a timer, since a modal dialog runs a
// loop of its own: `answer` runs on the dialog and gives the response. A file chooser may
// refuse an answer until it has checked the chosen folder, so it is answered again on each
// tick until it is gone.
void answer_next_dialog(std::function<bool(GtkWindow*)> match,
                        std::function<int(GtkDialog*)> answer) {
  // Lives on the heap because the timer outlasts this call. The timer's destroy function deletes
  // it when the source is removed.
  struct Responder {
    std::function<bool(GtkWindow*)> match;
    std::function<int(GtkDialog*)> answer;
    GtkWindow* dialog = nullptr;  // once found, only this one is answered
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      [](gpointer data) -> gboolean {
        auto* responder = static_cast<Responder*>(data);
        // Before a dialog is found `match` decides; afterwards only the same window counts, so a
        // later dialog of the same kind is left for the next responder. The stored pointer is only
        // compared here, as the dialog may be gone by now.
        GtkWindow* dialog = find_toplevel([&](GtkWindow* window) {
          return responder->dialog != nullptr ? window == responder->dialog
                                              : responder->match(window);
        });
        // No window means one of two things: the dialog has not opened yet, so keep looking, or it
        // has been answered and closed, so stop the timer.
        if (dialog == nullptr) {
          return responder->dialog != nullptr ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        }
        responder->dialog = dialog;
        // `answer` may run more than once for one dialog, so it has to give the same result when
        // repeated.
        gtk_dialog_response(GTK_DIALOG(dialog), responder->answer(GTK_DIALOG(dialog)));
        return G_SOURCE_CONTINUE;
      },
      new Responder{std::move(match), std::move(answer)},
      [](gpointer data) { delete static_cast<Responder*>(data); });
}

constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";

// A panel's tray host, played on a connection of its own to the session bus: while started it
// owns the StatusNotifierWatcher name and records each item registered with it, and it calls
// an item's methods as a panel does.
class TrayHost {
 public:
  TrayHost() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A private connection gives the host a bus name of its own, so its calls really travel over
    // the bus to the shell's shared connection, as those of a separate panel would.
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
  }
  // The name and the object are given up first, since stop still needs the connection.
  ~TrayHost() {
    stop();
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  // Takes the watcher's name; false when that failed.
  bool start() {
    // Parsed once and kept for the life of the process, as each later start registers the same
    // interface again.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable watcher{
        [](GDBusConnection*, const char*, const char*, const char*, const char*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          const char* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          // The string is borrowed from `parameters`, which is gone after the call, so the list
          // keeps a copy.
          static_cast<TrayHost*>(self)->items.emplace_back(service);
          // An empty answer is still an answer: without it the item registering itself would wait
          // until its call timed out.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    if (bus_ == nullptr) return false;
    // The object is in place before the name is asked for, so an item that registers as soon as
    // the name appears finds something to call.
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0],
                                                &watcher, this, nullptr, nullptr);
    // Cleared because a host may be started again: a value left from the first time would end the
    // wait below before the new answer came.
    owned_ = 0;
    name_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer self) {
          static_cast<TrayHost*>(self)->owned_ = 1;
        },
        [](GDBusConnection*, const char*, gpointer self) {
          static_cast<TrayHost*>(self)->owned_ = -1;
        },
        this, nullptr);
    // The name is granted or refused by a callback from the main loop, so the loop has to turn
    // until one of the two has been called.
    return object_ != 0 && wait_until([&] { return owned_ != 0; }) && owned_ == 1;
  }

  // Zeroing both ids lets it be called twice, as happens when a test stops the host and the
  // destructor follows. `items` is kept, so registrations before and after a restart add up.
  void stop() {
    if (name_ != 0) g_bus_unown_name(name_);
    if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
    name_ = object_ = 0;
  }

  // The answer printed as GVariant text, or "error: <message>".
  std::string call(const std::string& service, const char* interface, const char* method,
                   GVariant* parameters) {
    // The menu has a path of its own. The other interfaces, the standard properties one among
    // them, are reached at the item's path.
    const char* path = std::string_view(interface) == kMenu ? "/MenuBar" : "/StatusNotifierItem";
    struct Answer {
      bool done = false;
      std::string text;
    } answer;
    // Has to be asynchronous: the item answering lives in this process and is served by the same
    // main loop. A blocking call would stop that loop and wait for an answer that could not be
    // given.
    g_dbus_connection_call(
        bus_, service.c_str(), path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Answer*>(data);
          GError* error = nullptr;
          GVariant* value =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (value == nullptr) {
            out->text = std::string("error: ") + error->message;
            g_error_free(error);
          } else {
            // TRUE adds type notes to the text, which is why the expected values read "uint32 1",
            // "objectpath '/MenuBar'" and "byte 0xff".
            gchar* text = g_variant_print(value, TRUE);
            out->text = text;
            g_free(text);
            g_variant_unref(value);
          }
          out->done = true;
        },
        &answer);
    if (!wait_until([&] { return answer.done; })) return "timed out";
    return answer.text;
  }

  // A property of the item, its value printed as GVariant text.
  std::string property(const std::string& service, const char* name) {
    // Two characters are cut from the front and three from the end. "(<false>,)" has 10
    // characters, so 5 are taken from position 2, which gives "false". An error text does not
    // start this way and is returned whole.
    std::string text =
        call(service, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kItem, name));
    // "(<value>,)" around the value.
    return text.starts_with("(<") ? text.substr(2, text.size() - 5) : text;
  }

  std::vector<std::string> items;  // as registered, in order

 private:
  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  guint name_ = 0;
  int owned_ = 0;  // 1 owned, -1 refused, 0 not yet known
};

// Collects what the shell asks of its owner: the addresses it wants served and the links it wants
// opened. The tests read both lists from inside the event loop.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test's body, so a machine without a display reports skipped
    // tests and not failures.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }

  // The callbacks hold `this`, so the options must not outlive the fixture. The window is 1040 x
  // 780 with a minimum of 760 x 620, sizes the window test relies on.
  ShellOptions options() {
    ShellOptions options;
    options.window = {"Кавител — печать этикеток для ПВЗ", 1040, 780, 760, 620};
    options.origin = kOrigin;
    options.start_page = "index.html";
    // The order counts: the second script changes an object that the first one makes.
    options.page_scripts = {std::string(kBridge), std::string(kSecondScript)};
    options.icon_png = make_icon_png();
    options.serve = [this](std::string_view url) { return serve(url); };
    options.open_link = [this](std::string url) { opened_links.push_back(url); };
    return options;
  }

  AssetResponse serve(std::string_view url) {
    // Recorded before the address is cut, so tests can check that the query arrived.
    requests.emplace_back(url);
    std::string_view path = url.substr(kOrigin.size());
    path = path.substr(0, path.find_first_of("?#"));
    if (path == "/index.html") {
      return {200,
              {{"Content-Type", "text/html"}, {"Content-Security-Policy", std::string(kPolicy)}},
              std::string(kPage)};
    }
    if (path == "/app.js")
      return {200, {{"Content-Type", "text/javascript"}}, std::string(kAppScript)};
    return {404, {{"Content-Type", "text/plain"}}, "asset not found"};
  }

  // Runs a first instance; `body` runs inside its event loop once the setup step is done, and
  // the loop ends after it.
  void run_shell(ShellOptions given, const std::function<void(GtkShell&)>& body) {
    auto made = make_shell(next_app_id());
    ASSERT_TRUE(made) << made.error();
    // The tests need the window, the web view and the tray menu, which the general interface does
    // not offer.
    auto& shell = static_cast<GtkShell&>(**made);
    given.setup = [&]() -> std::expected<void, std::string> {
      // The body is posted, not called on the spot, because the page is loaded only after setup
      // has returned; a body waiting for the page inside setup would wait in vain. An ASSERT that
      // fails in the body returns from the body alone, so request_exit is still reached and the
      // loop ends.
      shell.post_to_main([&] {
        body(shell);
        // A code other than 0 proves that the run ended by this request and that the code was
        // carried through.
        shell.request_exit(7);
      });
      return {};
    };
    auto code = shell.run(std::move(given));
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 7);
  }

  std::vector<std::string> requests;
  std::vector<std::string> opened_links;
};

TEST_F(ShellTest, ServesTheUiUnderItsPolicyWithTheBridgeInPlaceFirst) {
  run_shell(options(), [&](GtkShell& shell) {
    WebKitWebView* view = shell.native_web_view();
    ASSERT_TRUE(page_loaded(view));
    // The bridge exists before the page's scripts, the policy header refused the inline
    // script, and the page read as UTF-8 without declaring it.
    EXPECT_EQ(eval_js(view,
                      "return [window.bridgeAtStart, window.fromApp, typeof window.inline,"
                      " document.title]"),
              R"(["object after",1,"undefined","Кавител"])");
    // An address unknown to `serve` still goes through it, and the page sees the status it gave.
    EXPECT_EQ(eval_js(view, "return (await fetch('/nothing')).status"), "404");
    EXPECT_EQ(requests.at(0), kStartUrl);
    EXPECT_NE(std::find(requests.begin(), requests.end(), "wendle://localhost/app.js?v=2"),
              requests.end());

    ASSERT_TRUE(shell.show_window());
    // The snapshot covers the visible part of the view, so the view must be on screen first. The
    // pause after it leaves time for drawing.
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)); }));
    pause_loop(std::chrono::milliseconds(300));
    save_screenshot(view, "main-window.png");
  });
}

TEST_F(ShellTest, CommandsReachTheHandlerAndItsAnswersReachThePage) {
  // The names and arguments are kept as the handler got them, along with the thread, and are
  // checked once the loop has ended.
  struct Seen {
    std::string name, args;
    bool on_main_thread;
  };
  std::vector<Seen> seen;
  std::vector<std::thread> workers;
  auto main_thread = std::this_thread::get_id();
  ShellOptions given = options();
  given.on_command = [&](std::string name, std::string args, CommandReply reply) {
    seen.push_back({name, args, std::this_thread::get_id() == main_thread});
    if (name == "echo") reply(args);
    if (name == "refused") reply(std::unexpected("Команда echo2 не разрешена."));
    // 5 << 20 is 5242880 characters, so the answer is over 5 MB with its quotes. The page must get
    // the full length.
    if (name == "large") reply("\"" + std::string(5 << 20, 'x') + "\"");
    // Each of the two long strings recurs, and the short one does too. Once parsed, `picture` is
    // 1500 letters, one quote and one "ё", 1502 characters, which is the length the page checks
    // below.
    if (name == "repeated") {
      // Long strings recurring, as a profile's picture in each of its jobs.
      const std::string picture = "\"" + std::string(1500, 'p') + "\\\"ё\"";
      const std::string other = "\"" + std::string(1200, 'q') + "\"";
      reply("[" + picture + "," + picture + ",{\"k\":" + picture + "}," + other + "," + other +
            ",\"short\",\"short\"]");
    }
    if (name == "later") {
      // The reply is copied into the thread and used after the handler has returned. Only the
      // first answer counts: the page must see "from worker" and nothing of the second call.
      workers.emplace_back([reply] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reply("\"from worker\"");
        reply("\"second answer\"");
      });
    }
    // "dropped" never answers.
  };
  run_shell(given, [&](GtkShell& shell) {
    WebKitWebView* view = shell.native_web_view();
    ASSERT_TRUE(page_loaded(view));
    // Goes through the bridge, so the answer is parsed in the page and printed as JSON again by
    // eval_js.
    auto invoke = [&](const std::string& call) {
      return eval_js(view, "return await window.__WENDLE__.core.invoke(" + call + ")");
    };
    // Arguments and answers cross as JSON text, so objects keep their members' order.
    EXPECT_EQ(eval_js(view,
                      "const r = await window.__WENDLE__.core.invoke('echo',"
                      "  {s: 'тест', a: 1, n: null, list: [2.5, true]});"
                      "return JSON.stringify(r)"),
              R"("{\"s\":\"тест\",\"a\":1,\"n\":null,\"list\":[2.5,true]}")");
    // A call without arguments reaches the handler as "{}", which "echo" sends back.
    EXPECT_EQ(invoke("'echo'"), "{}");
    // A refusal rejects the promise in the page, and its sentence becomes the message of the
    // exception.
    EXPECT_EQ(invoke("'refused'"), "error: Команда echo2 не разрешена.");
    EXPECT_EQ(invoke("'later'"), "\"from worker\"");
    // The handler leaves this call unanswered. Its reply is destroyed, and that alone must end the
    // page's wait with an error.
    EXPECT_EQ(invoke("'dropped'"), "error: Команда завершилась без ответа.");
    EXPECT_EQ(eval_js(view, "return (await window.__WENDLE__.core.invoke('large')).length"),
              std::to_string(5 << 20));
    // Recurring long strings cross once, and the page gets the text byte for byte.
    EXPECT_EQ(eval_js(view,
                      "const picture = '\"' + 'p'.repeat(1500) + '\\\\\"ё\"';"
                      "const other = '\"' + 'q'.repeat(1200) + '\"';"
                      "const expected = '[' + picture + ',' + picture + ',{\"k\":' + picture +"
                      "    '},' + other + ',' + other + ',\"short\",\"short\"]';"
                      "const text = await window.__KAVITEL_POST__({cmd: 'repeated', args: '{}'});"
                      "const address = await window.webkit.messageHandlers.kavitel.postMessage("
                      "    {cmd: 'repeated', args: '{}'});"
                      "const sent = await (await fetch(address)).text();"
                      "return [text === expected, JSON.parse(text)[2].k.length,"
                      "    sent.length < expected.length / 2]"),
              "[true,1502,true]");
    // An answer waits at an address of its own, read once.
    EXPECT_EQ(eval_js(view,
                      "const address = await window.webkit.messageHandlers.kavitel.postMessage("
                      "    {cmd: 'echo', args: '[1]'});"
                      "const first = await fetch(address), second = await fetch(address);"
                      "return [address.startsWith('ipc://localhost/'), first.status,"
                      "    await first.text(), second.status, await second.text()]"),
              R"([true,200,"[1]",404,"Команда завершилась без ответа."])");
    // Malformed calls never reach the handler.
    std::size_t handled = seen.size();
    // Speaks to the message handler directly, since the bridge would turn the arguments into text
    // and so hide a wrong shape. The calls below are a bare string, a name that is no string, an
    // empty name, arguments given as an object, and a name of 129 characters.
    auto post = [&](const std::string& message) {
      return eval_js(
          view, "return await window.webkit.messageHandlers.kavitel.postMessage(" + message + ")");
    };
    EXPECT_EQ(post("'echo'"), "error: Неверный вызов команды.");
    EXPECT_EQ(post("{cmd: 5}"), "error: Неверный вызов команды.");
    EXPECT_EQ(post("{cmd: ''}"), "error: Неверный вызов команды.");
    EXPECT_EQ(post("{cmd: 'echo', args: {a: 1}}"), "error: Неверный вызов команды.");
    EXPECT_EQ(post("{cmd: 'x'.repeat(129)}"), "error: Неверный вызов команды.");
    EXPECT_EQ(seen.size(), handled);
  });
  // The worker is joined after the run, before the vector that holds it goes away.
  for (auto& worker : workers) worker.join();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, "echo");
  EXPECT_EQ(seen[0].args, R"({"s":"тест","a":1,"n":null,"list":[2.5,true]})");
  EXPECT_EQ(seen[1].args, "{}");
  // The handler is called on the main thread, whichever thread later gives the answer.
  for (const auto& call : seen) EXPECT_TRUE(call.on_main_thread) << call.name;
}

TEST_F(ShellTest, OnlyTheUiLoadsAndOutsideLinksGoToTheBrowser) {
  run_shell(options(), [&](GtkShell& shell) {
    WebKitWebView* view = shell.native_web_view();
    ASSERT_TRUE(page_loaded(view));
    // The mark lives in the page's window object and would be lost if the page were loaded anew,
    // so finding it at the end shows that no navigation took place.
    eval_js(view, "window.marker = 'still here'; return 0");

    eval_js(view, "location.href = 'https://example.com/'; return 0");
    eval_js(view, "location.href = 'file:///etc/passwd'; return 0");
    eval_js(view, "location.href = 'other://localhost/index.html'; return 0");
    // A refused navigation gives no event to wait for, so the loop simply gets time in which a
    // wrong one would show.
    pause_loop(std::chrono::milliseconds(300));
    EXPECT_TRUE(opened_links.empty());  // navigation by script is refused, not redirected

    // A click on a link counts as the user's own act even when a script makes it, so this address
    // is the one passed to open_link.
    eval_js(view, "document.getElementById('help').click(); return 0");
    eval_js(view, "window.open('https://example.net/x'); return 0");
    eval_js(view, "window.open('/index.html'); return 0");
    pause_loop(std::chrono::milliseconds(300));
    // Windows opened by script without a user's click are blocked before they reach us.
    EXPECT_EQ(opened_links, std::vector<std::string>{"https://example.org/help"});
    EXPECT_STREQ(webkit_web_view_get_uri(view), kStartUrl.data());
    EXPECT_EQ(eval_js(view, "return window.marker"), "\"still here\"");
    // No second window may have been opened for any of these addresses.
    EXPECT_EQ(find_toplevel([&](GtkWindow* window) { return window != shell.native_window(); }),
              nullptr);
  });
}

// The type of a tree view placed as WebKitGTK places a select's option list: in a scrolled
// window that a popup window holds; or, with `boxed`, one level further down.
double option_list_font_size(bool boxed = false) {
  // The popup is never shown: the style follows from how the widgets are nested, and that is all
  // the measurement needs.
  GtkWidget* popup = gtk_window_new(GTK_WINDOW_POPUP);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  GtkWidget* tree = gtk_tree_view_new();
  gtk_container_add(GTK_CONTAINER(scrolled), tree);
  if (boxed) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(box), scrolled);
    gtk_container_add(GTK_CONTAINER(popup), box);
  } else {
    gtk_container_add(GTK_CONTAINER(popup), scrolled);
  }
  PangoFontDescription* font = nullptr;
  gtk_style_context_get(gtk_widget_get_style_context(tree), GTK_STATE_FLAG_NORMAL, "font", &font,
                        nullptr);
  // The size is in Pango's own units. The callers only compare sizes with each other, so it is not
  // converted.
  const double size = pango_font_description_get_size(font);
  pango_font_description_free(font);
  // Destroying the popup destroys the widgets inside it as well.
  gtk_widget_destroy(popup);
  return size;
}

TEST_F(ShellTest, WindowStartsHiddenHidesOnCloseAndTakesZoomAndTheme) {
  ShellOptions given = options();
  run_shell(given, [&](GtkShell& shell) {
    GtkWindow* window = shell.native_window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
    EXPECT_STREQ(gtk_window_get_title(window), "Кавител — печать этикеток для ПВЗ");
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(
        webkit_web_view_get_settings(shell.native_web_view())));

    ASSERT_TRUE(shell.show_window());
    ASSERT_TRUE(shell.unminimize_window());
    ASSERT_TRUE(shell.focus_window());
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ(width, 1040);
    EXPECT_EQ(height, 780);
    gtk_window_resize(window, 300, 200);
    // The request for 300 x 200 is below the minimum, so the window must settle at 760 x 620. The
    // new size arrives some time after the request, hence the wait for the old width to go.
    ASSERT_TRUE(wait_until([&] {
      gtk_window_get_size(window, &width, &height);
      return width != 1040;
    }));
    EXPECT_EQ(width, 760);
    EXPECT_EQ(height, 620);

    gtk_window_close(window);  // as the title bar's close button does
    ASSERT_TRUE(wait_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); }));
    // The same window is still there: closing hid it and did not destroy it, so it can be shown
    // again.
    EXPECT_EQ(shell.native_window(), window);
    ASSERT_TRUE(shell.show_window());
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
    ASSERT_TRUE(shell.hide_window());
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));

    ASSERT_TRUE(shell.set_zoom(1.5));
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(shell.native_web_view()), 1.5);
    // Zero and NaN are refused, and the level set before must remain, as the check after them
    // shows.
    EXPECT_FALSE(shell.set_zoom(0));
    EXPECT_FALSE(shell.set_zoom(NAN));
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(shell.native_web_view()), 1.5);
    // A select's option list, drawn by GTK, takes the zoom too; other tree views keep the theme's.
    const double zoomed = option_list_font_size();
    // The first size was taken at zoom 1.5 and this one at 1.0, which gives the theme's own size.
    // The comparison allows 1% for rounding.
    ASSERT_TRUE(shell.set_zoom(1.0));
    const double plain = option_list_font_size();
    EXPECT_NEAR(zoomed, plain * 1.5, plain * 0.01);
    // Back to 1.5, since at 1.0 a tree view that wrongly took the zoom would look the same as one
    // that did not.
    ASSERT_TRUE(shell.set_zoom(1.5));
    EXPECT_DOUBLE_EQ(option_list_font_size(true), plain);

    gboolean dark = FALSE;
    // Read back from GTK's own setting, which decides how the parts drawn by GTK look.
    ASSERT_TRUE(shell.set_theme(Theme::dark));
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    EXPECT_TRUE(dark);
    ASSERT_TRUE(shell.set_theme(Theme::light));
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    EXPECT_FALSE(dark);
  });
}

TEST_F(ShellTest, SetupRunsBeforeThePageLoadsAndItsFailureEndsTheRun) {
  auto made = make_shell(next_app_id());
  ASSERT_TRUE(made) << made.error();
  Shell& shell = **made;
  EXPECT_FALSE(shell.show_window());  // no window before run
  ShellOptions given = options();
  given.setup = [&]() -> std::expected<void, std::string> {
    // By the time setup runs there is a window to work on, yet no page has been requested.
    EXPECT_TRUE(shell.set_zoom(1.25));
    EXPECT_TRUE(requests.empty());
    // The error ends the run and comes back as its result, unchanged.
    return std::unexpected("Значок не создан.");
  };
  auto code = shell.run(given);
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), "Значок не создан.");
}

TEST_F(ShellTest, PostToMainRunsEveryTaskOnTheMainThreadInOrder) {
  run_shell(options(), [&](GtkShell& shell) {
    auto main_thread = std::this_thread::get_id();
    std::vector<int> ran;  // touched on the main thread only
    std::atomic<bool> elsewhere = false;
    std::thread worker([&] {
      for (int i = 0; i < 100; ++i) {
        shell.post_to_main([&, i] {
          if (std::this_thread::get_id() != main_thread) elsewhere = true;
          ran.push_back(i);
        });
      }
    });
    // The main thread stands still here, so post_to_main must only queue the task and return. If
    // it waited for the task to run, both threads would hang.
    worker.join();
    ASSERT_TRUE(wait_until([&] { return ran.size() == 100; }));
    EXPECT_FALSE(elsewhere);
    // Together with the count of 100, ascending order means that no task was lost, doubled or
    // overtaken.
    EXPECT_TRUE(std::is_sorted(ran.begin(), ran.end()));
  });
}

// The callbacks write into the caller's variables, which must therefore outlive the shell's run.
// The menu protocol numbers the items 1, 2 and 3 by position, with 0 for the root; the program
// gets the text ids back.
TrayMenu tray_menu(std::vector<std::string>& chosen, int& clicks) {
  return {"Кавител — печать этикеток для ПВЗ",
          {{"open", "Открыть Кавител"},
           {"pause", "Приостановить / продолжить автопечать"},
           {"exit", "Выйти"}},
          [&](std::string id) { chosen.push_back(id); },
          [&] { ++clicks; }};
}

TEST_F(ShellTest, TrayIconIsAStatusNotifierItemWithItsMenu) {
  TrayHost host;
  std::vector<std::string> chosen;
  int clicks = 0;
  run_shell(options(), [&](GtkShell& shell) {
    // No tray host yet: the icon waits for one without complaint.
    ASSERT_TRUE(shell.set_tray(tray_menu(chosen, clicks)));
    EXPECT_FALSE(shell.set_tray(tray_menu(chosen, clicks)));  // one tray icon per process
    // The host appears only after the icon was set, so the item must notice the watcher's name and
    // register then.
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(wait_until([&] { return host.items.size() == 1; }));
    const std::string item = host.items[0];
    // The item registers under the unique name of this process's shared session connection, so the
    // test asks that connection for its name.
    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    EXPECT_EQ(item, g_dbus_connection_get_unique_name(own));
    g_object_unref(own);

    EXPECT_EQ(host.property(item, "ToolTip"),
              "('', @a(iiay) [], 'Кавител — печать этикеток для ПВЗ', '')");
    EXPECT_EQ(host.property(item, "ItemIsMenu"), "false");
    EXPECT_EQ(host.property(item, "Menu"), "objectpath '/MenuBar'");
    // The 16 x 16 icon of colour 0x2277aa, opaque: ARGB bytes in network order.
    std::string pixmap = host.property(item, "IconPixmap");
    EXPECT_TRUE(pixmap.starts_with("[(16, 16, [byte 0xff, 0x22, 0x77, 0xaa, 0xff, 0x22,"))
        << pixmap;

    // Only the left click (Activate) reaches the program; the middle button does nothing.
    EXPECT_EQ(host.call(item, kItem, "SecondaryActivate", g_variant_new("(ii)", 5, 5)), "()");
    EXPECT_EQ(host.call(item, kItem, "Scroll", g_variant_new("(is)", 1, "vertical")), "()");
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(host.call(item, kItem, "Activate", g_variant_new("(ii)", 5, 5)), "()");
    EXPECT_EQ(clicks, 1);

    // Asks for everything below the root, 0: a depth of -1 sets no limit, and an empty list of
    // names means all properties.
    EXPECT_EQ(host.call(item, kMenu, "GetLayout",
                        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0))),
              "(uint32 1, (0, {'children-display': <'submenu'>}, ["
              "<(1, {'label': <'Открыть Кавител'>}, @av [])>, "
              "<(2, {'label': <'Приостановить / продолжить автопечать'>}, @av [])>, "
              "<(3, {'label': <'Выйти'>}, @av [])>]))");
    // An empty list of ids asks for all the items. The first 40 characters are exactly the opening
    // of the list and the root's entry, which is all this check compares.
    EXPECT_EQ(
        host.call(item, kMenu, "GetGroupProperties",
                  g_variant_new("(@ai@as)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                g_variant_new_strv(nullptr, 0)))
            .substr(0, 40),
        "([(0, {'children-display': <'submenu'>})");
    EXPECT_EQ(host.call(item, kMenu, "GetProperty", g_variant_new("(is)", 3, "label")),
              "(<'Выйти'>,)");
    // The arguments are the item's number, the kind of event, its data and a time stamp. Data and
    // time are placeholders here.
    auto event = [&](int id, const char* kind) {
      return host.call(item, kMenu, "Event",
                       g_variant_new("(isvu)", id, kind, g_variant_new_int32(0), 0u));
    };
    // Hovering is accepted but chooses nothing, so only the click after it puts "pause" on the
    // list.
    EXPECT_EQ(event(2, "hovered"), "()");
    EXPECT_EQ(event(2, "clicked"), "()");
    EXPECT_TRUE(event(9, "clicked").starts_with("error:")) << event(9, "clicked");
    GVariantBuilder group;
    g_variant_builder_init(&group, G_VARIANT_TYPE("a(isvu)"));
    g_variant_builder_add(&group, "(isvu)", 1, "clicked", g_variant_new_int32(0), 0u);
    // Number 7 does not exist. The answer must name it, and the known items before and after it
    // must still take effect.
    g_variant_builder_add(&group, "(isvu)", 7, "clicked", g_variant_new_int32(0), 0u);
    g_variant_builder_add(&group, "(isvu)", 3, "clicked", g_variant_new_int32(0), 0u);
    EXPECT_EQ(host.call(item, kMenu, "EventGroup", g_variant_new("(a(isvu))", &group)), "([7],)");
    EXPECT_EQ(chosen, (std::vector<std::string>{"pause", "open", "exit"}));

    // A tray host that restarts learns of the icon again.
    host.stop();
    // The host kept its list when it stopped, so a second entry means that the item registered
    // once more by itself.
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(wait_until([&] { return host.items.size() == 2; }));
    EXPECT_EQ(host.items[1], item);
  });
}

// Hosts that draw no menu of their own ask the item to show it.
TEST_F(ShellTest, TrayContextMenuShowsTheMenuWhereTheHostSays) {
  TrayHost host;
  std::vector<std::string> chosen;
  int clicks = 0;
  run_shell(options(), [&](GtkShell& shell) {
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(shell.set_tray(tray_menu(chosen, clicks)));
    ASSERT_TRUE(wait_until([&] { return host.items.size() == 1; }));
    GtkMenu* menu = shell.native_tray_menu();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(menu)));
    EXPECT_EQ(host.call(host.items[0], kItem, "ContextMenu", g_variant_new("(ii)", 300, 200)),
              "()");
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(menu)); }));
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    std::vector<std::string> labels;
    // The labels are read from the GTK menu itself, which must hold the same entries in the same
    // order as the one offered over D-Bus.
    for (GList* item = children; item != nullptr; item = item->next) {
      labels.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item->data)));
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Открыть Кавител",
                                                "Приостановить / продолжить автопечать", "Выйти"}));
    // Index 1 is the second entry, so "pause" is the id expected after the run.
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(children, 1)));
    g_list_free(children);
    gtk_menu_popdown(menu);
  });
  EXPECT_EQ(chosen, (std::vector<std::string>{"pause"}));
  // Showing the menu must not count as a click on the icon.
  EXPECT_EQ(clicks, 0);
}

TEST_F(ShellTest, TrayNeedsAPngIcon) {
  // Without a usable picture only the tray is refused: the shell itself starts, and run_shell
  // still expects its ordinary exit.
  for (std::string icon : {"", "not a picture"}) {
    ShellOptions given = options();
    given.icon_png = icon;
    run_shell(given, [&](GtkShell& shell) {
      EXPECT_FALSE(shell.set_tray({"tip", {}, nullptr, nullptr})) << icon;
    });
  }
}

// The icon travels as pixels over D-Bus: no file is written, so none is left behind by a
// process that ends without a clean-up.
TEST_F(ShellTest, TrayIconLeavesNoFile) {
  // Lists the entries directly inside the runtime and temporary folders, without going deeper.
  // `main` points both into a folder of its own, so other programs' files do not disturb the
  // comparison.
  auto files = [] {
    std::set<std::string> found;
    for (const char* folder : {g_get_user_runtime_dir(), g_get_tmp_dir()}) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        found.insert(entry.path().string());
      }
    }
    return found;
  };
  run_shell(options(), [&](GtkShell& shell) {
    const auto before = files();
    ASSERT_TRUE(shell.set_tray({"tip", {}, nullptr, nullptr}));
    EXPECT_EQ(files(), before);
  });
}

TEST_F(ShellTest, FileDialogsAnswerAWorkerThreadThroughTheMainLoop) {
  kvtest::TempDir folder;
  run_shell(options(), [&](GtkShell& shell) {
    std::string title, proposed;
    // Set up before the dialog exists, as nothing else could answer it once it is open.
    answer_next_dialog([](GtkWindow* window) { return GTK_IS_FILE_CHOOSER_DIALOG(window); },
                       [&](GtkDialog* dialog) {
                         title = gtk_window_get_title(GTK_WINDOW(dialog));
                         auto* chooser = GTK_FILE_CHOOSER(dialog);
                         gchar* name = gtk_file_chooser_get_current_name(chooser);
                         proposed = name;
                         g_free(name);
                         // Sends the file to the test's own folder. Only the folder is changed, so
                         // the name in the result shows that the proposed one was kept.
                         gtk_file_chooser_set_current_folder(chooser, folder.path().c_str());
                         return GTK_RESPONSE_ACCEPT;
                       });
    std::optional<FileChoice> saved;
    // The call blocks the worker until the dialog is answered, while the dialog itself runs in the
    // main loop.
    std::thread worker([&] {
      saved = shell.save_file_dialog(
          {"Сохранить расширение Ozon", "Kavitel-Ozon-extension.zip", {{"Архив ZIP", {"zip"}}}});
    });
    // The loop must turn until the worker has its answer. Joining first would stop the loop the
    // dialog depends on, and neither side could go on.
    ASSERT_TRUE(wait_until([&] { return saved.has_value(); }));
    worker.join();
    EXPECT_EQ(title, "Сохранить расширение Ozon");
    EXPECT_EQ(proposed, "Kavitel-Ozon-extension.zip");
    // There are three layers: the outer optional is set once the worker has finished, the
    // FileChoice says whether the dialog worked, and the optional inside it holds the path, or
    // nothing after a cancel.
    ASSERT_TRUE(*saved);
    EXPECT_EQ(**saved, (folder.path() / "Kavitel-Ozon-extension.zip").string());

    answer_next_dialog([](GtkWindow* window) { return GTK_IS_FILE_CHOOSER_DIALOG(window); },
                       [](GtkDialog*) { return GTK_RESPONSE_CANCEL; });
    // This time the main thread itself opens the dialog, which turns a loop of its own, so the
    // responder's timer still fires.
    FileChoice opened = shell.open_file_dialog(
        {"Выберите локальную базу Wildberries",
         "",
         {{"База SQLite", {"db", "sqlite", "sqlite3"}}, {"Все файлы", {"*"}}}});
    // A cancel is a success without a path, not an error.
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->has_value());
  });
}

TEST_F(ShellTest, ErrorBoxShowsItsCaptionAndText) {
  std::string title, text;
  answer_next_dialog([](GtkWindow* window) { return GTK_IS_MESSAGE_DIALOG(window); },
                     [&](GtkDialog* dialog) {
                       title = gtk_window_get_title(GTK_WINDOW(dialog));
                       gchar* shown = nullptr;
                       g_object_get(dialog, "text", &shown, nullptr);
                       text = shown;
                       g_free(shown);
                       return GTK_RESPONSE_OK;
                     });
  // The call returns once the box has been answered, so title and text are filled on the next
  // line. The percent sign and the tags must appear as written, neither read as a format nor as
  // markup.
  show_error_box("Кавител", "Не удалось открыть настройки: 100% <b>битый</b> файл");
  EXPECT_EQ(title, "Кавител");
  EXPECT_EQ(text, "Не удалось открыть настройки: 100% <b>битый</b> файл");
}

TEST_F(ShellTest, SecondLaunchHandsItsArgumentsToTheRunningInstance) {
  kvtest::TempDir folder;
  ShellOptions given = options();
  std::vector<std::string> args;
  std::string working_folder;
  given.on_second_launch = [&](std::vector<std::string> a, std::string cwd) {
    args = std::move(a);
    working_folder = std::move(cwd);
  };
  std::string app_id = next_app_id();
  auto made = make_shell(app_id);
  ASSERT_TRUE(made) << made.error();
  auto& shell = static_cast<GtkShell&>(**made);
  // The claim is made before the run, and only the first instance goes on to run its loop.
  auto claimed = shell.claim_instance();
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(*claimed, Instance::first);
  EXPECT_FALSE(shell.forward_launch({"kavitel"}));  // nothing to forward to

  // The child is this same test program. The variable KV_SHELL_SECOND_ID makes its `main` act as a
  // second launch and not run the tests.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  given.setup = [&]() -> std::expected<void, std::string> {
    shell.post_to_main([&] {
      gchar* argv[] = {self.data(), const_cast<gchar*>("--background"), const_cast<gchar*>("ещё"),
                       nullptr};
      // The variable is set in a copy of the environment, so this process does not carry it
      // itself.
      gchar** env = g_environ_setenv(g_get_environ(), "KV_SHELL_SECOND_ID", app_id.c_str(), TRUE);
      GPid child = 0;
      GError* error = nullptr;
      // The child starts in the temporary folder, and that folder must come back as the second
      // launch's working folder. The child watch below collects the exit status, so GLib must be
      // told not to do that on its own.
      ASSERT_TRUE(g_spawn_async(folder.path().c_str(), argv, env, G_SPAWN_DO_NOT_REAP_CHILD,
                                nullptr, nullptr, &child, &error))
          << error->message;
      g_strfreev(env);
      int status = -1;
      g_child_watch_add(
          child,
          [](GPid, gint wait_status, gpointer out) { *static_cast<int*>(out) = wait_status; },
          &status);
      // The loop has to keep turning while the child runs, since the running instance takes the
      // handover in this loop.
      EXPECT_TRUE(wait_until([&] { return status != -1; }));
      // Passes only for exit code 0; second_launch_main returns other codes when a step fails.
      EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
      shell.request_exit(0);
    });
    return {};
  };
  auto code = shell.run(given);
  ASSERT_TRUE(code) << code.error();
  // The program's own path is handed over as the first argument, and the Cyrillic one arrives
  // unchanged.
  EXPECT_EQ(args, (std::vector<std::string>{self, "--background", "ещё"}));
  EXPECT_EQ(working_folder, folder.path().string());
}

// The second process of the test above: it must find the running instance and hand over.
int second_launch_main(const char* app_id, int argc, char** argv) {
  auto shell = make_shell(app_id);
  // Each step that can fail has an exit code of its own: 10 when no shell was made, 11 when the
  // instance was not the second one, 12 when the handover failed. Otherwise the code that
  // forward_launch gives is passed on.
  if (!shell) return 10;
  auto claimed = (*shell)->claim_instance();
  if (!claimed || *claimed != Instance::second) return 11;
  auto code = (*shell)->forward_launch(std::vector<std::string>(argv, argv + argc));
  return code ? *code : 12;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before everything else: the second process must not run any tests, and it keeps the
  // folders inherited from the first process without making new ones.
  if (const char* app_id = std::getenv("KV_SHELL_SECOND_ID")) {
    return second_launch_main(app_id, argc, argv);
  }
  // The web view keeps its storage under the XDG folders: keep it out of the user's.
  kvtest::TempDir home;
  // Set before GTK or GLib is used, because GLib looks these folders up once and then remembers
  // them.
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  // Runtime and temporary files as well.
  std::filesystem::create_directories(home / "runtime");
  // Unlike the data and cache folders these are made here, since they must exist when they are
  // used: the test that lists their files would fail on a missing folder.
  std::filesystem::create_directories(home / "tmp");
  setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  setenv("TMPDIR", (home / "tmp").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  // `home` lives until `main` returns, so the folders are there for all the tests and are removed
  // after them.
  return RUN_ALL_TESTS();
}
