// Print requests and jobs: the label kind, the readers, "jobs.json" and the list operations.
#include "state/print_request.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/testing.h"

namespace {

using json::Source;

// Takes the source before the value, the reverse of their order in the record, so the arguments
// are easy to swap by mistake. The id, the empty code and the single copy are fixed because the
// tests using this helper do not depend on them.
state::PrintRequest request(std::string source, std::string value,
                            std::optional<state::ProfileKind> profile = std::nullopt) {
  return state::PrintRequest{"id", std::move(value), "", std::move(source), 1, profile};
}

// The order of the rules matters because several can fit one request. A profile set in the request
// wins over everything, then the source "wb", then the shelf forms of the value, and what is left
// is ozon. That is why "wb" with "П-12" is wb, yet becomes ozon once the profile says so.
TEST(ProfileKind, FirstRuleThatHolds) {
  struct Case {
    state::PrintRequest request;
    state::ProfileKind kind;
  };
  // The matches are exact. "П-" alone is enough for a shelf and works for the source "manual" too,
  // but a small "п", an en dash or a leading space makes the value an ordinary ozon one. "WB" in
  // capitals is not the source "wb" and falls through to ozon.
  const Case cases[] = {
      {request("wb", "П-12"), state::ProfileKind::wb},
      {request("ozon", "П-12"), state::ProfileKind::ozon_shelf},
      {request("manual", "П-"), state::ProfileKind::ozon_shelf},
      {request("ozon", "Ozon Полка-7"), state::ProfileKind::ozon_shelf},
      {request("ozon", "Ozon Полка"), state::ProfileKind::ozon},
      {request("ozon", "12"), state::ProfileKind::ozon},
      {request("ozon", "п-12"), state::ProfileKind::ozon},
      {request("ozon", "П–12"), state::ProfileKind::ozon},  // en dash
      {request("ozon", " П-12"), state::ProfileKind::ozon},
      {request("WB", "12"), state::ProfileKind::ozon},
      {request("wb", "П-12", state::ProfileKind::ozon), state::ProfileKind::ozon},
      {request("ozon", "12", state::ProfileKind::wb), state::ProfileKind::wb},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(state::profile_kind(c.request), c.kind) << c.request.source << " " << c.request.value;
  }
}

// Returns either the error or the request written back in compact form. One string covers both
// outcomes, and an accepted request also shows which defaults were filled in.
std::string read_text(std::string_view text) {
  auto read = state::read_print_request_text(text);
  if (!read) return read.error();
  json::Writer out(false);
  state::write_print_request(out, *read);
  return out.take();
}

// Only id, value and source must be given. The code defaults to empty, copies to 1 and the profile
// to null.
TEST(PrintRequestReader, ObjectsArraysAndDefaults) {
  const std::string plain =
      R"({"id":"a","value":"12","code":"","source":"manual","copies":1,"profile":null})";
  EXPECT_EQ(read_text(R"({"id":"a","value":"12","source":"manual"})"), plain);
  // Four elements reach as far as source, the last required field, so the array may stop there.
  // Blanks around the whole text are allowed.
  EXPECT_EQ(read_text(R"( ["a","12","","manual"] )"), plain);
  // The reader keeps zero copies and an unfamiliar source as they are. It checks types and names,
  // not whether the request makes sense to print.
  EXPECT_EQ(read_text(R"({"id":"a","value":"12","source":"x","copies":0,"profile":"ozon_shelf"})"),
            R"({"id":"a","value":"12","code":"","source":"x","copies":0,"profile":"ozon_shelf"})");
  // The object form with a null value is accepted for the profile, but it is written back as plain
  // text.
  EXPECT_EQ(read_text(R"({"id":"a","value":"12","source":"wb","profile":{"wb":null}})"),
            R"({"id":"a","value":"12","code":"","source":"wb","copies":1,"profile":"wb"})");
}

// Unlike a print profile, a request refuses unknown keys, so a misspelled field is reported
// instead of ignored.
TEST(PrintRequestReader, RefusedRequests) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Positions point at the end of the offending key or scalar: the key "note" ends at column 44,
  // and -1 after "copies" ends at 49. A missing field is reported at the closing brace, since only
  // there is it known to be absent. -0 counts as a floating point number because an integer cannot
  // hold a negative zero. Anything but blanks after the closing brace fails the request, although
  // the object itself was complete.
  const Case cases[] = {
      {R"(["a","12"])",
       "invalid length 2, expected struct PrintRequest with 6 elements at line 1 column 10"},
      {R"({"id":"a","value":"1","source":"ozon","note":""})",
       "unknown field `note`, expected one of `id`, `value`, `code`, `source`, `copies`, `profile` "
       "at line 1 column 44"},
      {R"({"id":"a","source":"ozon"})", "missing field `value` at line 1 column 26"},
      {R"({"id":"a","value":"1","source":"ozon","copies":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 49"},
      {R"({"id":"a","value":"1","source":"ozon","copies":-0})",
       "invalid type: floating point `-0.0`, expected u32 at line 1 column 49"},
      {R"({"id":"a","value":"1","source":"ozon","copies":1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 50"},
      {R"({"id":"a","value":"1","source":"ozon","copies":null})",
       "invalid type: null, expected u32 at line 1 column 51"},
      {R"({"id":"a","value":"1","source":"ozon","copies":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 57"},
      {R"({"id":"a","value":"1","source":"ozon","profile":"OZON"})",
       "unknown variant `OZON`, expected one of `ozon`, `ozon_shelf`, `wb` at line 1 column 54"},
      {R"({"id":"a","value":"1","source":"ozon","profile":1})",
       "expected value at line 1 column 49"},
      {R"({"id":null,"value":"1","source":"ozon"})",
       "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":"a","value":"1","source":"ozon"} x)", "trailing characters at line 1 column 40"},
      {R"({"id":"a","id":"b","value":"1","source":"ozon"})",
       "duplicate field `id` at line 1 column 14"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_text(c.text), c.message) << c.text;
}

