// TARNWELL_METRICS: GET /metrics in the Prometheus text format counts what was served, by
// route pattern, method and status class, with latency histograms, bytes in and out, the
// requests in flight, open connections and the store's statements; off, /metrics is the
// plain 404 it always was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "support/fixture.h"
#include "support/helpers.h"

namespace tarnwell::testing {
namespace {

using ::testing::HasSubstr;

// The value of the sample `series` (name and labels exactly as written), or -1.
double Sample(const std::string& text, const std::string& series) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // The added space ends the match at the full series, so a name that merely begins the same way
    // is not taken. The labels must be written in the order the server prints them.
    if (line.rfind(series + " ", 0) == 0) return std::stod(line.substr(series.size() + 1));
  }
  // None of the checked values can be negative, so a missing series also fails the checks that
  // only ask for at least 0.
  return -1;
}

class MetricsTest : public ServerFixture {
 protected:
  // Handing over a Metrics object is what turns the feature on; with on_ false the pointer is left
  // as it was and there is no /metrics route.
  void Configure(AppSettings& s) override {
    if (on_) s.metrics = std::make_shared<web::Metrics>();
  }
  // Read when the server is configured, so a derived fixture must change it in its constructor.
  bool on_ = true;
};

TEST_F(MetricsTest, CountsWhatWasServedInThePrometheusFormat) {
  models::User owner = InsertUser("owner@example.com");
  models::Project project = InsertProject("p", owner.ID);
  const std::string auth = BearerFor(owner, settings_.signing_key);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Get("/health").status, 200);
  ASSERT_EQ(Get("/no/such/route").status, 404);
  // Sent up once and fetched once, so the received and the sent byte counters must each reach at
  // least 200000.
  const std::string content(200000, 'm');
  MultipartBody form = BuildMultipart({{"file", content, "m.bin", "application/octet-stream", ""}});
  HttpResult up = Post("/api/v1/projects/" + std::to_string(project.ID) + "/files", form.body,
                       {auth, "Content-Type: " + form.content_type});
  ASSERT_EQ(up.status, 201);
  ASSERT_EQ(Get("/api/v1/projects/" + std::to_string(project.ID) + "/files/" +
                    std::to_string(Json::Parse(up.body)["data"]["id"].Uint()),
                {auth})
                .body,
            content);
  // The project does not exist but the path fits a route, so this 404 is counted under the route's
  // pattern and not as unmatched.
  ASSERT_EQ(Get("/api/v1/projects/999", {auth}).status, 404);

  // Read after the requests above, so their counts are exact; this request itself is the one still
  // in flight.
  HttpResult m = Get("/metrics");
  ASSERT_EQ(m.status, 200);
  EXPECT_EQ(m.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::string& t = m.body;
  EXPECT_EQ(Sample(t, R"(tarnwell_http_requests_total{method="GET",route="/health",status="2xx"})"),
            3);
  // Paths that fit no route share one series without a method label, so made-up paths cannot add
  // new series.
  EXPECT_EQ(Sample(t, R"(tarnwell_http_requests_total{route="unmatched",status="4xx"})"), 1);
  EXPECT_EQ(
      Sample(
          t,
          R"(tarnwell_http_requests_total{method="POST",route="/api/v1/projects/:project_id/files",status="2xx"})"),
      1);
  EXPECT_EQ(
      Sample(
          t,
          R"(tarnwell_http_requests_total{method="GET",route="/api/v1/projects/:project_id",status="4xx"})"),
      1);
  EXPECT_EQ(
      Sample(t, R"(tarnwell_http_request_duration_seconds_count{method="GET",route="/health"})"),
      3);
  // The +Inf bucket takes in every observation, so it has to equal the _count sample above.
  EXPECT_EQ(
      Sample(
          t,
          R"(tarnwell_http_request_duration_seconds_bucket{method="GET",route="/health",le="+Inf"})"),
      3);
  EXPECT_GE(
      Sample(t, R"(tarnwell_http_request_duration_seconds_sum{method="GET",route="/health"})"), 0);
  EXPECT_EQ(Sample(t, "tarnwell_http_requests_in_flight"), 1);  // this one
  EXPECT_GE(Sample(t, "tarnwell_http_open_connections"), 1);
  EXPECT_GE(Sample(t, "tarnwell_http_received_bytes_total"), content.size());
  EXPECT_GE(Sample(t, "tarnwell_http_sent_bytes_total"), content.size());
  // The inserts and the project requests have used the store by now, so both the number of
  // statements and their time must be above zero.
  EXPECT_GT(Sample(t, "tarnwell_store_statements_total"), 0);
  EXPECT_GT(Sample(t, "tarnwell_store_statement_seconds_total"), 0);
  // Waits need not have happened, so this only asks that the series is there.
  EXPECT_GE(Sample(t, "tarnwell_store_busy_waits_total"), 0);

  // Every line is a comment (HELP / TYPE) or one sample: name{labels} value.
  const std::regex sample(R"re([a-z_]+(\{([a-z_]+="[^"\\]*",?)+\})? [0-9.e+-]+)re");
  std::istringstream in(t);
  std::string line;
  while (std::getline(in, line)) {
    // These two kinds of comment line are skipped; any other line, even an empty one, has to match
    // the sample pattern.
    if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) continue;
    EXPECT_TRUE(std::regex_match(line, sample)) << line;
  }
  // Buckets are cumulative.
  EXPECT_LE(
      Sample(
          t,
          R"(tarnwell_http_request_duration_seconds_bucket{method="GET",route="/health",le="0.001"})"),
      Sample(
          t,
          R"(tarnwell_http_request_duration_seconds_bucket{method="GET",route="/health",le="2.5"})"));
  // The type is declared once under the base name, without the _bucket, _sum or _count ending of
  // the samples.
  EXPECT_THAT(t, HasSubstr("# TYPE tarnwell_http_request_duration_seconds histogram\n"));
}

class MetricsOffTest : public MetricsTest {
 protected:
  MetricsOffTest() { on_ = false; }
};

// The body is the plain text for an unknown path, not the JSON error of the API, so a client
// cannot tell that the route could exist.
TEST_F(MetricsOffTest, WithoutTheSettingThereIsNoMetricsRoute) {
  HttpResult m = Get("/metrics");
  EXPECT_EQ(m.status, 404);
  EXPECT_EQ(m.body, "404 page not found");
}

}  // namespace
}  // namespace tarnwell::testing
