// The settings read from the environment: the TARNWELL_LISTEN parser with the accepted and
// the refused forms, TARNWELL_DB_JOURNAL and TARNWELL_WEB_CLIENT.
#include "base/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tarnwell {
namespace {

struct Accepted {
  const char* value;
  const char* host;
  uint16_t port;
  const char* text;
};

TEST(ListenAddress, AcceptedForms) {
  // The ports include both ends of the valid range, 1 and 65535. An empty host goes with a value
  // that names only a port.
  const Accepted cases[] = {
      {":8080", "", 8080, ":8080"},
      {"8080", "", 8080, ":8080"},
      {" 9000 ", "", 9000, ":9000"},
      {"127.0.0.1:9000", "127.0.0.1", 9000, "127.0.0.1:9000"},
      {"0.0.0.0:1", "0.0.0.0", 1, "0.0.0.0:1"},
      {"localhost:65535", "127.0.0.1", 65535, "localhost:65535"},
      {"[::1]:8081", "::1", 8081, "[::1]:8081"},
      {"[::]:80", "::", 80, "[::]:80"},
      {"[fe80::1:2]:443", "fe80::1:2", 443, "[fe80::1:2]:443"},
  };
  for (const auto& c : cases) {
    auto got = ParseListenAddress(c.value);
    // Must stay an ASSERT: the lines after it read through got, which holds an address only on
    // success. A failure here ends the test, so later rows are not tried.
    ASSERT_TRUE(got) << c.value << ": " << got.message();
    EXPECT_EQ(got->host, c.host) << c.value;
    EXPECT_EQ(got->port, c.port) << c.value;
    EXPECT_EQ(got->text, c.text) << c.value;
  }
}

// The whole message is compared, including the refused value quoted back as it was given, so a
// change of wording in the parser has to be repeated here.
struct Refused {
  const char* value;
  const char* error;
};

TEST(ListenAddress, RefusedForms) {
  const Refused cases[] = {
      {":", "Invalid TARNWELL_LISTEN \":\": the port must be a number from 1 to 65535"},
      {":0", "Invalid TARNWELL_LISTEN \":0\": the port must be a number from 1 to 65535"},
      {"65536", "Invalid TARNWELL_LISTEN \"65536\": the port must be a number from 1 to 65535"},
      {"-1", "Invalid TARNWELL_LISTEN \"-1\": the port must be a number from 1 to 65535"},
      {"80a", "Invalid TARNWELL_LISTEN \"80a\": the port must be a number from 1 to 65535"},
      {"127.0.0.1",
       "Invalid TARNWELL_LISTEN \"127.0.0.1\": the port must be a number from 1 "
       "to 65535"},
      {"127.0.0.1:",
       "Invalid TARNWELL_LISTEN \"127.0.0.1:\": the port must be a number from "
       "1 to 65535"},
      {"::1:8080",
       "Invalid TARNWELL_LISTEN \"::1:8080\": an IPv6 address must be written in "
       "brackets, as [::1]:8080"},
      {"[::1]", "Invalid TARNWELL_LISTEN \"[::1]\": expected [ipv6]:port"},
      {"[::1]8080", "Invalid TARNWELL_LISTEN \"[::1]8080\": expected [ipv6]:port"},
      {"[127.0.0.1]:80",
       "Invalid TARNWELL_LISTEN \"[127.0.0.1]:80\": \"127.0.0.1\" is not an "
       "IPv6 address"},
      {"example.com:80",
       "Invalid TARNWELL_LISTEN \"example.com:80\": \"example.com\" is not an "
       "IPv4 address, \"localhost\" or a bracketed IPv6 address"},
      {"256.1.1.1:80",
       "Invalid TARNWELL_LISTEN \"256.1.1.1:80\": \"256.1.1.1\" is not an IPv4 "
       "address, \"localhost\" or a bracketed IPv6 address"},
  };
  for (const auto& c : cases) {
    auto got = ParseListenAddress(c.value);
    EXPECT_FALSE(got) << c.value;
    EXPECT_EQ(got.message(), c.error);
  }
}

TEST(ListenAddress, LoadConfigReadsTheSetting) {
  // Clears a value inherited from the environment, which would otherwise replace the default being
  // checked.
  unsetenv("TARNWELL_LISTEN");
  auto unset = LoadConfig();
  ASSERT_TRUE(unset) << unset.message();
  EXPECT_EQ(unset->listen.text, ":8080");
  EXPECT_EQ(unset->listen.host, "");
  EXPECT_EQ(unset->listen.port, 8080);

  // The final argument 1 makes setenv overwrite a value that is already there; with 0 the later
  // call with "nonsense" would have no effect.
  setenv("TARNWELL_LISTEN", "127.0.0.1:18080", 1);
  auto set = LoadConfig();
  ASSERT_TRUE(set) << set.message();
  EXPECT_EQ(set->listen.host, "127.0.0.1");
  EXPECT_EQ(set->listen.port, 18080);

  setenv("TARNWELL_LISTEN", "nonsense", 1);
  auto refused = LoadConfig();
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.message(),
            "Invalid TARNWELL_LISTEN \"nonsense\": the port must be a number from 1 to 65535");
  // The environment belongs to the whole process. Left in place, the refused value would make
  // LoadConfig fail in tests that run afterwards.
  unsetenv("TARNWELL_LISTEN");
}