TEST(PrintRequestReader, ParsedArgumentsKeepTheLastKey) {
  // The id is repeated here as well, but the error is about copies. This shows that in value mode
  // the repetition is no fault and reading goes on to the later field.
  auto value = json::parse(R"({"id":"a","value":"1","source":"ozon","id":"b","copies":true})");
  EXPECT_EQ(state::read_print_request(*value, Source::value).error(),
            "invalid type: boolean `true`, expected u32");
  value = json::parse(R"({"id":"a","value":"1","source":"ozon","id":"b"})");
  // The last id wins, where text mode gives "duplicate field".
  EXPECT_EQ(state::read_print_request(*value, Source::value)->id, "b");
}

// The status goes in through its text, not the enumeration, so jobs can also carry a status that
// the program does not know. The setter keeps the enumeration and the text in step, so use it
// instead of assigning the status directly.
state::Job job(std::string_view status) {
  state::Job job{.request = request("ozon", "12"), .created_at = 1};
  state::set_status_text(job, status);
  return job;
}

// Only "queued" and "printing" count as pending. Everything else is finished, including an unknown
// status such as "archived", which is why the odd list gives index 0. The finished job is returned
// as a position in the list, with no value when there is none.
TEST(JobList, PendingAndFirstFinished) {
  const std::vector<state::Job> mixed = {job("queued"), job("error"), job("submitted")};
  const std::vector<state::Job> pending = {job("printing"), job("queued")};
  const std::vector<state::Job> odd = {job("archived"), job("queued")};
  EXPECT_EQ(state::count_pending_jobs(mixed), 1u);
  EXPECT_EQ(state::first_finished_job(mixed), 1u);
  EXPECT_EQ(state::count_pending_jobs(pending), 2u);
  EXPECT_EQ(state::first_finished_job(pending), std::nullopt);
  EXPECT_EQ(state::first_finished_job(odd), 0u);
  EXPECT_EQ(state::first_finished_job(std::vector<state::Job>{}), std::nullopt);
}

