// The window's web UI outside the window, for the browser tests: the compiled-in pages served
// with their real policy header on 127.0.0.1, and their commands answered by the real dispatcher
// (permission check included) over the real state in a temporary data folder, the real print
// worker over a fake spooler, and fakes for the shell, browsers, launcher and voice.
//
// Prints its address on standard output and runs until standard input ends.
//
// Routes: GET of any other path serves the UI as the window does; POST /invoke {cmd, args}
// (args as JSON text) answers {ok, value} (the result's JSON text) or {ok: false, error}. The
// update commands (check_updates, install_update, set_auto_updates) are answered here, as the
// updater answers them, from the update view the tests put in place: no update server is asked.
// Test hooks, POST with a JSON object:
//   /__test/page-scripts    the scripts the window injects before the page's own, in order
//   /__test/state           {settings?, clients?, bridge_error?, wb_status?} put in place
//   /__test/printers        {names} the printers the spooler knows from now on
//   /__test/fail-print      {message} the next print's spooler fails with this message
//   /__test/polka           {last_checked, pvz, voice_error, items: [{id, name, shelf,
//                           remaining}]} the shelf observations; remaining null: no deadline
//   /__test/hold            {cmd} the next call of cmd waits, unanswered, until released
//   /__test/release         {cmd}
//   /__test/dialog          {answers: [path or null, ...]} the file dialogs' next answers
//   /__test/calls           {invokes: [{cmd, args}], shell: [...], launcher: [...]}
//   /__test/block-file      {name, blocked} a folder takes the data file's place, so that no
//                           write can replace it; blocked false removes the folder
//   /__test/updates         {view?: {automatic, state, version, notes, progress, message},
//                           refuse?: {cmd: sentence}} the updater's view (the members given);
//                           the update commands that fail from now on, with their sentences
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "config/app_context.h"
#include "main/commands.h"
#include "main/ui_commands.h"
#include "platform/clock.h"
#include "platform/fake/browsers.h"
#include "platform/fake/launcher.h"
#include "platform/fake/print/fake_spooler.h"
#include "platform/fake/shell.h"
#include "platform/fake/speech.h"
#include "platform/files.h"
#include "platform/window_tree.h"
#include "printing/print_worker.h"
#include "support/testing.h"

namespace {

namespace http = boost::beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Response = http::response<http::string_body>;

// The fake spooler's printers and failures, changed by the tests while the worker prints.
class HostSpooler final : public platform::Spooler {
 public:
  platform::SpoolResult<std::vector<std::string>> printer_names() override {
    std::lock_guard lock(mutex_);
    return names_;
  }
  platform::SpoolResult<std::unique_ptr<platform::Printer>> open(std::string_view name) override {
    std::lock_guard lock(mutex_);
    if (fail_next_) {
      platform::SpoolError error{1801, std::move(*fail_next_)};
      fail_next_.reset();
      return std::unexpected(std::move(error));
    }
    return fake_.open(name);
  }
  void set_names(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    names_ = std::move(names);
  }
  void fail_next(std::string message) {
    std::lock_guard lock(mutex_);
    fail_next_ = std::move(message);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_ = {"Xprinter XP-365B", "Godex G500"};
  std::optional<std::string> fail_next_;
  platform::fake::FakeSpooler fake_;
};

// Calls held back by the tests until released.
class Holds {
 public:
  void hold(const std::string& command) {
    std::lock_guard lock(mutex_);
    next_.insert(command);
  }
  void release(const std::string& command) {
    std::lock_guard lock(mutex_);
    released_.insert(command);
    changed_.notify_all();
  }
  // Waits when `command` was held, until it is released.
  void pass(const std::string& command) {
    std::unique_lock lock(mutex_);
    if (!next_.erase(command)) return;
    released_.erase(command);
    changed_.wait(lock, [&] { return released_.contains(command); });
    released_.erase(command);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> next_;
  std::set<std::string> released_;
};

json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Object out;
  for (const auto& [key, value] : members) out.push_back({key, value});
  return out;
}

const json::Value& member(const json::Value& value, std::string_view key) {
  static const json::Value none;
  const json::Value* found = value.is_object() ? value.find(key) : nullptr;
  return found ? *found : none;
}

std::string text_of(const json::Value& value) {
  return value.is_string() ? value.as_string() : std::string();
}

const std::set<std::string> kUpdateCommands = {"check_updates", "install_update",
                                               "set_auto_updates"};

class Host {
 public:
  explicit Host(std::shared_ptr<state::AppState> state)
      : context_(config::create_app_context(config::embedded_ui_assets())),
        spooler_(std::make_shared<HostSpooler>()) {
    services_.state = std::move(state);
    services_.shell = &shell_;
    services_.browsers = browsers_;
    services_.launcher = launcher_;
    services_.spooler = spooler_;
    services_.speech = std::make_shared<platform::FakeSpeech>();
    services_.window_tree = platform::system_window_tree();  // shows no Wildberries window
    browsers_->installed = {{"edge", "/opt/edge/msedge"}};
    shell_.answer_dialog = [this](const platform::FileDialog&) { return next_dialog_answer(); };
    dispatcher_.emplace(services_, context_.command_authority,
                        [this](std::function<void()> task) { asio::post(pool_, std::move(task)); });
    main_thread_ = std::thread([this] { main_.run(); });
    std::thread([this] { printing::print_worker(*services_.state, *spooler_); }).detach();
  }

