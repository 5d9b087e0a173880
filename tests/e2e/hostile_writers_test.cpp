// Sixty-four clients writing to one project at once (creating tasks, renaming their own,
// commenting), on a server with as many workers as the machine has threads, as in
// production: no "database is locked" reaches a client, no 5xx, and every write that was
// acknowledged is there afterwards with the value last acknowledged.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture.h"
#include "support/helpers.h"
#include "support/hostile_helpers.h"

namespace tarnwell::testing {
namespace {

using hostile::Connection;
using hostile::ParsedAnswer;

constexpr int kClients = 64;
constexpr int kOpsEach = 25;

class HostileWritersTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    owner_ = InsertUser("busy@example.com");
    project_ = InsertProject("busy", owner_.ID);
    // Several users in the one project, so the writes come from different accounts.
    for (int i = 0; i < 8; ++i) {
      models::User u = InsertUser("writer" + std::to_string(i) + "@example.com");
      InsertMember(project_.ID, u.ID);
      auths_.push_back(BearerFor(u, settings_.signing_key));
    }
    web::ServerOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    wide_ = std::make_unique<web::Server>(*engine_, options);  // workers: the hardware threads
    ASSERT_TRUE(wide_->Listen().ok());
    wide_->Start();
  }
  void TearDown() override {
    if (wide_) wide_->Stop();
    wide_.reset();
    ServerFixture::TearDown();
  }

  models::User owner_;
  models::Project project_;
  std::vector<std::string> auths_;
  std::unique_ptr<web::Server> wide_;
};

TEST_F(HostileWritersTest, ConcurrentWritersOnOneProjectAllGetThrough) {
  const std::string base = "/api/v1/projects/" + std::to_string(project_.ID);
  std::mutex mu;
  std::map<std::string, std::string> titles;  // task id -> last acknowledged title
  std::map<std::string, int> comments;        // task id -> acknowledged comments
  std::vector<std::string> bad;               // answers that should not have come
  std::atomic<int> acknowledged{0};

  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      Connection conn(wide_->port());
      const std::string auth = auths_[c % auths_.size()];
      std::vector<std::string> mine;
      auto call = [&](const std::string& method, const std::string& path, const std::string& body,
                      int expected, ParsedAnswer& a) {
        const std::string req = method + " " + path + " HTTP/1.1\r\nHost: x\r\n" + auth +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body;
        if (!conn.Send(req) || !conn.ReadAnswer(a, std::chrono::seconds(60))) {
          std::lock_guard<std::mutex> l(mu);
          bad.push_back(method + " " + path + ": no answer");
          return false;
        }
        if (a.status != expected || a.body.find("database is locked") != std::string::npos) {
          std::lock_guard<std::mutex> l(mu);
          bad.push_back(method + " " + path + ": " + std::to_string(a.status) + " " + a.body);
          return false;
        }
        ++acknowledged;
        return true;
      };
      for (int i = 0; i < kOpsEach; ++i) {
        ParsedAnswer a;
        // Built up in steps: g++ 12 warns falsely (-Wrestrict) on "c" + to_string(...) at -O2.
        std::string tag = std::to_string(c);
        tag.insert(0, 1, 'c');
        tag += '-';
        tag += std::to_string(i);
        if (mine.empty() || i % 3 == 0) {
          if (!call("POST", base + "/tasks", R"({"title":")" + tag + "\"}", 201, a)) continue;
          const std::string id = Json::Parse(a.body)["data"]["id"].Str();
          mine.push_back(id);
          std::lock_guard<std::mutex> l(mu);
          titles[id] = tag;
        } else if (i % 3 == 1) {
          const std::string& id = mine[static_cast<size_t>(i) % mine.size()];
          if (!call("PUT", base + "/tasks/" + id,
                    R"({"title":")" + tag + R"(","status":"in_progress"})", 200, a)) {
            continue;
          }
          std::lock_guard<std::mutex> l(mu);
          titles[id] = tag;
        } else {
          const std::string& id = mine.back();
          if (!call("POST", base + "/tasks/" + id + "/comments", R"({"content":")" + tag + "\"}",
                    201, a)) {
            continue;
          }
          std::lock_guard<std::mutex> l(mu);
          ++comments[id];
        }
      }
    });
  }
  for (auto& t : clients) t.join();

  EXPECT_TRUE(bad.empty()) << bad.size() << " writes failed, the first: " << bad.front();
  EXPECT_EQ(acknowledged.load(), kClients * kOpsEach);

  // Every acknowledged write, as the owner reads it back.
  const std::string owner_auth = BearerFor(owner_, settings_.signing_key);
  HttpResult list = Get(base + "/tasks", {owner_auth});
  ASSERT_EQ(list.status, 200);
  std::map<std::string, std::string> stored;
  for (const Json& task : Json::Parse(list.body)["data"].Items()) {
    stored[task["id"].Str()] = task["title"].Str();
  }
  EXPECT_EQ(stored, titles);
  for (const auto& [id, n] : comments) {
    HttpResult one = Get(base + "/tasks/" + id, {owner_auth});
    ASSERT_EQ(one.status, 200);
    EXPECT_EQ(Json::Parse(one.body)["data"]["comments"].size(), static_cast<size_t>(n))
        << "task " << id;
  }
}

}  // namespace
}  // namespace tarnwell::testing