// The test framework builds a new fixture object for each test, so each one starts with its own
// directory and no jobs.json in it.
class JobsFile : public ::testing::Test {
 protected:
  // Puts the bytes into jobs.json and reads them back through the real file path. The result has
  // three outcomes: an error for an unreadable file, an empty optional for a missing one, and a
  // list that may itself be empty.
  std::expected<std::optional<std::vector<state::Job>>, std::string> read(
      const std::string& bytes) {
    kvtest::write_file(path(), bytes);
    return state::read_jobs_json(path());
  }
  std::filesystem::path path() const { return dir_ / "jobs.json"; }
  // Builds the expected message from the actual path, since the temporary directory differs
  // between runs. It asks the user to keep the file for recovery, so code that gets this error
  // must not overwrite it.
  std::string unreadable() const {
    return "Не удалось прочитать " + platform::utf8_of(path()) +
           ". Сохраните файл для восстановления.";
  }

  kvtest::TempDir dir_;
};

TEST_F(JobsFile, MissingAndEmptyList) {
  // A missing file is a success without a list, as on a first start. It must stay distinct from
  // "[]", which is a file that holds no jobs.
  auto missing = state::read_jobs_json(path());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_EQ(read("[]")->value(), std::vector<state::Job>{});
  EXPECT_EQ(state::jobs_json_text(std::vector<state::Job>{}), "[]");
}

// A file that is read and saved without changes must keep the same bytes, including key order,
// indentation and number forms. Any change to the writer shows up here first.
TEST_F(JobsFile, FixtureReadsAndWritesBackByteForByte) {
  const std::string fixture =
      kvtest::read_file(kvtest::fixtures_dir() / "records" / "two-jobs.json");
  auto jobs = read(fixture);
  ASSERT_TRUE(jobs) << jobs.error();
  // The indexing below needs both jobs to exist, so this check stops the test if the count is
  // wrong.
  ASSERT_EQ((*jobs)->size(), 2u);
  const state::Job& first = (**jobs)[0];
  // The creation time is signed, so a negative number is read and kept.
  EXPECT_EQ(first.created_at, -5);
  EXPECT_EQ(first.request.profile, state::ProfileKind::ozon_shelf);
  EXPECT_EQ(first.settings.artwork->name, "кот.png");
  EXPECT_EQ((**jobs)[1].test_output, "/tmp/a.png");
  EXPECT_EQ(state::jobs_json_text(**jobs), fixture);

  // The file must hold exactly the text of jobs_json_text, with nothing such as a final line break
  // added by the saving step.
  ASSERT_TRUE(state::write_jobs_json(path(), **jobs));
  EXPECT_EQ(kvtest::read_file(path()), fixture);
}

// Six texts have a value of their own and the match is exact: "Queued" and the empty text both
// become other. The original text is kept beside the enumeration, since other alone could not tell
// "архив" from "archived" when the list is saved.
TEST_F(JobsFile, StatusTextsReadAndWriteBackUnchanged) {
  using enum state::JobStatus;
  const std::pair<std::string_view, state::JobStatus> cases[] = {
      {"queued", queued}, {"printing", printing},   {"submitted", submitted}, {"saved", saved},
      {"error", error},   {"uncertain", uncertain}, {"Queued", other},        {"", other},
      {"архив", other}};
  for (const auto& [text, status] : cases) {
    const std::vector<state::Job> written = {job(text)};
    auto jobs = read(state::jobs_json_text(written));
    ASSERT_TRUE(jobs) << jobs.error();
    EXPECT_EQ((**jobs)[0].status, status) << text;
    EXPECT_EQ(state::status_text((**jobs)[0]), text);
    // Equality of whole jobs goes further than the status: the defaults in settings and the null
    // profile and test_output must also survive the round trip.
    EXPECT_EQ(**jobs, written) << text;
  }
}