TEST(ConfigTest, DatabaseJournalIsWalByDefaultAndTakesWalOrDelete) {
  struct Case {
    // No value means the variable is unset, which selects the default. An empty string means it is
    // set to nothing, which is refused.
    std::optional<std::string> value;
    std::optional<DatabaseJournal> journal;  // nothing: start-up stops
  };
  // Surrounding blanks are trimmed but case matters: " delete " is accepted and "WAL" is not.
  const Case cases[] = {
      {std::nullopt, DatabaseJournal::kWal},
      {"wal", DatabaseJournal::kWal},
      {"delete", DatabaseJournal::kDelete},
      {" delete ", DatabaseJournal::kDelete},
      {"WAL", std::nullopt},
      {"truncate", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.value) {
      setenv("TARNWELL_DB_JOURNAL", c.value->c_str(), 1);
    } else {
      // Needed for the unset row, so that neither an inherited value nor one from another row is
      // read.
      unsetenv("TARNWELL_DB_JOURNAL");
    }
    const auto config = LoadConfig();
    const std::string name = c.value.value_or("(unset)");
    // Tests whether a journal mode is expected at all; its value is compared inside the branch.
    if (c.journal) {
      ASSERT_TRUE(config.ok()) << name << ": " << config.message();
      EXPECT_EQ(config->db_journal, *c.journal) << name;
    } else {
      EXPECT_FALSE(config.ok()) << name;
      EXPECT_EQ(config.message(), "Invalid TARNWELL_DB_JOURNAL: expected wal or delete") << name;
    }
  }
  unsetenv("TARNWELL_DB_JOURNAL");
}