  Response answer(const http::request<http::string_body>& request) {
    std::string target(request.target());
    if (request.method() == http::verb::post && target == "/invoke") return invoke(request.body());
    if (request.method() == http::verb::post && target.starts_with("/__test/")) {
      auto body = json::parse(request.body());
      if (!body) return plain(400, body.error());
      return json_response(hook(target.substr(8), *body));
    }
    auto served = config::serve_ui_request(context_.assets, context_.config.security.csp,
                                           std::string(config::kAppOrigin) + target);
    Response response{static_cast<http::status>(served.status), 11};
    for (const auto& header : served.headers) response.set(header.name, header.value);
    response.set(http::field::cache_control, "no-store");
    response.body() = std::move(served.body);
    return response;
  }

 private:
  static Response plain(int status, std::string text) {
    Response response{static_cast<http::status>(status), 11};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::move(text);
    return response;
  }

  static Response json_response(const json::Value& value) {
    Response response{http::status::ok, 11};
    response.set(http::field::content_type, "application/json");
    response.body() = json::write_compact(value);
    return response;
  }

  // Runs on the connection's own thread, so a held or slow command holds only its own call.
  Response invoke(const std::string& body) {
    auto call = json::parse(body);
    if (!call) return plain(400, call.error());
    std::string name = text_of(member(*call, "cmd"));
    std::string args = text_of(member(*call, "args"));
    {
      std::lock_guard lock(record_mutex_);
      invokes_.push_back(object({{"cmd", name}, {"args", args}}));
    }
    holds_.pass(name);
    if (kUpdateCommands.contains(name)) return update_command(name, args);
    auto promise = std::make_shared<std::promise<platform::CommandResult>>();
    auto result = promise->get_future();
    asio::post(main_, [this, name, args, promise] {
      dispatcher_->invoke(name, args,
                          [this, promise, once = std::make_shared<std::once_flag>()](
                              platform::CommandResult result) {
                            // What the command left for the window runs on the main thread before
                            // the page hears the answer, as the window's loop would run it.
                            if (main_.get_executor().running_in_this_thread()) {
                              shell_.run_posted();
                            } else {
                              std::packaged_task<void()> run([this] { shell_.run_posted(); });
                              auto ran = run.get_future();
                              asio::post(main_, std::move(run));
                              ran.wait();
                            }
                            std::call_once(*once, [&] { promise->set_value(std::move(result)); });
                          });
    });
    auto answered = result.get();
    if (!answered) return json_response(object({{"ok", false}, {"error", answered.error()}}));
    return json_response(object({{"ok", true}, {"value", *answered}}));
  }

