/*
 * Plays a print spooler in memory, down to the open printer and its driver document. Printers and
 * documents keep no state of their own: they hold a reference to the FakeSpooler that made them,
 * which must therefore outlive them. Their methods go through FakeSpooler::call, which logs the
 * step and looks up a failure, and only then do they touch results such as received or drawn. One
 * log thus shows the order of steps across the spooler, its printers and their documents.
 */
#include "platform/fake/print/fake_spooler.h"

#include <algorithm>

namespace platform::fake {
namespace {

class FakeDocument : public DriverDocument {
 public:
  explicit FakeDocument(FakeSpooler& spooler) : spooler_(spooler) {}

  SpoolResult<std::uint32_t> start(std::string_view name) override {
    if (auto* error = spooler_.call("dc.start", std::string(name))) return std::unexpected(*error);
    return spooler_.job_number;
  }
  DeviceCaps caps() override {
    // The return type has no room for an error, so a failure set for "dc.caps" is ignored and the
    // call is only logged.
    spooler_.call("dc.caps");
    return spooler_.caps;
  }
  SpoolResult<void> start_page() override { return step("dc.start_page"); }
  SpoolResult<void> draw(const DriverPicture& picture, PageRect where) override {
    const std::string arguments = std::to_string(where.x) + "," + std::to_string(where.y) + " " +
                                  std::to_string(where.width) + "x" + std::to_string(where.height);
    if (auto* error = spooler_.call("dc.draw", arguments)) return std::unexpected(*error);
    // Replaces the pixels of an earlier draw. A draw that fails returns before this and leaves
    // them as they were.
    spooler_.drawn.assign(picture.pixels.begin(), picture.pixels.end());
    return {};
  }
  SpoolResult<void> end_page() override { return step("dc.end_page"); }
  SpoolResult<void> end() override { return step("dc.end"); }
  void abort() override { spooler_.call("dc.abort"); }
  void release() override { spooler_.call("dc.release"); }

 private:
  SpoolResult<void> step(const char* name) {
    if (auto* error = spooler_.call(name)) return std::unexpected(*error);
    return {};
  }
  FakeSpooler& spooler_;
};

class FakePrinter : public Printer {
 public:
  explicit FakePrinter(FakeSpooler& spooler) : spooler_(spooler) {}

  SpoolResult<std::uint32_t> start_raw_document(std::string_view name) override {
    if (auto* error = spooler_.call("start_raw_document", std::string(name)))
      return std::unexpected(*error);
    return spooler_.job_number;
  }
  SpoolResult<void> start_page() override { return step("start_page"); }
  SpoolResult<std::size_t> write(std::string_view bytes) override {
    // Logs the size offered, not the size taken. A failing write returns here, so it neither uses
    // up a limit nor adds to received.
    if (auto* error = spooler_.call("write", std::to_string(bytes.size())))
      return std::unexpected(*error);
    std::size_t taken = bytes.size();
    if (!spooler_.write_limits.empty()) {
      // With limits {3, 0}, three writes of 5 bytes take 3, 0 and 5: each write uses up one limit,
      // and an empty queue means no limit.
      taken = std::min(taken, spooler_.write_limits.front());
      spooler_.write_limits.pop_front();
    }
    spooler_.received.append(bytes.substr(0, taken));
    return taken;
  }
  SpoolError last_error() override { return spooler_.write_error; }
  SpoolResult<void> end_page() override { return step("end_page"); }
  SpoolResult<void> end_document() override { return step("end_document"); }
  void abort() override { spooler_.call("abort"); }
  void close() override { spooler_.call("close"); }
  SpoolResult<void> probe_driver_settings() override { return step("probe_driver_settings"); }
  SpoolResult<void> read_driver_settings() override { return step("read_driver_settings"); }
  SpoolResult<void> set_label_paper(const LabelPaper& paper) override {
    const std::string arguments = std::to_string(paper.width_tenths_mm) + "x" +
                                  std::to_string(paper.length_tenths_mm) + " " +
                                  std::to_string(paper.dpi);
    if (auto* error = spooler_.call("set_label_paper", arguments)) return std::unexpected(*error);
    return {};
  }
  SpoolResult<std::unique_ptr<DriverDocument>> create_driver_document() override {
    if (auto* error = spooler_.call("create_driver_document")) return std::unexpected(*error);
    return std::make_unique<FakeDocument>(spooler_);
  }

 private:
  SpoolResult<void> step(const char* name) {
    if (auto* error = spooler_.call(name)) return std::unexpected(*error);
    return {};
  }
  FakeSpooler& spooler_;
};

}  // namespace

// The returned pointer refers into failures and holds only while that entry exists, so callers
// copy the error out at once.
const SpoolError* FakeSpooler::call(std::string step, std::string arguments) {
  // A step without arguments, or with an empty name, is logged bare, with no trailing space.
  calls.push_back(arguments.empty() ? step : step + " " + arguments);
  // Runs after logging but before the lookup, so a hook that adds or removes a failure for this
  // very step still decides its outcome. It is given the step name without arguments.
  if (on_call) on_call(step);
  const auto failure = failures.find(step);
  return failure == failures.end() ? nullptr : &failure->second;
}

SpoolResult<std::vector<std::string>> FakeSpooler::printer_names() {
  if (auto* error = call("names")) return std::unexpected(*error);
  return names;
}

SpoolResult<std::unique_ptr<Printer>> FakeSpooler::open(std::string_view name) {
  if (auto* error = call("open", std::string(name))) return std::unexpected(*error);
  return std::make_unique<FakePrinter>(*this);
}

}  // namespace platform::fake