TEST_F(JobsFile, LenientWhereTheRecordAllowsIt) {
  // Settings with a single key are enough, because the profile fills in the rest.
  const std::string profile = R"({"dpi":300})";
  // No test_output; an extra key beside the request; the array form of a job; any status.
  auto jobs = read(R"([{"request":["a","1","","ozon"],"created_at":7,"status":"archived",)"
                   R"("detail":"","settings":)" +
                   profile +
                   R"(,"note":{"x":[1]}},)"
                   R"( [["b","2","","wb",3,"wb"],-1,"queued","d",[],"/out"]])");
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ((*jobs)->size(), 2u);
  // A key that is missing on reading leaves the field empty, and on writing it comes back as an
  // explicit null, which is checked further down.
  EXPECT_EQ((**jobs)[0].test_output, std::nullopt);
  EXPECT_EQ((**jobs)[0].settings.dpi, 300u);
  EXPECT_EQ((**jobs)[0].status, state::JobStatus::other);
  EXPECT_EQ(state::status_text((**jobs)[0]), "archived");
  // The second job is an array that holds the request, the creation time, the status, the detail,
  // the settings and the output path in that order. Its request is an array as well, and "[]"
  // stands for default settings.
  EXPECT_EQ((**jobs)[1].request.copies, 3u);
  EXPECT_EQ((**jobs)[1].test_output, "/out");
  const std::string written = state::jobs_json_text(**jobs);
  // Unknown keys in a job are skipped on reading, so saving the list drops them.
  EXPECT_EQ(written.find("note"), std::string::npos);
  EXPECT_NE(written.find("\"test_output\": null"), std::string::npos);
  // A status of another version is written back as it was read.
  EXPECT_NE(written.find("\"status\": \"archived\""), std::string::npos);
}

// No list of the jobs that did read is returned when one of them is faulty. A partial list could
// be saved over the file and lose the others.
TEST_F(JobsFile, AnyFaultFailsTheWholeFile) {
  // A request that reads without error, used as a building block so that each longer case below
  // differs from a good file in one respect.
  const std::string good_request = R"({"id":"a","value":"1","source":"ozon"})";
  // Completes a job once its request has been written. Putting a status before it repeats that
  // key, which is how the duplicate case is made.
  const std::string tail = R"(,"created_at":1,"status":"queued","detail":"","settings":{}})";
  // The faults sit at different depths: the file as a whole (empty, null, an object, a byte order
  // mark, text after the list), the job (no detail, a repeated status, a fractional time, a short
  // array), the request (an unknown key) and the settings (a wrong type, a repeated key). A fault
  // deep inside has the same effect as one at the top.
  const std::string refused[] = {
      "",
      "  \n",
      "null",
      "{}",
      "\xEF\xBB\xBF[]",
      "[] x",
      "[" + good_request + "]",
      R"([{"request":)" + good_request + R"(,"created_at":1,"status":"queued","settings":{}}])",
      R"([{"request":)" + good_request + R"(,"status":"a")" + tail + "]",
      R"([{"request":{"id":"a","value":"1","source":"ozon","note":1})" + tail + "]",
      R"([{"request":)" + good_request +
          R"(,"created_at":1.0,"status":"queued","detail":"","settings":{}}])",
      R"([{"request":)" + good_request +
          R"(,"created_at":1,"status":"queued","detail":"","settings":{"dpi":"x"}}])",
      R"([{"request":)" + good_request +
          R"(,"created_at":1,"status":"queued","detail":"","settings":{"peel":true,"peel":false}}])",
      R"([[)" + good_request + R"(,1,"queued",""]])",
  };
  for (const std::string& bytes : refused) {
    auto jobs = read(bytes);
    // The message is the same for each of these faults and names only the file. The detailed
    // reader message with its position does not reach the user.
    EXPECT_EQ(jobs ? "read" : jobs.error(), unreadable()) << bytes;
  }
  // The same pieces without a fault must read. Otherwise a mistake in them would make the refusals
  // above pass for the wrong reason.
  EXPECT_TRUE(read("[{\"request\":" + good_request + tail + "]")) << "the base case reads";
}

TEST_F(JobsFile, BytesThatAreNotTextGiveTheSystemText) {
  // The byte 0xFF cannot occur in UTF-8, while the brackets and quotes around it are proper JSON.
  // The encoding is therefore the fault, and unlike the JSON faults above it adds its reason to
  // the message.
  auto jobs = read("[\"\xFF\"]");
  ASSERT_FALSE(jobs);
  EXPECT_EQ(jobs.error(), "Не удалось прочитать " + platform::utf8_of(path()) +
                              ": stream did not contain valid UTF-8. Сохраните файл для "
                              "восстановления.");
}

}  // namespace