  json::Value hook(const std::string& name, const json::Value& body) {
    if (name == "page-scripts") {
      json::Array scripts(context_.global_scripts.begin(), context_.global_scripts.end());
      return scripts;
    }
    if (name == "state") return put_state(body);
    if (name == "printers") {
      std::vector<std::string> names;
      for (const auto& entry : member(body, "names").as_array()) names.push_back(text_of(entry));
      spooler_->set_names(std::move(names));
    } else if (name == "fail-print") {
      spooler_->fail_next(text_of(member(body, "message")));
    } else if (name == "polka") {
      put_polka(body);
    } else if (name == "hold") {
      holds_.hold(text_of(member(body, "cmd")));
    } else if (name == "release") {
      holds_.release(text_of(member(body, "cmd")));
    } else if (name == "dialog") {
      std::lock_guard lock(record_mutex_);
      for (const auto& entry : member(body, "answers").as_array()) {
        dialog_answers_.push_back(entry.is_string() ? std::optional(entry.as_string())
                                                    : std::nullopt);
      }
    } else if (name == "updates") {
      put_updates(body);
    } else if (name == "block-file") {
      block_file(text_of(member(body, "name")),
                 !member(body, "blocked").is_bool() || member(body, "blocked").as_bool());
    } else if (name == "calls") {
      return calls();
    } else {
      return object({{"error", "unknown hook " + name}});
    }
    return object({{"ok", true}});
  }

  json::Value put_state(const json::Value& body) {
    std::optional<state::Settings> settings;
    if (const auto* given = body.find("settings")) {
      auto read = app::read_settings_arg(*given);
      if (!read) return object({{"error", read.error()}});
      settings = std::move(*read);
    }
    state::AppState& state = *services_.state;
    std::lock_guard lock(state.main_lock);
    if (settings) state.shared.settings = std::move(*settings);
    if (const auto* clients = body.find("clients")) {
      state.shared.clients.clear();
      for (const auto& client : clients->as_array()) {
        state.shared.clients.push_back(
            {text_of(member(client, "id")), text_of(member(client, "name")), "token", 1});
      }
    }
    if (body.has("bridge_error")) state.shared.bridge_error = text_of(member(body, "bridge_error"));
    if (body.has("wb_status")) state.shared.wb_status = text_of(member(body, "wb_status"));
    return object({{"ok", true}});
  }

  void put_polka(const json::Value& body) {
    polka::Shelf& shelf = *services_.state->shelf;
    const std::int64_t now = platform::unix_now();
    std::string pvz = text_of(member(body, "pvz"));
    std::lock_guard lock(shelf.lock);
    shelf.saved.observations.clear();
    for (const auto& entry : member(body, "items").as_array()) {
      polka::Observation seen;
      seen.item = {text_of(member(entry, "id")), "ready", text_of(member(entry, "name")),
                   text_of(member(entry, "shelf")), std::nullopt};
      seen.pvz = pvz;
      seen.detected_at = seen.last_seen = now;
      seen.active = true;
      if (const auto& left = member(entry, "remaining"); left.is_number()) {
        seen.item.remaining_seconds = static_cast<std::int64_t>(left.as_double());
        seen.expires_at = now + *seen.item.remaining_seconds;
      }
      std::string key =
          json::write_compact(json::Array{json::Value(pvz), json::Value(seen.item.id)});
      shelf.saved.observations.emplace(std::move(key), std::move(seen));
    }
    shelf.saved.pvz = pvz;
    shelf.saved.last_checked = static_cast<std::int64_t>(
        member(body, "last_checked").is_number() ? member(body, "last_checked").as_double() : 0);
    shelf.voice_error = text_of(member(body, "voice_error"));
  }

  static json::Value ok_value(std::string text) {
    return object({{"ok", true}, {"value", std::move(text)}});
  }

  static std::string view_text(const updates::UpdateView& view) {
    json::Writer out(false);
    updates::write_update_view(out, view);
    return out.take();
  }

  // check_updates answers the current view, as it does while a check runs or an update waits.
  Response update_command(const std::string& name, const std::string& args) {
    {
      std::lock_guard lock(record_mutex_);
      if (auto refused = update_refusals_.find(name); refused != update_refusals_.end()) {
        return json_response(object({{"ok", false}, {"error", refused->second}}));
      }
    }
    updates::Updater& updater = *services_.state->updater;
    if (name == "install_update") return json_response(ok_value("null"));
    if (name == "set_auto_updates") {
      auto parsed = json::parse(args);
      const json::Value& enabled = parsed ? member(*parsed, "enabled") : json::Value();
      auto view = updates::set_auto_updates(updater, enabled.is_bool() && enabled.as_bool());
      if (!view) return json_response(object({{"ok", false}, {"error", view.error()}}));
      return json_response(ok_value(view_text(*view)));
    }
    return json_response(ok_value(view_text(updates::get_update_view(updater))));
  }