// The operations settings: defaults, accepted values and the refusals that stop start-up.
TEST(ConfigTest, OperationsSettings) {
  struct Case {
    const char* name;
    const char* value;
    bool accepted;
  };
  // Zero is accepted for the shutdown timeout and the failure limit but refused for the login
  // window. Numbers take surrounding blanks but no unit, so " 30 " passes and "10s" does not.
  const Case cases[] = {
      {"TARNWELL_SHUTDOWN_TIMEOUT", "0", true},
      {"TARNWELL_SHUTDOWN_TIMEOUT", " 30 ", true},
      {"TARNWELL_SHUTDOWN_TIMEOUT", "-1", false},
      {"TARNWELL_SHUTDOWN_TIMEOUT", "10s", false},
      {"TARNWELL_LOGIN_MAX_FAILURES", "0", true},
      {"TARNWELL_LOGIN_MAX_FAILURES", "5", true},
      {"TARNWELL_LOGIN_MAX_FAILURES", "many", false},
      {"TARNWELL_LOGIN_WINDOW", "60", true},
      {"TARNWELL_LOGIN_WINDOW", "0", false},
      {"TARNWELL_TRUSTED_PROXIES", "127.0.0.1, 10.0.0.0/8, ::1", true},
      {"TARNWELL_TRUSTED_PROXIES", "", true},
      {"TARNWELL_TRUSTED_PROXIES", "proxy.local", false},
  };
  // Read before the loop sets anything. The expected defaults presuppose that the test process
  // starts without these variables.
  auto defaults = LoadConfig();
  ASSERT_TRUE(defaults) << defaults.message();
  EXPECT_EQ(defaults->shutdown_timeout_seconds, 10);
  EXPECT_EQ(defaults->login_max_failures, 10);
  EXPECT_EQ(defaults->login_window_seconds, 900);
  // An unset proxy list is told apart from a configured one by the optional having no value.
  EXPECT_FALSE(defaults->trusted_proxies.has_value());
  EXPECT_EQ(defaults->data_dir, "");
  for (const Case& c : cases) {
    setenv(c.name, c.value, 1);
    auto config = LoadConfig();
    EXPECT_EQ(config.ok(), c.accepted) << c.name << "=" << c.value;
    if (!c.accepted) {
      // With a start position of 0, rfind can match only at the very beginning, so a result of 0
      // means the message starts with the name of the refused variable. The rest of the text is
      // left open.
      EXPECT_EQ(config.message().rfind(std::string("Invalid ") + c.name + ":", 0), 0u)
          << config.message();
    }
    // Each row must leave its variable unset. Otherwise the refused "10s" would still be there
    // when the next row, for another variable, expects LoadConfig to succeed.
    unsetenv(c.name);
  }
  setenv("TARNWELL_LOGIN_MAX_FAILURES", "4", 1);
  setenv("TARNWELL_TRUSTED_PROXIES", "192.168.0.0/16", 1);
  auto set = LoadConfig();
  ASSERT_TRUE(set) << set.message();
  EXPECT_EQ(set->login_max_failures, 4);
  ASSERT_TRUE(set->trusted_proxies.has_value());
  EXPECT_TRUE(set->trusted_proxies->Contains("192.168.3.4"));
  unsetenv("TARNWELL_LOGIN_MAX_FAILURES");
  unsetenv("TARNWELL_TRUSTED_PROXIES");
}

TEST(ConfigTest, WebClientIsOnByDefaultAndTakesOnOrOff) {
  struct Case {
    std::optional<std::string> value;
    std::optional<bool> on;  // nothing: start-up stops
  };
  // As with the journal setting, blanks around the word are trimmed, capitals are refused, and a
  // variable set to an empty string is an error rather than the default.
  const Case cases[] = {
      {std::nullopt, true},  {"on", true},         {"off", false},     {" off ", false},
      {"OFF", std::nullopt}, {"no", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.value) {
      setenv("TARNWELL_WEB_CLIENT", c.value->c_str(), 1);
    } else {
      unsetenv("TARNWELL_WEB_CLIENT");
    }
    const auto config = LoadConfig();
    const std::string name = c.value.value_or("(unset)");
    // Asks whether the optional holds a value, not whether the client is on. The "off" row holds
    // false and still takes this branch, where false is compared with web_client.
    if (c.on) {
      ASSERT_TRUE(config.ok()) << name << ": " << config.message();
      EXPECT_EQ(config->web_client, *c.on) << name;
    } else {
      EXPECT_FALSE(config.ok()) << name;
      EXPECT_EQ(config.message(), "Invalid TARNWELL_WEB_CLIENT: expected on or off") << name;
    }
  }
  unsetenv("TARNWELL_WEB_CLIENT");
}

}  // namespace
}  // namespace tarnwell