  void put_updates(const json::Value& body) {
    if (const auto* given = body.find("view")) {
      updates::Updater& updater = *services_.state->updater;
      std::lock_guard lock(updater.lock);
      updates::UpdateView& view = updater.view;
      if (const auto& automatic = member(*given, "automatic"); automatic.is_bool()) {
        view.automatic = automatic.as_bool();
      }
      if (given->has("state")) view.state = text_of(member(*given, "state"));
      if (given->has("version")) view.version = text_of(member(*given, "version"));
      if (given->has("notes")) view.notes = text_of(member(*given, "notes"));
      if (given->has("message")) view.message = text_of(member(*given, "message"));
      if (const auto& progress = member(*given, "progress"); progress.is_number()) {
        view.progress = static_cast<std::uint32_t>(progress.as_double());
      }
    }
    if (const auto* refuse = body.find("refuse")) {
      std::lock_guard lock(record_mutex_);
      update_refusals_.clear();
      for (const auto& entry : refuse->as_object()) {
        update_refusals_[entry.key] = text_of(entry.value);
      }
    }
  }

  void block_file(const std::string& name, bool blocked) {
    const auto path = services_.state->data_dir / platform::path_from_utf8(name);
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    if (blocked) std::filesystem::create_directories(path / "keep", ignored);
  }

  json::Value calls() {
    // The shell and the launcher are used on the main thread only.
    std::promise<json::Value> done;
    asio::post(main_, [&] {
      json::Array shell(shell_.calls.begin(), shell_.calls.end());
      json::Array launcher;
      for (const auto& call : launcher_->calls) {
        launcher.push_back(call.what + " " + call.program + " " + call.argument);
      }
      done.set_value(object({{"shell", shell}, {"launcher", launcher}}));
    });
    json::Value out = done.get_future().get();
    std::lock_guard lock(record_mutex_);
    out.as_object().insert(out.as_object().begin(), {"invokes", json::Array(invokes_)});
    return out;
  }

  platform::FileChoice next_dialog_answer() {
    std::lock_guard lock(record_mutex_);
    if (dialog_answers_.empty()) return std::optional<std::string>();
    auto next = std::move(dialog_answers_.front());
    dialog_answers_.pop_front();
    return next;
  }

  const config::AppContext context_;
  platform::FakeShell shell_;
  std::shared_ptr<platform::FakeBrowsers> browsers_ = std::make_shared<platform::FakeBrowsers>();
  std::shared_ptr<platform::FakeLauncher> launcher_ = std::make_shared<platform::FakeLauncher>();
  std::shared_ptr<HostSpooler> spooler_;
  app::Services services_;
  asio::io_context main_;  // the window's main thread
  asio::executor_work_guard<asio::io_context::executor_type> keep_ = asio::make_work_guard(main_);
  asio::thread_pool pool_{4};
  std::optional<app::CommandDispatcher> dispatcher_;
  std::thread main_thread_;
  Holds holds_;
  std::mutex record_mutex_;  // guards invokes_, dialog_answers_ and update_refusals_
  json::Array invokes_;
  std::deque<std::optional<std::string>> dialog_answers_;
  std::map<std::string, std::string> update_refusals_;
};

void serve_connection(tcp::socket socket, Host& host) {
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(32 * 1024 * 1024);
    boost::beast::error_code error;
    http::read(socket, buffer, parser, error);
    if (error) return;
    auto request = parser.release();
    Response response = host.answer(request);
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    http::write(socket, response, error);
    if (error || !response.keep_alive()) return;
  }
}

}  // namespace

int main() {
  kvtest::TempDir data;
  auto state = state::load_app_state(data.path(), true);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    return 1;
  }
  static Host host(std::move(*state));
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::cout << "http://127.0.0.1:" << acceptor.local_endpoint().port() << "/" << std::endl;
  std::thread([&acceptor] {
    for (;;) {
      tcp::socket socket = acceptor.accept();
      std::thread(serve_connection, std::move(socket), std::ref(host)).detach();
    }
  }).detach();
  // The test's end closes standard input.
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::filesystem::remove_all(data.path());
  std::fflush(nullptr);
  std::_Exit(0);
}
